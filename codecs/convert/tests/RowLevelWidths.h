// The converter's SIMD levels as the row tests see them: their names and the row widths at
// which each level's members are checked.
#pragma once

namespace colconv_test {

inline constexpr const char* kLevelNames[5] = {"plain", "mmx", "mmxext", "sse2",
                                               "sse2 (avx2 form)"};

// Widths at which each SIMD level's rows are checked: one, two and three of the entry's
// width steps (8 at the MMX level, 16 at MMX-ext, 32 at SSE2). The AVX2 forms of the SSE2 rows
// (the fifth) take 32 pixels a step and hand the rest of a row to the SSE2 form: one step, two
// steps and every smaller step of the SSE2 form (16, 8, a pair), three steps and 30 more.
inline constexpr int kLevelWidths[5][3] = {
    {2, 6, 18}, {8, 16, 24}, {16, 32, 48}, {32, 64, 96}, {32, 90, 126}};

}  // namespace colconv_test
