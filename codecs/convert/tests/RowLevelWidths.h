// The converter's SIMD levels as the row tests see them: their names and the row widths at
// which each level's members are checked.
#pragma once

namespace colconv_test {

inline constexpr const char* kLevelNames[4] = {"plain", "mmx", "mmxext", "sse2"};

// Widths at which each SIMD level's rows are checked: one, two and three of the entry's
// width steps (8 at the MMX level, 16 at MMX-ext, 32 at SSE2).
inline constexpr int kLevelWidths[4][3] = {{2, 6, 18}, {8, 16, 24}, {16, 32, 48}, {32, 64, 96}};

}  // namespace colconv_test
