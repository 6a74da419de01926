#pragma once
// The budget of a kind's media segments that are passed over in a row (they never arrived
// after the retries the stream allows, or arrived with no media), shared by the HLS and DASH
// streams. From the second one in a row the next request waits `passOverDelayMs` (250 ms,
// doubled each time, at most 4000 ms); the `kPassOverBudget`-th in a row makes the
// presentation bad media (`kBadMediaCode`, which the element makes fatal unless it answers
// 1). A segment that arrives with media ends the run. So a playlist or timeline that lists
// more than the origin has, or only damaged segments, ends in a status within a bound of
// requests and session time, never an endless walk.

#include <cstdint>

namespace orbel::abr {

constexpr int32_t kPassOverBudget = 8;
constexpr int32_t kBadMediaCode = 5;

inline int32_t passOverDelayMs(int32_t inARow) {
  if (inARow < 2) return 0;
  return inARow >= 6 ? 4000 : 250 << (inARow - 2);
}

// One kind's run of segments passed over.
class PassOverRun {
 public:
  // One more segment passed over: true when that spends the budget (the run then starts
  // again, for a stream the element lets go on).
  bool passedOver() {
    if (++inARow_ < kPassOverBudget) return false;
    inARow_ = 0;
    return true;
  }
  // A segment arrived with media: the run ends.
  void arrived() { inARow_ = 0; }
  // The wait before the next request of the kind.
  int32_t delayMs() const { return passOverDelayMs(inARow_); }
  int32_t inARow() const { return inARow_; }

 private:
  int32_t inARow_ = 0;
};

}  // namespace orbel::abr
