#include "HookInternals.h"
#include "hook/HookEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace Pictar::hook;

extern "C" {
int fixture_jump_far();
int fixture_call_near();
int fixture_call_helper();
int fixture_rip_load();
int fixture_branch_out(int);
int fixture_branch_in(int);
void fixture_loop_out();
int fixture_lone_ret();
void fixture_lone_ret_unpadded();
int fixture_stress(int);
extern int fixture_value;
}

namespace {

std::atomic<int> detourCalls{0};
int countingDetour() {
  ++detourCalls;
  return 1000;
}

template <class F>
void* address(F* function) {
  return reinterpret_cast<void*>(function);
}

uintptr_t word64(const uint8_t* at) {
  uintptr_t value;
  std::memcpy(&value, at, 8);
  return value;
}

// The 14-byte absolute jump FF 25 00000000 <destination>.
void expectAbsoluteJump(const uint8_t* at, const void* destination, const char* what) {
  const uint8_t code[6] = {0xFF, 0x25, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(at, code, 6)) << what;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(destination), word64(at + 6)) << what;
}

class HookTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kHookOk, startHookEngine()); }
  void TearDown() override { EXPECT_EQ(kHookOk, stopHookEngine()); }

  // Creates a hook on `target` to the counting detour and gives its trampoline.
  uint8_t* hook(void* target) {
    void* original = nullptr;
    EXPECT_EQ(kHookOk, createHook(target, address(countingDetour), &original));
    return static_cast<uint8_t*>(original);
  }
};

}  // namespace

TEST_F(HookTest, AJumpFirstBecomesOneAbsoluteJumpAndTheRelay) {
  auto* target = static_cast<uint8_t*>(address(fixture_jump_far));
  int32_t distance;
  std::memcpy(&distance, target + 1, 4);
  const uint8_t* body = target + 5 + distance;
  uint8_t* trampoline = hook(target);
  ASSERT_NE(nullptr, trampoline);
  expectAbsoluteJump(trampoline, body, "the moved jump");
  expectAbsoluteJump(trampoline + 14, address(countingDetour), "the relay");
  EXPECT_EQ(11, reinterpret_cast<int (*)()>(trampoline)());
  EXPECT_LE(std::abs(reinterpret_cast<intptr_t>(trampoline) - reinterpret_cast<intptr_t>(target)),
            static_cast<intptr_t>(kNearRange));

  ASSERT_EQ(kHookOk, enableHook(target));
  EXPECT_EQ(0xE9, target[0]);
  int calls = detourCalls;
  EXPECT_EQ(1000, fixture_jump_far());
  EXPECT_EQ(calls + 1, detourCalls);
  ASSERT_EQ(kHookOk, disableHook(target));
  EXPECT_EQ(11, fixture_jump_far());
}

TEST_F(HookTest, ACallFirstBecomesTheAbsoluteCall) {
  auto* target = static_cast<uint8_t*>(address(fixture_call_near));
  uint8_t* trampoline = hook(target);
  ASSERT_NE(nullptr, trampoline);
  const uint8_t call[8] = {0xFF, 0x15, 2, 0, 0, 0, 0xEB, 0x08};
  EXPECT_EQ(0, std::memcmp(trampoline, call, 8));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(address(fixture_call_helper)), word64(trampoline + 8));
  expectAbsoluteJump(trampoline + 16, target + 5, "back into the target");
  EXPECT_EQ(21, reinterpret_cast<int (*)()>(trampoline)());
  ASSERT_EQ(kHookOk, enableHook(target));
  EXPECT_EQ(1000, fixture_call_near());
}

TEST_F(HookTest, ALoadRelativeToTheInstructionPointerStillReadsItsVariable) {
  auto* target = static_cast<uint8_t*>(address(fixture_rip_load));
  uint8_t* trampoline = hook(target);
  ASSERT_NE(nullptr, trampoline);
  EXPECT_EQ(0x8B, trampoline[0]);
  int32_t displacement;
  std::memcpy(&displacement, trampoline + 2, 4);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&fixture_value),
            reinterpret_cast<uintptr_t>(trampoline + 6) + displacement);
  EXPECT_EQ(0x1234567, reinterpret_cast<int (*)()>(trampoline)());
}

