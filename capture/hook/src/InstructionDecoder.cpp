#include "hook/InstructionDecoder.h"

#include <cstring>

namespace Pictar::hook {
namespace {

// What an opcode carries after it, one byte per opcode of a map (Intel SDM vol. 2, appendix
// A, "Opcode Map", tables, 64-bit mode).
constexpr uint8_t __ = 0x00;   // nothing
constexpr uint8_t M = 0x01;    // a ModRM byte
constexpr uint8_t I8 = 0x02;   // an 8-bit immediate
constexpr uint8_t I16 = 0x04;  // a 16-bit immediate
constexpr uint8_t X = 0x08;    // a third opcode byte (0F 38, 0F 3A), then ModRM
constexpr uint8_t IV = 0x10;   // an immediate of operand size (16 with 66, else 32)
constexpr uint8_t R8 = 0x20;   // an 8-bit branch distance
constexpr uint8_t RV = 0x50;   // a branch distance of operand size
constexpr uint8_t BAD = 0xFF;  // invalid in 64-bit mode (C4, C5, 62: VEX and EVEX)
constexpr uint8_t G = 0x80;    // a group: the low bits index kGroups

// Groups: the opcode's bits and the ModRM reg values that are invalid (bit n: /n).
struct Group {
  uint8_t bits;
  uint8_t invalidRegs;
};
constexpr Group kGroups[] = {
    {M, 0xFE},       // 0: 8F        /0 pop only
    {M | I8, 0x7E},  // 1: C6        /0 mov, /7 xabort
    {M | IV, 0x7E},  // 2: C7        /0 mov, /7 xbegin
    {M, 0x00},       // 3: F6        test (with an immediate for /0 and /1), not, neg, mul, div
    {M, 0x00},       // 4: F7
    {M, 0xFC},       // 5: FE        inc, dec
    {M, 0x80},       // 6: FF        inc .. push
    {M, 0xC0},       // 7: 0F 00     sldt .. verw
    {M | I8, 0xAB},  // 8: 0F 71     /2 /4 /6 shifts
    {M | I8, 0xAB},  // 9: 0F 72
    {M | I8, 0x33},  // 10: 0F 73    /2 /3 /6 /7
    {M | I8, 0x0F},  // 11: 0F BA    bt, bts, btr, btc
    {M, 0x05},       // 12: 0F C7    cmpxchg8b/16b, xrstors, xsavec, xsaves, rdrand, rdseed
};
constexpr uint8_t g(int index) { return static_cast<uint8_t>(G | index); }

// clang-format off
constexpr uint8_t kOneByteMap[256] = {
  //  0     1     2     3     4     5     6     7     8     9     A     B     C     D     E     F
     M,    M,    M,    M,    I8,   IV,   BAD,  BAD,  M,    M,    M,    M,    I8,   IV,   BAD,  __,  // 0
     M,    M,    M,    M,    I8,   IV,   BAD,  BAD,  M,    M,    M,    M,    I8,   IV,   BAD,  BAD, // 1
     M,    M,    M,    M,    I8,   IV,   __,   BAD,  M,    M,    M,    M,    I8,   IV,   __,   BAD, // 2
     M,    M,    M,    M,    I8,   IV,   __,   BAD,  M,    M,    M,    M,    I8,   IV,   __,   BAD, // 3
     __,   __,   __,   __,   __,   __,   __,   __,   __,   __,   __,   __,   __,   __,   __,   __,  // 4 REX
     __,   __,   __,   __,   __,   __,   __,   __,   __,   __,   __,   __,   __,   __,   __,   __,  // 5
     BAD,  BAD,  BAD,  M,    __,   __,   __,   __,   IV,   M|IV, I8,   M|I8, __,   __,   __,   __,  // 6
     R8,   R8,   R8,   R8,   R8,   R8,   R8,   R8,   R8,   R8,   R8,   R8,   R8,   R8,   R8,   R8,  // 7
     M|I8, M|IV, BAD,  M|I8, M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    g(0),// 8
     __,   __,   __,   __,   __,   __,   __,   __,   __,   __,   BAD,  __,   __,   __,   __,   __,  // 9
     __,   __,   __,   __,   __,   __,   __,   __,   I8,   IV,   __,   __,   __,   __,   __,   __,  // A
     I8,   I8,   I8,   I8,   I8,   I8,   I8,   I8,   IV,   IV,   IV,   IV,   IV,   IV,   IV,   IV,  // B
     M|I8, M|I8, I16,  __,   BAD,  BAD,  g(1), g(2), I16|I8,__,  I16,  __,   __,   I8,   BAD,  __,  // C
     M,    M,    M,    M,    BAD,  BAD,  BAD,  __,   M,    M,    M,    M,    M,    M,    M,    M,   // D
     R8,   R8,   R8,   R8,   I8,   I8,   I8,   I8,   RV,   RV,   BAD,  R8,   __,   __,   __,   __,  // E
     __,   __,   __,   __,   __,   __,   g(3), g(4), __,   __,   __,   __,   __,   __,   g(5), g(6),// F
};

constexpr uint8_t kTwoByteMap[256] = {
  //  0     1     2     3     4     5     6     7     8     9     A     B     C     D     E     F
     g(7), M,    M,    M,    BAD,  __,   __,   __,   __,   __,   BAD,  __,   BAD,  M,    __,   M|I8,// 0
     M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,   // 1
     M,    M,    M,    M,    BAD,  BAD,  BAD,  BAD,  M,    M,    M,    M,    M,    M,    M,    M,   // 2
     __,   __,   __,   __,   __,   __,   BAD,  __,   X,    BAD,  X|I8, BAD,  BAD,  BAD,  BAD,  BAD, // 3
     M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,   // 4
     M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,   // 5
     M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,   // 6
     M|I8, g(8), g(9), g(10),M,    M,    M,    __,   M,    M,    BAD,  BAD,  M,    M,    M,    M,   // 7
     RV,   RV,   RV,   RV,   RV,   RV,   RV,   RV,   RV,   RV,   RV,   RV,   RV,   RV,   RV,   RV,  // 8
     M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,   // 9
     __,   __,   __,   M,    M|I8, M,    BAD,  BAD,  __,   __,   __,   M,    M|I8, M,    M,    M,   // A
     M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    g(11),M,    M,    M,    M,    M,   // B
     M,    M,    M|I8, M,    M|I8, M|I8, M|I8, g(12),__,   __,   __,   __,   __,   __,   __,   __,  // C
     M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,   // D
     M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,   // E
     M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,    M,   // F
};

// The mandatory prefixes each opcode after 0F takes (SDM table A-3's columns); an opcode
// given another is invalid. Bits: 1 none, 2 66, 4 F3, 8 F2; 0 stands for all four.
constexpr uint8_t N = 1, O = 2, S = 4, D = 8;  // none, 66 (operand size), F3, F2
constexpr uint8_t kTwoBytePrefixes[256] = {
  //  0     1     2     3     4     5     6     7     8     9     A     B     C     D     E     F
     0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,   // 0
     0,    0,    0,    N|O,  N|O,  N|O,  N|O|S,N|O,  0,    0,    0,    0,    0,    0,    0,    0,   // 1
     0,    0,    0,    0,    0,    0,    0,    0,    N|O,  N|O,  0,    0,    0,    0,    N|O,  N|O, // 2
     0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,   // 3
     0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,   // 4
     N|O,  0,    N|S,  N|S,  N|O,  N|O,  N|O,  N|O,  0,    0,    0,    N|O|S,0,    0,    0,    0,   // 5
     N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  O,    O,    N|O,  N|O|S,// 6
     0,    N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N,    0,    0,    0,    0,    O|D,  O|D,  N|O|S,N|O|S,// 7
     0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,   // 8
     0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,   // 9
     0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,   // A
     0,    0,    0,    0,    0,    0,    0,    0,    S,    0,    0,    0,    0,    0,    0,    0,   // B
     0,    0,    0,    N,    N|O,  N|O,  N|O,  0,    0,    0,    0,    0,    0,    0,    0,    0,   // C
     O|D,  N|O,  N|O,  N|O,  N|O,  N|O,  O|S|D,N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O, // D
     N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  O|S|D,N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O, // E
     D,    N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  N|O,  0,   // F
};
// clang-format on

bool isLegacyPrefix(uint8_t byte) {
  switch (byte) {
    case 0xF0: case 0xF2: case 0xF3: case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64:
    case 0x65: case 0x66: case 0x67: return true;
    default: return false;
  }
}

// Whether a lock prefix may stand before the instruction (its operand must be memory).
bool lockAllowed(bool twoByte, uint8_t opcode, uint8_t reg) {
  if (!twoByte) {
    if (opcode < 0x40 && (opcode & 0x07) < 2 && opcode != 0x38 && opcode != 0x39) return true;
    switch (opcode) {
      case 0x86: case 0x87: return true;
      case 0x80: case 0x81: case 0x83: return reg != 7;  // not cmp
      case 0xF6: case 0xF7: return reg == 2 || reg == 3;  // not, neg
      case 0xFE: case 0xFF: return reg <= 1;              // inc, dec
      default: return false;
    }
  }
  switch (opcode) {
    case 0xAB: case 0xB3: case 0xBB: case 0xB0: case 0xB1: case 0xC0: case 0xC1: return true;
    case 0xBA: return reg >= 5;  // bts, btr, btc
    case 0xC7: return reg == 1;  // cmpxchg8b/16b
    default: return false;
  }
}

// Forms whose ModRM must name memory.
bool needsMemory(bool twoByte, uint8_t opcode, uint8_t reg) {
  if (!twoByte) return opcode == 0x8D || (opcode == 0xFF && (reg == 3 || reg == 5));
  switch (opcode) {
    case 0x0D: case 0x13: case 0x17: case 0x2B: case 0xB2: case 0xB4: case 0xB5: case 0xC3:
    case 0xE7: case 0xF0: return true;
    case 0xC7: return reg == 1 || (reg >= 3 && reg <= 5);
    default: return false;
  }
}

// The register forms (mod 11) of the x87 opcodes D8-DF that have no instruction.
bool invalidX87(uint8_t opcode, uint8_t reg, uint8_t rm) {
  switch (opcode) {
    case 0xD9: return (reg == 2 && rm != 0) || (reg == 4 && (rm == 2 || rm == 3 || rm >= 6)) ||
                      (reg == 5 && rm == 7);
    case 0xDA: return reg == 4 || reg >= 6 || (reg == 5 && rm != 1);
    case 0xDB: return (reg == 4 && rm >= 5) || reg == 7;
    case 0xDD: return reg >= 6;
    case 0xDE: return reg == 3 && rm != 1;
    case 0xDF: return (reg == 4 && rm != 0) || reg == 7;
    default: return false;
  }
}

constexpr unsigned kMaxLength = 15;
constexpr unsigned kMaxPrefixes = 16;

}  // namespace

unsigned decodeInstruction(const void* code, DecodedInstruction& out) {
  std::memset(&out, 0, sizeof out);
  const uint8_t* start = static_cast<const uint8_t*>(code);
  const uint8_t* p = start;
  uint32_t& flags = out.flags;
  auto fail = [&](uint32_t why) { flags |= kError | why; };

  // Legacy prefixes.
  for (unsigned n = 0; n < kMaxPrefixes && isLegacyPrefix(*p); ++n, ++p) {
    switch (*p) {
      case 0xF2: out.repeatPrefix = 0xF2; flags |= kPrefixF2; break;
      case 0xF3: out.repeatPrefix = 0xF3; flags |= kPrefixF3; break;
      case 0xF0: out.lockPrefix = 0xF0; flags |= kPrefixLock; break;
      case 0x66: out.operandSizePrefix = 0x66; flags |= kPrefix66; break;
      case 0x67: out.addressSizePrefix = 0x67; flags |= kPrefix67; break;
      default: out.segmentPrefix = *p; flags |= kPrefixSegment; break;
    }
  }
  // REX, which must be the last prefix.
  if ((*p & 0xF0) == 0x40) {
    out.rex = *p++;
    flags |= kPrefixRex;
    out.rexW = (out.rex >> 3) & 1;
    out.rexR = (out.rex >> 2) & 1;
    out.rexX = (out.rex >> 1) & 1;
    out.rexB = out.rex & 1;
    if ((*p & 0xF0) == 0x40 || isLegacyPrefix(*p)) fail(kErrorOpcode);
  }

  // The opcode and its map.
  out.opcode = *p++;
  bool twoByte = out.opcode == 0x0F;
  uint8_t entry;
  uint8_t op = out.opcode;
  if (twoByte) {
    out.opcode2 = op = *p++;
    entry = kTwoByteMap[op];
    uint8_t allowed = kTwoBytePrefixes[op];
    if (allowed != 0 && entry != BAD) {
      uint8_t given = out.repeatPrefix == 0xF3   ? S
                      : out.repeatPrefix == 0xF2 ? D
                      : out.operandSizePrefix    ? O
                                                 : N;
      if ((allowed & given) == 0) fail(kErrorOpcode);
    }
    if (entry != BAD && !(entry & G) && (entry & X)) out.opcode3 = *p++;
  } else {
    entry = kOneByteMap[op];
  }
  if (entry == BAD) {
    fail(kErrorOpcode);
    out.length = static_cast<uint8_t>(p - start);
    return out.length;
  }

  uint8_t invalidRegs = 0;
  bool group = (entry & G) != 0;
  if (group) {
    const Group& g = kGroups[entry & 0x7F];
    entry = g.bits;
    invalidRegs = g.invalidRegs;
  }
  const bool hasModrm = (entry & (M | X)) != 0;

  // ModRM, SIB and displacement.
  if (hasModrm) {
    flags |= kModrm;
    out.modrm = *p++;
    out.modrmMod = out.modrm >> 6;
    out.modrmReg = (out.modrm >> 3) & 7;
    out.modrmRm = out.modrm & 7;
    if (invalidRegs & (1u << out.modrmReg)) fail(kErrorOpcode);
    const bool registerForm = out.modrmMod == 3;
    // mov to and from control and debug registers: the ModRM names registers whatever its mod.
    const bool controlRegisters = twoByte && op >= 0x20 && op <= 0x23;
    if (controlRegisters) {
      unsigned number = out.modrmReg + 8u * out.rexR;
      bool control = (op & 1) == 0;
      if (control ? (number == 1 || (number >= 5 && number != 8)) : (number >= 8))
        fail(kErrorOperand);
    }
    if ((op == 0xC6 || op == 0xC7) && !twoByte && out.modrmReg == 7 && out.modrm != 0xF8)
      fail(kErrorOpcode);  // xabort and xbegin have only the one form
    if (registerForm && needsMemory(twoByte, op, out.modrmReg)) fail(kErrorOperand);
    if (registerForm && !twoByte && op >= 0xD8 && op <= 0xDF &&
        invalidX87(op, out.modrmReg, out.modrmRm))
      fail(kErrorOperand);
    if (!registerForm && !controlRegisters) {
      if (out.modrmRm == 4) {
        flags |= kSib;
        out.sib = *p++;
        out.sibScale = out.sib >> 6;
        out.sibIndex = (out.sib >> 3) & 7;
        out.sibBase = out.sib & 7;
      }
      if (out.modrmMod == 1) {
        flags |= kDisplacement8;
        out.displacement.disp8 = *p++;
      } else if (out.modrmMod == 2 || (out.modrmMod == 0 && out.modrmRm == 5) ||
                 (out.modrmMod == 0 && (flags & kSib) && out.sibBase == 5)) {
        flags |= kDisplacement32;
        out.displacementOffset = static_cast<uint8_t>(p - start);
        std::memcpy(&out.displacement.disp32, p, 4);
        p += 4;
      }
    }
  }

  // The lock prefix.
  if (out.lockPrefix &&
      (!hasModrm || out.modrmMod == 3 || !lockAllowed(twoByte, op, out.modrmReg)))
    fail(kErrorLock);

  // Immediates and branch distances.
  auto read = [&](unsigned bytes, uint32_t flag) {
    flags |= flag;
    std::memcpy(&out.immediate, p, bytes);
    p += bytes;
  };
  const bool operand16 = out.operandSizePrefix != 0;
  uint8_t bits = entry & ~(M | X);
  if (!twoByte && (op == 0xF6 || op == 0xF7) && out.modrmReg <= 1)
    bits |= op == 0xF6 ? I8 : IV;  // test with an immediate
  if (!twoByte && op == 0xC7 && out.modrm == 0xF8) bits = RV;  // xbegin
  if (twoByte && op == 0x78 && (out.operandSizePrefix || out.repeatPrefix == 0xF2))
    bits |= I16;  // extrq and insertq: two 8-bit immediates
  if (!twoByte && op >= 0xA0 && op <= 0xA3) {
    // mov with a memory offset: an address of address size.
    read(out.addressSizePrefix ? 4 : 8, out.addressSizePrefix ? kImmediate32 : kImmediate64);
  } else if ((bits & RV) == RV) {
    read(operand16 ? 2 : 4, (operand16 ? kImmediate16 : kImmediate32) | kRelative);
  } else if (bits & R8) {
    read(1, kImmediate8 | kRelative);
  } else {
    if ((bits & I16) && (bits & I8)) {  // enter: 16 bits, then 8
      flags |= kImmediate16 | kImmediate8;
      std::memcpy(&out.immediate, p, 3);
      p += 3;
    } else if (bits & I16) {
      read(2, kImmediate16);
    } else if (bits & I8) {
      read(1, kImmediate8);
    }
    if (bits & IV) {
      if (!twoByte && op >= 0xB8 && op <= 0xBF && out.rexW) read(8, kImmediate64);
      else read(operand16 ? 2 : 4, operand16 ? kImmediate16 : kImmediate32);
    }
  }

  unsigned length = static_cast<unsigned>(p - start);
  if (length > kMaxLength) {
    fail(kErrorLength);
    length = kMaxLength;
  }
  out.length = static_cast<uint8_t>(length);
  return length;
}

}  // namespace Pictar::hook
