#pragma once
// Progress of a long operation, in per cent.

#include <cstdint>

namespace orbel::abr {

class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  virtual void progress(int32_t percent, int32_t detail) = 0;
};

// Calls the listener with (percent, 0) when percent is above 0; the flag is not used.
inline void reportProgress(ProgressListener& listener, int32_t percent, bool /*flag*/) {
  if (percent > 0) listener.progress(percent, 0);
}

}  // namespace orbel::abr