TEST_F(HookTest, ShortConditionalJumpsInsideAndOutsideThePatchedBytes) {
  // Outside: the inverted condition over an absolute jump to the destination.
  auto* out = static_cast<uint8_t*>(address(fixture_branch_out));
  uint8_t* outTrampoline = hook(out);
  ASSERT_NE(nullptr, outTrampoline);
  const uint8_t moved[6] = {0x31, 0xC0, 0x85, 0xFF, 0x75, 0x0E};  // xor, test, jne +14
  EXPECT_EQ(0, std::memcmp(outTrampoline, moved, 6));
  expectAbsoluteJump(outTrampoline + 6, out + 9, "the taken branch");
  expectAbsoluteJump(outTrampoline + 20, out + 6, "the fall-through");
  auto outOriginal = reinterpret_cast<int (*)(int)>(outTrampoline);
  EXPECT_EQ(0, outOriginal(0));
  EXPECT_EQ(8, outOriginal(3));

  // Inside: copied as it is, with the bytes up to its destination unchanged in length.
  auto* in = static_cast<uint8_t*>(address(fixture_branch_in));
  uint8_t* inTrampoline = hook(in);
  ASSERT_NE(nullptr, inTrampoline);
  const uint8_t kept[3] = {0x74, 0x01, 0x90};
  EXPECT_EQ(0, std::memcmp(inTrampoline, kept, 3));
  expectAbsoluteJump(inTrampoline + 3, in + 5, "the short jmp past the patch");
  EXPECT_EQ(10, reinterpret_cast<int (*)(int)>(inTrampoline)(1));
}

TEST_F(HookTest, ALoopOutOfThePatchedBytesCannotBeMoved) {
  EXPECT_EQ(kHookUnsupportedFunction,
            createHook(address(fixture_loop_out), address(countingDetour), nullptr));
  EXPECT_EQ(kHookNotCreated, removeHook(address(fixture_loop_out)));
}

TEST_F(HookTest, ALoneReturnAfterPaddingIsPatchedAboveAndWithoutPaddingRefused) {
  auto* target = static_cast<uint8_t*>(address(fixture_lone_ret));
  uint8_t before[7];
  std::memcpy(before, target - 5, 7);
  uint8_t* trampoline = hook(target);
  ASSERT_NE(nullptr, trampoline);
  EXPECT_EQ(0xC3, trampoline[0]);
  expectAbsoluteJump(trampoline + 1, address(countingDetour), "the relay");
  ASSERT_EQ(kHookOk, enableHook(target));
  EXPECT_EQ(0xE9, target[-5]);
  EXPECT_EQ(0xEB, target[0]);
  EXPECT_EQ(0xF9, target[1]);
  int calls = detourCalls;
  EXPECT_EQ(1000, fixture_lone_ret());
  EXPECT_EQ(calls + 1, detourCalls);
  ASSERT_EQ(kHookOk, disableHook(target));
  EXPECT_EQ(0, std::memcmp(before, target - 5, 7));

  EXPECT_EQ(kHookUnsupportedFunction,
            createHook(address(fixture_lone_ret_unpadded), address(countingDetour), nullptr));
}

