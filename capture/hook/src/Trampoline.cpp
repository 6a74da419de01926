// Moving a target's first instructions into a trampoline.
#include "HookInternals.h"
#include "hook/InstructionDecoder.h"

#include <cstring>

namespace Pictar::hook {
namespace {

constexpr unsigned kPatchBytes = 5;  // E9 and a 32-bit distance

// FF 25 00000000, then the destination: jmp [rip+0].
unsigned absoluteJump(uint8_t* out, uintptr_t destination) {
  const uint8_t code[6] = {0xFF, 0x25, 0, 0, 0, 0};
  std::memcpy(out, code, 6);
  std::memcpy(out + 6, &destination, 8);
  return 14;
}

// FF 15 02000000, EB 08, then the destination: call [rip+2] over a short jump past it.
unsigned absoluteCall(uint8_t* out, uintptr_t destination) {
  const uint8_t code[8] = {0xFF, 0x15, 2, 0, 0, 0, 0xEB, 0x08};
  std::memcpy(out, code, 8);
  std::memcpy(out + 8, &destination, 8);
  return 16;
}

// The inverted condition jumps over an absolute jump taken when the condition holds.
unsigned conditionalJump(uint8_t* out, uint8_t condition, uintptr_t destination) {
  out[0] = static_cast<uint8_t>(0x70 + (condition ^ 1));
  out[1] = 0x0E;
  return 2 + absoluteJump(out + 2, destination);
}

// A run of one filler byte (00, 90 or CC) over [from, to).
bool isFiller(const uint8_t* from, const uint8_t* to) {
  if (from >= to) return true;
  uint8_t value = *from;
  if (value != 0x00 && value != 0x90 && value != 0xCC) return false;
  for (const uint8_t* p = from; p < to; ++p)
    if (*p != value) return false;
  return true;
}

bool isConditionalBranch(const DecodedInstruction& d) {
  return (d.opcode >= 0x70 && d.opcode <= 0x7F) || (d.opcode >= 0xE0 && d.opcode <= 0xE3) ||
         (d.opcode == 0x0F && d.opcode2 >= 0x80 && d.opcode2 <= 0x8F);
}

int64_t branchDistance(const DecodedInstruction& d) {
  if (d.flags & kImmediate8) return static_cast<int8_t>(d.immediate.imm8);
  if (d.flags & kImmediate16) return static_cast<int16_t>(d.immediate.imm16);
  return static_cast<int32_t>(d.immediate.imm32);
}

}  // namespace

bool buildTrampoline(uint8_t* target, const void* detour, uint8_t* slot, Trampoline& out) {
  out = Trampoline();
  out.target = target;
  out.slot = slot;
  const uintptr_t start = reinterpret_cast<uintptr_t>(target);
  const uintptr_t patchEnd = start + kPatchBytes;
  unsigned oldPos = 0, newPos = 0;
  uintptr_t furthestInside = 0;  // the furthest branch destination inside the patched bytes
  bool finished = false;

  do {
    uint8_t* here = target + oldPos;
    const uintptr_t at = reinterpret_cast<uintptr_t>(here);
    DecodedInstruction d;
    decodeInstruction(here, d);
    if (d.flags & kError) return false;
    const uintptr_t next = at + d.length;

    uint8_t emitted[16];
    const uint8_t* code = here;  // copied unchanged unless replaced below
    unsigned length = d.length;

    if (oldPos >= kPatchBytes) {
      // Enough is moved: go on in the target.
      length = absoluteJump(emitted, at);
      code = emitted;
      finished = true;
    } else if ((d.flags & kModrm) && d.modrmMod == 0 && d.modrmRm == 5) {
      // An operand relative to the instruction pointer: the same address from the slot.
      std::memcpy(emitted, here, d.length);
      int64_t operand = static_cast<int64_t>(next) + static_cast<int32_t>(d.displacement.disp32);
      int64_t moved = operand - static_cast<int64_t>(reinterpret_cast<uintptr_t>(slot) + newPos +
                                                     d.length);
      if (moved != static_cast<int32_t>(moved)) return false;
      int32_t displacement = static_cast<int32_t>(moved);
      std::memcpy(emitted + d.displacementOffset, &displacement, 4);
      code = emitted;
      if (d.opcode == 0xFF && d.modrmReg == 4) finished = true;  // jmp [rip+...]
    } else if (d.opcode == 0xE8) {
      length = absoluteCall(emitted, next + branchDistance(d));
      code = emitted;
    } else if (d.opcode == 0xE9 || d.opcode == 0xEB) {
      uintptr_t destination = next + branchDistance(d);
      if (destination >= start && destination < patchEnd) {
        if (destination > furthestInside) furthestInside = destination;
      } else {
        length = absoluteJump(emitted, destination);
        code = emitted;
        finished = at >= furthestInside;
      }
    } else if (isConditionalBranch(d)) {
      uintptr_t destination = next + branchDistance(d);
      if (destination >= start && destination < patchEnd) {
        if (destination > furthestInside) furthestInside = destination;
      } else {
        if (d.opcode >= 0xE0 && d.opcode <= 0xE3) return false;  // loop, jrcxz: no long form
        uint8_t condition = d.opcode == 0x0F ? d.opcode2 & 0x0F : d.opcode & 0x0F;
        length = conditionalJump(emitted, condition, destination);
        code = emitted;
      }
    } else if (d.opcode == 0xC2 || d.opcode == 0xC3) {
      finished = at >= furthestInside;
    } else if (d.flags & kRelative) {
      return false;  // another branch with a distance (xbegin): not moved
    }

    // A copied branch to a place inside the patched bytes stays right only while the code
    // between keeps its length.
    if (at < furthestInside && length != d.length) return false;
    if (code == here && (d.flags & kRelative) && next + branchDistance(d) <= at) {
      // A branch back to an instruction already moved: it must be where the branch expects.
      uintptr_t destination = next + branchDistance(d);
      bool found = false;
      for (unsigned i = 0; i < out.count; ++i)
        if (start + out.oldPositions[i] == destination)
          found = out.newPositions[i] - out.oldPositions[i] == static_cast<int>(newPos - oldPos);
      if (!found) return false;
    }
    if (newPos + length > kTrampolineRoom || out.count >= kMaxMovedInstructions) return false;
    out.oldPositions[out.count] = static_cast<uint8_t>(oldPos);
    out.newPositions[out.count] = static_cast<uint8_t>(newPos);
    ++out.count;
    std::memcpy(slot + newPos, code, length);
    newPos += length;
    oldPos += d.length;
  } while (!finished);

  if (oldPos < kPatchBytes && !isFiller(target + oldPos, target + kPatchBytes)) {
    // The function is shorter than the patch: the jump goes into the five bytes before it,
    // and the target starts with a short jump there.
    if (oldPos < 2 && !isFiller(target + oldPos, target + 2)) return false;
    MemoryInfo before = queryMemory(target - kPatchBytes);
    if (!before.executable) return false;
    if (!isFiller(target - kPatchBytes, target)) return false;
    out.patchAbove = true;
  }

  out.relay = slot + newPos;
  absoluteJump(out.relay, reinterpret_cast<uintptr_t>(detour));
  return true;
}

}  // namespace Pictar::hook
