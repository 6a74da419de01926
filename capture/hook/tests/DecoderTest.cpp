#include "hook/InstructionDecoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <gnu/libc-version.h>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace Pictar::hook;

namespace {

struct Section {
  uint64_t address = 0, offset = 0, size = 0;
};

Section textSection(const std::vector<uint8_t>& elf) {
  Section text;
  if (elf.size() < sizeof(Elf64_Ehdr)) return text;
  Elf64_Ehdr header;
  std::memcpy(&header, elf.data(), sizeof header);
  auto sectionAt = [&](unsigned i) {
    Elf64_Shdr section;
    std::memcpy(&section, elf.data() + header.e_shoff + i * sizeof(Elf64_Shdr), sizeof section);
    return section;
  };
  Elf64_Shdr names = sectionAt(header.e_shstrndx);
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section = sectionAt(i);
    const char* name = reinterpret_cast<const char*>(elf.data() + names.sh_offset + section.sh_name);
    if (std::strcmp(name, ".text") == 0) text = {section.sh_addr, section.sh_offset, section.sh_size};
  }
  return text;
}

bool isPrefix(uint8_t byte) {
  switch (byte) {
    case 0xF0: case 0xF2: case 0xF3: case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64:
    case 0x65: case 0x66: case 0x67: return true;
    default: return (byte & 0xF0) == 0x40;
  }
}

int hexDigit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes(values.begin(), values.end());
  bytes.resize(32, 0);  // the decoder may look past a short instruction
  return bytes;
}

}  // namespace

// objdump (binutils) disassembles the C library's code; every instruction of the legacy maps
// must have objdump's length and no error, and every VEX or EVEX instruction must be reported
// as an invalid opcode.
TEST(InstructionDecoder, AgreesWithObjdumpOnEveryInstructionOfTheCLibrary) {
  Dl_info info{};
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &info));
  std::string library = info.dli_fname;
  std::ifstream file(library, std::ios::binary);
  std::vector<uint8_t> elf((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Section text = textSection(elf);
  ASSERT_GT(text.size, 0u) << library;

  std::string command = "objdump -d --insn-width=15 -j .text '" + library + "'";
  FILE* disassembly = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, disassembly);
  char line[1024];
  size_t legacy = 0, twoByte = 0, vex = 0, mismatches = 0;
  std::string firstMismatches;
  while (std::fgets(line, sizeof line, disassembly)) {
    // "  1234a:\t48 89 e5             \tmov    %rsp,%rbp"
    char* colon = std::strchr(line, ':');
    char* tab = colon ? std::strchr(colon, '\t') : nullptr;
    if (colon == nullptr || tab == nullptr || colon[1] != '\t') continue;
    uint64_t address = std::strtoull(line, nullptr, 16);
    char* mnemonic = std::strchr(tab + 1, '\t');
    if (mnemonic == nullptr) continue;
    uint8_t expected[16];
    size_t count = 0;
    for (const char* p = tab + 1; p + 1 < mnemonic && count < sizeof expected; p += 3)
      if (std::isxdigit(static_cast<unsigned char>(p[0])))
        expected[count++] = static_cast<uint8_t>(hexDigit(p[0]) << 4 | hexDigit(p[1]));
    if (count == 0 || address < text.address || address >= text.address + text.size) continue;
    const uint8_t* code = elf.data() + text.offset + (address - text.address);
    ASSERT_EQ(0, std::memcmp(code, expected, count)) << std::hex << address;

    size_t first = 0;
    while (first < count && isPrefix(expected[first])) ++first;
    uint8_t opcode = first < count ? expected[first] : 0;
    DecodedInstruction decoded;
    unsigned length = decodeInstruction(code, decoded);
    bool vexOrEvex = opcode == 0xC4 || opcode == 0xC5 || opcode == 0x62;
    bool agrees;
    if (vexOrEvex) {
      ++vex;
      agrees = (decoded.flags & kErrorOpcode) != 0;
    } else {
      ++legacy;
      twoByte += opcode == 0x0F;
      agrees = length == count && (decoded.flags & kError) == 0;
    }
    if (!agrees && ++mismatches <= 20) {
      std::ostringstream note;
      note << std::hex << address << ": " << std::string(tab + 1, mnemonic) << " " << (mnemonic + 1)
           << "  -> length " << std::dec << length << " flags " << std::hex << decoded.flags
           << "\n";
      firstMismatches += note.str();
    }
  }
  EXPECT_EQ(0, pclose(disassembly));
  EXPECT_EQ(0u, mismatches) << firstMismatches;
  // The C library holds instructions of every kind: make sure they were all seen.
  EXPECT_GT(legacy, 100000u);
  EXPECT_GT(twoByte, 10000u);
  EXPECT_GT(vex, 1000u);
}

