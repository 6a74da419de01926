// YUV to RGB rows of the plain level: the reference arithmetic of every RGB row.
#include "rows/PixelRowEngine.h"
#include "rows/RowPrimitives.h"

using namespace colconv_rows;

void colconv_row_to_bgr4_c(const ColconvRowArgs* a) {
  packPixelRowPlain<RgbPair<Set1, LayoutBgrx>>(a);
}
void colconv_row_to_argb_c(const ColconvRowArgs* a) {
  packPixelRowPlain<RgbPair<Set1, LayoutXrgb>>(a);
}
void colconv_row_to_bgr3_c(const ColconvRowArgs* a) {
  packPixelRowPlain<RgbPair<Set1, LayoutBgr>>(a);
}
void colconv_row_to_r565_c(const ColconvRowArgs* a) {
  packPixelRowPlain<RgbPair<Set1, Layout565>>(a);
}
void colconv_row_to_r555_c(const ColconvRowArgs* a) {
  packPixelRowPlain<RgbPair<Set1, Layout555>>(a);
}
void colconv_row_to_r32c_c(const ColconvRowArgs* a) {
  packPixelRowPlain<RgbPair<Set2Plain, LayoutBgrx>>(a);
}

// R24C at the plain level is R32C without alpha, so an R24C picture has the same colours
// whichever level converts it (up to the six half-way greens of the second set).
void colconv_row_to_r24c_c(const ColconvRowArgs* a) {
  packPixelRowPlain<RgbPair<Set2Plain, LayoutBgr>>(a);
}
