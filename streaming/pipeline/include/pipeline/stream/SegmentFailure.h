#pragma once
// The status a failed segment transfer raises, from its transfer result code and HTTP status
// (the same table for both media streams): -5 gives 20, -4 gives 5, -3 and -2 give 17; -1 goes
// by the HTTP status (below 300: 22, 300 to 399: 16, 401 and 403: 21, 407: 20, 408: 22, 414
// and 415: 5, 504: 22, any other from 400 up: 16); any other result code gives -1.

#include <cstdint>

namespace orbel::abr {

int32_t segmentErrorCode(int32_t result, int32_t httpStatus);

}  // namespace orbel::abr