TEST(InstructionDecoder, FieldsLengthsAndErrorsOfChosenEncodings) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    unsigned length;
    uint32_t flags;  // those that must be set
    uint32_t absent;  // those that must not
  } cases[] = {
      {"mov rax, imm64", bytesOf({0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}), 10, kImmediate64 | kPrefixRex, kError},
      {"mov al, moffs64", bytesOf({0xA0, 1, 2, 3, 4, 5, 6, 7, 8}), 9, kImmediate64, kError},
      {"mov al, moffs32", bytesOf({0x67, 0xA0, 1, 2, 3, 4}), 6, kImmediate32 | kPrefix67, kError},
      {"endbr64", bytesOf({0xF3, 0x0F, 0x1E, 0xFA}), 4, kModrm | kPrefixF3, kError},
      {"call rel32", bytesOf({0xE8, 1, 2, 3, 4}), 5, kImmediate32 | kRelative, kError},
      {"je rel32", bytesOf({0x0F, 0x84, 1, 2, 3, 4}), 6, kImmediate32 | kRelative, kError},
      {"jrcxz rel8", bytesOf({0xE3, 0x10}), 2, kImmediate8 | kRelative, kError},
      {"enter", bytesOf({0xC8, 0x10, 0x00, 0x01}), 4, kImmediate16 | kImmediate8, kError},
      {"mov eax, [rip+d]", bytesOf({0x8B, 0x05, 1, 2, 3, 4}), 6, kModrm | kDisplacement32, kError},
      {"mov eax, [rsp+d8]", bytesOf({0x8B, 0x44, 0x24, 0x08}), 4, kModrm | kSib | kDisplacement8, kError},
      {"mov eax, [d32+rax*4]", bytesOf({0x8B, 0x04, 0x85, 1, 2, 3, 4}), 7, kSib | kDisplacement32, kError},
      {"test byte [rax], imm8", bytesOf({0xF6, 0x00, 0x7F}), 3, kImmediate8, kError},
      {"not byte [rax]", bytesOf({0xF6, 0x10}), 2, kModrm, kError | kImmediate8},
      {"xbegin", bytesOf({0xC7, 0xF8, 1, 2, 3, 4}), 6, kImmediate32 | kRelative, kError},
      {"palignr", bytesOf({0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}), 6, kImmediate8, kError},
      {"pshufb", bytesOf({0x66, 0x0F, 0x38, 0x00, 0xC1}), 5, kModrm, kError},
      {"lock add [rax], eax", bytesOf({0xF0, 0x01, 0x00}), 3, kPrefixLock, kError},
      {"lock add eax, eax", bytesOf({0xF0, 0x01, 0xC0}), 3, kError | kErrorLock, 0},
      {"lock cmp [rax], eax", bytesOf({0xF0, 0x39, 0x00}), 3, kError | kErrorLock, 0},
      {"lea with a register", bytesOf({0x8D, 0xC0}), 2, kError | kErrorOperand, 0},
      {"FF /7", bytesOf({0xFF, 0xF8}), 2, kError | kErrorOpcode, 0},
      {"punpcklqdq without 66", bytesOf({0x0F, 0x6C, 0xC0}), 3, kError | kErrorOpcode, 0},
      {"VEX vzeroupper", bytesOf({0xC5, 0xF8, 0x77}), 1, kError | kErrorOpcode, 0},
      {"VEX three-byte", bytesOf({0xC4, 0xE2, 0x79, 0x18, 0xC0}), 1, kError | kErrorOpcode, 0},
      {"EVEX", bytesOf({0x62, 0xF1, 0x7C, 0x48, 0x10, 0xC0}), 1, kError | kErrorOpcode, 0},
      {"REX after REX", bytesOf({0x40, 0x48, 0x90}), 2, kError | kErrorOpcode, 0},
      {"push es", bytesOf({0x06}), 1, kError | kErrorOpcode, 0},
  };
  for (const Case& c : cases) {
    DecodedInstruction decoded;
    EXPECT_EQ(c.length, decodeInstruction(c.bytes.data(), decoded)) << c.what;
    EXPECT_EQ(c.flags, decoded.flags & c.flags) << c.what << std::hex << " " << decoded.flags;
    EXPECT_EQ(0u, decoded.flags & c.absent) << c.what << std::hex << " " << decoded.flags;
  }

  DecodedInstruction rip;
  decodeInstruction(bytesOf({0x48, 0x8B, 0x05, 0x78, 0x56, 0x34, 0x12}).data(), rip);
  EXPECT_EQ(3u, rip.displacementOffset);
  EXPECT_EQ(0x12345678u, rip.displacement.disp32);
  EXPECT_EQ(0u, rip.modrmMod);
  EXPECT_EQ(5u, rip.modrmRm);
  EXPECT_EQ(1u, rip.rexW);
}

TEST(InstructionDecoder, AnInstructionPastFifteenBytesIsCutThereAndFlagged) {
  std::vector<uint8_t> bytes(15, 0x66);  // fifteen operand-size prefixes
  bytes.push_back(0x90);
  bytes.resize(32, 0x90);
  DecodedInstruction decoded;
  EXPECT_EQ(15u, decodeInstruction(bytes.data(), decoded));
  EXPECT_EQ(15u, decoded.length);
  EXPECT_EQ(kError | kErrorLength, decoded.flags & (kError | kErrorLength));

  std::vector<uint8_t> fourteen(14, 0x66);  // fourteen prefixes and a nop: 15 bytes, fine
  fourteen.push_back(0x90);
  fourteen.resize(32, 0);
  EXPECT_EQ(15u, decodeInstruction(fourteen.data(), decoded));
  EXPECT_EQ(0u, decoded.flags & kError);
}
