#include "pipeline/stream/SegmentFailure.h"

namespace orbel::abr {

namespace {

int32_t httpSegmentCode(int32_t status) {
  if (status < 300) return 22;
  if (status < 400) return 16;
  if (status == 401 || status == 403) return 21;
  if (status == 407) return 20;
  if (status == 408) return 22;
  if (status == 414 || status == 415) return 5;
  if (status < 500) return 16;
  if (status == 504) return 22;
  return 16;
}

}  // namespace

int32_t segmentErrorCode(int32_t result, int32_t httpStatus) {
  switch (result) {
    case -5: return 20;
    case -4: return 5;
    case -3:
    case -2: return 17;
    case -1: return httpSegmentCode(httpStatus);
    default: return -1;
  }
}

}  // namespace orbel::abr
