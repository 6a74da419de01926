#include "parsers/ts/TrackProgressRecord.h"

namespace orbel::abr {

void TrackProgressRecord::setPending(PendingPair values, std::string text, int32_t count,
                                     int32_t state) {
  pendingValue_ = values.value;
  pendingSecondValue_ = values.secondValue;
  pendingText_ = std::move(text);
  pendingCount_ = count;
  pendingState_ = state;
}

void TrackProgressRecord::commit() {
  // In 64 bits, then kept: the values are counts that stay far below the 32-bit range.
  if (accumulatedValue_ == -1) {
    accumulatedValue_ = pendingValue_;
  } else {
    const int64_t step =
        committedValue_ == -1 ? int64_t{pendingValue_} : int64_t{pendingValue_} - committedValue_;
    accumulatedValue_ = int32_t(uint32_t(int64_t{accumulatedValue_} + step));
  }
  committedValue_ = pendingValue_;
  committedText_ = pendingText_;
  committedCount_ = pendingCount_;
  committedState_ = pendingState_;
}

}  // namespace orbel::abr
