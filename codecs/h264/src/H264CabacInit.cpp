// Context initialisation values (m, n) of CABAC (ITU-T H.264 Tables 9-12 to 9-33).
#include "H264Cabac.h"

bool h264_cabac_init_pair(int32_t ctxIdx, int32_t initIdc, int32_t* m, int32_t* n) {
  (void)ctxIdx;
  (void)initIdc;
  *m = 0;
  *n = 0;
  return false;
}