TEST_F(HookTest, StatusCodesOfEachOperation) {
  void* target = address(fixture_stress);
  EXPECT_EQ(kHookAlreadyStarted, startHookEngine());
  EXPECT_EQ(kHookNotCreated, enableHook(target));
  EXPECT_EQ(kHookNotExecutable, createHook(&fixture_value, address(countingDetour), nullptr));
  EXPECT_EQ(kHookNotExecutable, createHook(target, &fixture_value, nullptr));
  ASSERT_EQ(kHookOk, createHook(target, address(countingDetour), nullptr));
  EXPECT_EQ(kHookAlreadyCreated, createHook(target, address(countingDetour), nullptr));
  EXPECT_EQ(kHookAlreadyDisabled, disableHook(target));
  EXPECT_EQ(kHookOk, enableHook(target));
  EXPECT_EQ(kHookAlreadyEnabled, enableHook(target));
  EXPECT_EQ(1000, fixture_stress(1));

  // Queued states take effect together; a null target means every hook.
  ASSERT_EQ(kHookOk, createHook(address(fixture_call_near), address(countingDetour), nullptr));
  EXPECT_EQ(kHookOk, queueDisableHook(target));
  EXPECT_EQ(kHookOk, queueEnableHook(address(fixture_call_near)));
  EXPECT_EQ(1000, fixture_stress(1));
  EXPECT_EQ(kHookOk, applyQueuedHooks());
  EXPECT_EQ(2, fixture_stress(1));
  EXPECT_EQ(1000, fixture_call_near());
  EXPECT_EQ(kHookOk, disableHook(nullptr));
  EXPECT_EQ(21, fixture_call_near());
  EXPECT_EQ(kHookOk, enableHook(nullptr));
  EXPECT_EQ(1000, fixture_stress(1));

  // Removing an enabled hook takes its patch back and its slot.
  EXPECT_EQ(kHookOk, removeHook(target));
  EXPECT_EQ(2, fixture_stress(1));
  EXPECT_EQ(kHookNotCreated, removeHook(target));
  EXPECT_EQ(kHookNotCreated, queueEnableHook(target));

  // Stopping disables what is left.
  EXPECT_EQ(kHookOk, stopHookEngine());
  EXPECT_EQ(21, fixture_call_near());
  EXPECT_EQ(0u, blockCount());
  EXPECT_EQ(kHookNotStarted, createHook(target, address(countingDetour), nullptr));
  EXPECT_EQ(kHookNotStarted, enableHook(nullptr));
  EXPECT_EQ(kHookNotStarted, stopHookEngine());
  ASSERT_EQ(kHookOk, startHookEngine());
}

TEST(FreePageSearch, TakesTheNearestPageBelowThenAboveAndNothingBeyondTheRange) {
  const uintptr_t target = 0x7F0000100123;
  const uintptr_t page = 0x7F0000100000;
  uintptr_t low, high;
  nearRange(target, low, high);
  EXPECT_EQ(target - kNearRange, low);
  EXPECT_EQ(target + kNearRange, high);

  {  // Free right below the target's own mapping.
    FreePageSearch search(target, low, high);
    search.used(page - 0x10000, page - 0x3000);
    search.used(page - 0x1000, page + 0x2000);
    EXPECT_EQ(page - 0x2000, search.result());
  }
  {  // Nothing free below within range: the lowest page above.
    FreePageSearch search(target, low, high);
    search.used(low - 0x1000, page + 0x5000);
    search.used(page + 0x6000, page + 0x9000);
    EXPECT_EQ(page + 0x5000, search.result());
  }
  {  // Everything within 32 MiB taken: no page (a hook there fails with 9).
    FreePageSearch search(target, low, high);
    search.used(low - 0x1000, high + 0x1000);
    EXPECT_EQ(0u, search.result());
  }
  uintptr_t lowLow, lowHigh;  // a target near the bottom is not wrapped below zero
  nearRange(0x20000, lowLow, lowHigh);
  EXPECT_EQ(0x10000u, lowLow);
  EXPECT_EQ(0x20000 + kNearRange, lowHigh);
}

namespace {
std::atomic<long> stressDetourCalls{0};
int (*stressOriginal)(int) = nullptr;
int stressDetour(int value) {
  stressDetourCalls.fetch_add(1, std::memory_order_relaxed);
  return stressOriginal(value);
}
}  // namespace

TEST_F(HookTest, EightThreadsCallWhileTheHookIsEnabledAndDisabledTenThousandTimes) {
  void* original = nullptr;
  ASSERT_EQ(kHookOk, createHook(address(fixture_stress), address(stressDetour), &original));
  stressOriginal = reinterpret_cast<int (*)(int)>(original);
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0}, wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      long mine = 0;
      for (int i = t; !stop.load(std::memory_order_relaxed); i += 8, ++mine) {
        if (fixture_stress(i) != i + 1) wrong.fetch_add(1);
        // Bursts between yields: on two cores every caller still gets to the signal soon.
        if (mine % 64 == 0) std::this_thread::yield();
      }
      calls.fetch_add(mine);
    });
  }
  int failures = 0;
  for (int i = 0; i < 10000; ++i) {
    failures += enableHook(address(fixture_stress)) != kHookOk;
    failures += disableHook(address(fixture_stress)) != kHookOk;
  }
  stop = true;
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(0, failures);
  EXPECT_EQ(0, wrong.load());
  EXPECT_GT(stressDetourCalls.load(), 0) << "the hooked path ran";
  EXPECT_GT(calls.load() - stressDetourCalls.load(), 0) << "the plain path ran";
}
