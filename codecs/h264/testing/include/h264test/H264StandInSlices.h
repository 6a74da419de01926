// A slice decoding for tests of the layers around the macroblocks (splitter, driver, store,
// output order): each slice's macroblocks are marked decoded, and the picture's decode index
// is written into their samples (byte 0 in luma, byte 1 in Cb, byte 2 in Cr), so a test reads
// which picture came out. The decoder itself never binds it.
#pragma once

#include <cstdint>

struct H264CoreContext;
struct H264SliceContext;

namespace h264test {

// Marks the slice's macroblocks decoded (a macroblock a later slice takes over moves to it)
// and writes the decode index into them; always 1.
int32_t standInDecodeSliceData(H264SliceContext* context);
// Fills the CABAC states from the key alone.
void standInCabacInit(uint8_t* states, int32_t sliceType, int32_t cabacInitIdc, int32_t qp);
// Binds the two to `core`, which then neither runs picture jobs nor filters or conceals rows.
void bindStandInSlices(H264CoreContext* core);

}  // namespace h264test
