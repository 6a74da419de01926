#include "SbrHuffman.h"

namespace sentrava::aac {
namespace {

// t_huffman_env_1_5dB: values -60 to 60.
constexpr SbrCodeword k_t_huffman_env_1_5dB[121] = {
    {18, 0x3ffd6}, {18, 0x3ffd7}, {18, 0x3ffd8}, {18, 0x3ffd9}, {18, 0x3ffda}, {18, 0x3ffdb},
    {19, 0x7ffb8}, {19, 0x7ffb9}, {19, 0x7ffba}, {19, 0x7ffbb}, {19, 0x7ffbc}, {19, 0x7ffbd},
    {19, 0x7ffbe}, {19, 0x7ffbf}, {19, 0x7ffc0}, {19, 0x7ffc1}, {19, 0x7ffc2}, {19, 0x7ffc3},
    {19, 0x7ffc4}, {19, 0x7ffc5}, {19, 0x7ffc6}, {19, 0x7ffc7}, {19, 0x7ffc8}, {19, 0x7ffc9},
    {19, 0x7ffca}, {19, 0x7ffcb}, {19, 0x7ffcc}, {19, 0x7ffcd}, {19, 0x7ffce}, {19, 0x7ffcf},
    {19, 0x7ffd0}, {19, 0x7ffd1}, {19, 0x7ffd2}, {19, 0x7ffd3}, {17, 0x1ffe6}, {18, 0x3ffd4},
    {16, 0xfff0},  {17, 0x1ffe9}, {18, 0x3ffd5}, {17, 0x1ffe7}, {16, 0xfff1},  {16, 0xffec},
    {16, 0xffed},  {16, 0xffee},  {15, 0x7ff4},  {14, 0x3ff9},  {14, 0x3ff7},  {13, 0x1ffa},
    {13, 0x1ff9},  {12, 0xffb},   {11, 0x7fc},   {10, 0x3fc},   {9, 0x1fd},    {8, 0xfd},
    {7, 0x7d},     {6, 0x3d},     {5, 0x1d},     {4, 0xd},      {3, 0x5},      {2, 0x1},
    {2, 0x0},      {3, 0x4},      {4, 0xc},      {5, 0x1c},     {6, 0x3c},     {7, 0x7c},
    {8, 0xfc},     {9, 0x1fc},    {10, 0x3fd},   {12, 0xffa},   {13, 0x1ff8},  {14, 0x3ff6},
    {14, 0x3ff8},  {15, 0x7ff5},  {16, 0xffef},  {17, 0x1ffe8}, {16, 0xfff2},  {19, 0x7ffd4},
    {19, 0x7ffd5}, {19, 0x7ffd6}, {19, 0x7ffd7}, {19, 0x7ffd8}, {19, 0x7ffd9}, {19, 0x7ffda},
    {19, 0x7ffdb}, {19, 0x7ffdc}, {19, 0x7ffdd}, {19, 0x7ffde}, {19, 0x7ffdf}, {19, 0x7ffe0},
    {19, 0x7ffe1}, {19, 0x7ffe2}, {19, 0x7ffe3}, {19, 0x7ffe4}, {19, 0x7ffe5}, {19, 0x7ffe6},
    {19, 0x7ffe7}, {19, 0x7ffe8}, {19, 0x7ffe9}, {19, 0x7ffea}, {19, 0x7ffeb}, {19, 0x7ffec},
    {19, 0x7ffed}, {19, 0x7ffee}, {19, 0x7ffef}, {19, 0x7fff0}, {19, 0x7fff1}, {19, 0x7fff2},
    {19, 0x7fff3}, {19, 0x7fff4}, {19, 0x7fff5}, {19, 0x7fff6}, {19, 0x7fff7}, {19, 0x7fff8},
    {19, 0x7fff9}, {19, 0x7fffa}, {19, 0x7fffb}, {19, 0x7fffc}, {19, 0x7fffd}, {19, 0x7fffe},
    {19, 0x7ffff},
};
// f_huffman_env_1_5dB: values -60 to 60.
constexpr SbrCodeword k_f_huffman_env_1_5dB[121] = {
    {19, 0x7ffe7}, {19, 0x7ffe8}, {20, 0xfffd2}, {20, 0xfffd3}, {20, 0xfffd4}, {20, 0xfffd5},
    {20, 0xfffd6}, {20, 0xfffd7}, {20, 0xfffd8}, {19, 0x7ffda}, {20, 0xfffd9}, {20, 0xfffda},
    {20, 0xfffdb}, {20, 0xfffdc}, {19, 0x7ffdb}, {20, 0xfffdd}, {19, 0x7ffdc}, {19, 0x7ffdd},
    {20, 0xfffde}, {18, 0x3ffe4}, {20, 0xfffdf}, {20, 0xfffe0}, {20, 0xfffe1}, {19, 0x7ffde},
    {20, 0xfffe2}, {20, 0xfffe3}, {20, 0xfffe4}, {19, 0x7ffdf}, {20, 0xfffe5}, {19, 0x7ffe0},
    {18, 0x3ffe8}, {19, 0x7ffe1}, {18, 0x3ffe0}, {18, 0x3ffe9}, {17, 0x1ffef}, {18, 0x3ffe5},
    {17, 0x1ffec}, {17, 0x1ffed}, {17, 0x1ffee}, {16, 0xfff4},  {16, 0xfff3},  {16, 0xfff0},
    {15, 0x7ff7},  {15, 0x7ff6},  {14, 0x3ffa},  {13, 0x1ffa},  {13, 0x1ff9},  {12, 0xffa},
    {12, 0xff8},   {11, 0x7f9},   {10, 0x3fb},   {9, 0x1fc},    {9, 0x1fa},    {8, 0xfb},
    {7, 0x7c},     {6, 0x3c},     {5, 0x1c},     {4, 0xc},      {3, 0x5},      {2, 0x1},
    {2, 0x0},      {3, 0x4},      {4, 0xd},      {5, 0x1d},     {6, 0x3d},     {8, 0xfa},
    {8, 0xfc},     {9, 0x1fb},    {10, 0x3fa},   {11, 0x7f8},   {11, 0x7fa},   {11, 0x7fb},
    {12, 0xff9},   {12, 0xffb},   {13, 0x1ff8},  {13, 0x1ffb},  {14, 0x3ff8},  {14, 0x3ff9},
    {16, 0xfff1},  {16, 0xfff2},  {17, 0x1ffea}, {17, 0x1ffeb}, {18, 0x3ffe1}, {18, 0x3ffe2},
    {18, 0x3ffea}, {18, 0x3ffe3}, {18, 0x3ffe6}, {18, 0x3ffe7}, {18, 0x3ffeb}, {20, 0xfffe6},
    {19, 0x7ffe2}, {20, 0xfffe7}, {20, 0xfffe8}, {20, 0xfffe9}, {20, 0xfffea}, {20, 0xfffeb},
    {20, 0xfffec}, {19, 0x7ffe3}, {20, 0xfffed}, {20, 0xfffee}, {20, 0xfffef}, {20, 0xffff0},
    {19, 0x7ffe4}, {20, 0xffff1}, {18, 0x3ffec}, {20, 0xffff2}, {20, 0xffff3}, {19, 0x7ffe5},
    {19, 0x7ffe6}, {20, 0xffff4}, {20, 0xffff5}, {20, 0xffff6}, {20, 0xffff7}, {20, 0xffff8},
    {20, 0xffff9}, {20, 0xffffa}, {20, 0xffffb}, {20, 0xffffc}, {20, 0xffffd}, {20, 0xffffe},
    {20, 0xfffff},
};
// t_huffman_env_bal_1_5dB: values -24 to 24.
constexpr SbrCodeword k_t_huffman_env_bal_1_5dB[49] = {
    {16, 0xffe4},  {16, 0xffe5},  {16, 0xffe6},  {16, 0xffe7},  {16, 0xffe8},  {16, 0xffe9},
    {16, 0xffea},  {16, 0xffeb},  {16, 0xffec},  {16, 0xffed},  {16, 0xffee},  {16, 0xffef},
    {16, 0xfff0},  {16, 0xfff1},  {16, 0xfff2},  {16, 0xfff3},  {16, 0xfff4},  {16, 0xffe2},
    {12, 0xffc},   {11, 0x7fc},   {9, 0x1fe},    {7, 0x7e},     {5, 0x1e},     {3, 0x6},
    {1, 0x0},      {2, 0x2},      {4, 0xe},      {6, 0x3e},     {8, 0xfe},     {11, 0x7fd},
    {12, 0xffd},   {15, 0x7ff0},  {16, 0xffe3},  {16, 0xfff5},  {16, 0xfff6},  {16, 0xfff7},
    {16, 0xfff8},  {16, 0xfff9},  {16, 0xfffa},  {17, 0x1fff6}, {17, 0x1fff7}, {17, 0x1fff8},
    {17, 0x1fff9}, {17, 0x1fffa}, {17, 0x1fffb}, {17, 0x1fffc}, {17, 0x1fffd}, {17, 0x1fffe},
    {17, 0x1ffff},
};
// f_huffman_env_bal_1_5dB: values -24 to 24.
constexpr SbrCodeword k_f_huffman_env_bal_1_5dB[49] = {
    {18, 0x3ffe2}, {18, 0x3ffe3}, {18, 0x3ffe4}, {18, 0x3ffe5}, {18, 0x3ffe6}, {18, 0x3ffe7},
    {18, 0x3ffe8}, {18, 0x3ffe9}, {18, 0x3ffea}, {18, 0x3ffeb}, {18, 0x3ffec}, {18, 0x3ffed},
    {18, 0x3ffee}, {18, 0x3ffef}, {18, 0x3fff0}, {16, 0xfff7},  {17, 0x1fff0}, {14, 0x3ffc},
    {11, 0x7fe},   {11, 0x7fc},   {8, 0xfe},     {7, 0x7e},     {4, 0xe},      {2, 0x2},
    {1, 0x0},      {3, 0x6},      {5, 0x1e},     {6, 0x3e},     {9, 0x1fe},    {11, 0x7fd},
    {12, 0xffe},   {15, 0x7ffa},  {16, 0xfff6},  {18, 0x3fff1}, {18, 0x3fff2}, {18, 0x3fff3},
    {18, 0x3fff4}, {18, 0x3fff5}, {18, 0x3fff6}, {18, 0x3fff7}, {18, 0x3fff8}, {18, 0x3fff9},
    {18, 0x3fffa}, {18, 0x3fffb}, {18, 0x3fffc}, {18, 0x3fffd}, {18, 0x3fffe}, {19, 0x7fffe},
    {19, 0x7ffff},
};
// t_huffman_env_3_0dB: values -31 to 31.
constexpr SbrCodeword k_t_huffman_env_3_0dB[63] = {
    {18, 0x3ffed}, {18, 0x3ffee}, {19, 0x7ffde}, {19, 0x7ffdf}, {19, 0x7ffe0}, {19, 0x7ffe1},
    {19, 0x7ffe2}, {19, 0x7ffe3}, {19, 0x7ffe4}, {19, 0x7ffe5}, {19, 0x7ffe6}, {19, 0x7ffe7},
    {19, 0x7ffe8}, {19, 0x7ffe9}, {19, 0x7ffea}, {19, 0x7ffeb}, {19, 0x7ffec}, {17, 0x1fff4},
    {16, 0xfff7},  {16, 0xfff9},  {16, 0xfff8},  {14, 0x3ffb},  {14, 0x3ffa},  {14, 0x3ff8},
    {13, 0x1ffa},  {12, 0xffc},   {11, 0x7fc},   {8, 0xfe},     {6, 0x3e},     {4, 0xe},
    {2, 0x2},      {1, 0x0},      {3, 0x6},      {5, 0x1e},     {7, 0x7e},     {9, 0x1fe},
    {11, 0x7fd},   {13, 0x1ffb},  {14, 0x3ff9},  {14, 0x3ffc},  {15, 0x7ffa},  {16, 0xfff6},
    {17, 0x1fff5}, {18, 0x3ffec}, {19, 0x7ffed}, {19, 0x7ffee}, {19, 0x7ffef}, {19, 0x7fff0},
    {19, 0x7fff1}, {19, 0x7fff2}, {19, 0x7fff3}, {19, 0x7fff4}, {19, 0x7fff5}, {19, 0x7fff6},
    {19, 0x7fff7}, {19, 0x7fff8}, {19, 0x7fff9}, {19, 0x7fffa}, {19, 0x7fffb}, {19, 0x7fffc},
    {19, 0x7fffd}, {19, 0x7fffe}, {19, 0x7ffff},
};
// f_huffman_env_3_0dB: values -31 to 31.
constexpr SbrCodeword k_f_huffman_env_3_0dB[63] = {
    {20, 0xffff0}, {20, 0xffff1}, {20, 0xffff2}, {20, 0xffff3}, {20, 0xffff4}, {20, 0xffff5},
    {20, 0xffff6}, {18, 0x3fff3}, {19, 0x7fff5}, {19, 0x7ffee}, {19, 0x7ffef}, {19, 0x7fff6},
    {18, 0x3fff4}, {18, 0x3fff2}, {20, 0xffff7}, {19, 0x7fff0}, {17, 0x1fff5}, {18, 0x3fff0},
    {17, 0x1fff4}, {16, 0xfff7},  {16, 0xfff6},  {15, 0x7ff8},  {14, 0x3ffb},  {12, 0xffd},
    {11, 0x7fd},   {10, 0x3fd},   {9, 0x1fd},    {8, 0xfd},     {6, 0x3e},     {4, 0xe},
    {2, 0x2},      {1, 0x0},      {3, 0x6},      {5, 0x1e},     {8, 0xfc},     {9, 0x1fc},
    {10, 0x3fc},   {11, 0x7fc},   {12, 0xffc},   {13, 0x1ffc},  {14, 0x3ffa},  {15, 0x7ff9},
    {15, 0x7ffa},  {16, 0xfff8},  {16, 0xfff9},  {17, 0x1fff6}, {17, 0x1fff7}, {18, 0x3fff5},
    {18, 0x3fff6}, {18, 0x3fff1}, {20, 0xffff8}, {19, 0x7fff1}, {19, 0x7fff2}, {19, 0x7fff3},
    {20, 0xffff9}, {19, 0x7fff7}, {19, 0x7fff4}, {20, 0xffffa}, {20, 0xffffb}, {20, 0xffffc},
    {20, 0xffffd}, {20, 0xffffe}, {20, 0xfffff},
};
// t_huffman_env_bal_3_0dB: values -12 to 12.
constexpr SbrCodeword k_t_huffman_env_bal_3_0dB[25] = {
    {13, 0x1ff2}, {13, 0x1ff3}, {13, 0x1ff4}, {13, 0x1ff5}, {13, 0x1ff6},
    {13, 0x1ff7}, {13, 0x1ff8}, {12, 0xff8},  {8, 0xfe},    {7, 0x7e},
    {4, 0xe},     {3, 0x6},     {1, 0x0},     {2, 0x2},     {5, 0x1e},
    {6, 0x3e},    {9, 0x1fe},   {13, 0x1ff9}, {13, 0x1ffa}, {13, 0x1ffb},
    {13, 0x1ffc}, {13, 0x1ffd}, {13, 0x1ffe}, {14, 0x3ffe}, {14, 0x3fff},
};
// f_huffman_env_bal_3_0dB: values -12 to 12.
constexpr SbrCodeword k_f_huffman_env_bal_3_0dB[25] = {
    {13, 0x1ff7}, {13, 0x1ff8}, {13, 0x1ff9}, {13, 0x1ffa}, {13, 0x1ffb},
    {14, 0x3ff8}, {14, 0x3ff9}, {11, 0x7fc},  {8, 0xfe},    {7, 0x7e},
    {4, 0xe},     {2, 0x2},     {1, 0x0},     {3, 0x6},     {5, 0x1e},
    {6, 0x3e},    {9, 0x1fe},   {12, 0xffa},  {13, 0x1ff6}, {14, 0x3ffa},
    {14, 0x3ffb}, {14, 0x3ffc}, {14, 0x3ffd}, {14, 0x3ffe}, {14, 0x3fff},
};
// t_huffman_noise_3_0dB: values -31 to 31.
constexpr SbrCodeword k_t_huffman_noise_3_0dB[63] = {
    {13, 0x1fce}, {13, 0x1fcf}, {13, 0x1fd0}, {13, 0x1fd1}, {13, 0x1fd2}, {13, 0x1fd3},
    {13, 0x1fd4}, {13, 0x1fd5}, {13, 0x1fd6}, {13, 0x1fd7}, {13, 0x1fd8}, {13, 0x1fd9},
    {13, 0x1fda}, {13, 0x1fdb}, {13, 0x1fdc}, {13, 0x1fdd}, {13, 0x1fde}, {13, 0x1fdf},
    {13, 0x1fe0}, {13, 0x1fe1}, {13, 0x1fe2}, {13, 0x1fe3}, {13, 0x1fe4}, {13, 0x1fe5},
    {13, 0x1fe6}, {13, 0x1fe7}, {11, 0x7f2},  {8, 0xfd},    {6, 0x3e},    {4, 0xe},
    {3, 0x6},     {1, 0x0},     {2, 0x2},     {5, 0x1e},    {8, 0xfc},    {10, 0x3f8},
    {13, 0x1fcc}, {13, 0x1fe8}, {13, 0x1fe9}, {13, 0x1fea}, {13, 0x1feb}, {13, 0x1fec},
    {13, 0x1fcd}, {13, 0x1fed}, {13, 0x1fee}, {13, 0x1fef}, {13, 0x1ff0}, {13, 0x1ff1},
    {13, 0x1ff2}, {13, 0x1ff3}, {13, 0x1ff4}, {13, 0x1ff5}, {13, 0x1ff6}, {13, 0x1ff7},
    {13, 0x1ff8}, {13, 0x1ff9}, {13, 0x1ffa}, {13, 0x1ffb}, {13, 0x1ffc}, {13, 0x1ffd},
    {13, 0x1ffe}, {14, 0x3ffe}, {14, 0x3fff},
};
// t_huffman_noise_bal_3_0dB: values -12 to 12.
constexpr SbrCodeword k_t_huffman_noise_bal_3_0dB[25] = {
    {8, 0xec}, {8, 0xed}, {8, 0xee}, {8, 0xef}, {8, 0xf0}, {8, 0xf1}, {8, 0xf2},
    {8, 0xf3}, {8, 0xf4}, {8, 0xf5}, {5, 0x1c}, {2, 0x2},  {1, 0x0},  {3, 0x6},
    {6, 0x3a}, {8, 0xf6}, {8, 0xf7}, {8, 0xf8}, {8, 0xf9}, {8, 0xfa}, {8, 0xfb},
    {8, 0xfc}, {8, 0xfd}, {8, 0xfe}, {8, 0xff},
};

// The parametric-stereo codebooks of ISO/IEC 14496-3, subclause 8.6.4 (IID in normal and fine
// quantisation, ICC; frequency- and time-differential).
// iid_df: values -14 to 14.
constexpr SbrCodeword k_ps_iid_df[29] = {
    {17, 0x1fffb}, {17, 0x1fffc}, {17, 0x1fffd}, {17, 0x1fffa}, {16, 0xfffc},  {15, 0x7ffc},
    {13, 0x1ffd},  {10, 0x3fe},   {9, 0x1fe},    {7, 0x7e},     {6, 0x3c},     {5, 0x1d},
    {4, 0xd},      {3, 0x5},      {1, 0x0},      {3, 0x4},      {4, 0xc},      {5, 0x1c},
    {6, 0x3d},     {6, 0x3e},     {8, 0xfe},     {11, 0x7fe},   {13, 0x1ffc},  {14, 0x3ffc},
    {14, 0x3ffd},  {15, 0x7ffd},  {17, 0x1fffe}, {18, 0x3fffe}, {18, 0x3ffff},
};
// iid_dt: values -14 to 14.
constexpr SbrCodeword k_ps_iid_dt[29] = {
    {19, 0x7fff9}, {19, 0x7fffa}, {19, 0x7fffb}, {20, 0xffff8}, {20, 0xffff9}, {20, 0xffffa},
    {17, 0x1fffd}, {15, 0x7ffe},  {12, 0xffe},   {10, 0x3fe},   {8, 0xfe},     {6, 0x3e},
    {4, 0xe},      {2, 0x2},      {1, 0x0},      {3, 0x6},      {5, 0x1e},     {7, 0x7e},
    {9, 0x1fe},    {11, 0x7fe},   {13, 0x1ffe},  {14, 0x3ffe},  {17, 0x1fffc}, {19, 0x7fff8},
    {20, 0xffffb}, {20, 0xffffc}, {20, 0xffffd}, {20, 0xffffe}, {20, 0xfffff},
};
// iid_df_fine: values -30 to 30.
constexpr SbrCodeword k_ps_iid_df_fine[61] = {
    {18, 0x1feb4}, {18, 0x1feb5}, {18, 0x1fd76}, {18, 0x1fd77}, {18, 0x1fd74}, {18, 0x1fd75},
    {18, 0x1fe8a}, {18, 0x1fe8b}, {18, 0x1fe88}, {17, 0xfe80},  {18, 0x1feb6}, {17, 0xfe82},
    {17, 0xfeb8},  {16, 0x7f42},  {16, 0x7fae},  {15, 0x3faf},  {14, 0x1fd1},  {14, 0x1fe9},
    {13, 0xfe9},   {12, 0x7ea},   {12, 0x7fb},   {11, 0x3fb},   {10, 0x1fb},   {10, 0x1ff},
    {8, 0x7c},     {7, 0x3c},     {6, 0x1c},     {5, 0xc},      {4, 0x0},      {3, 0x1},
    {1, 0x1},      {3, 0x2},      {4, 0x1},      {5, 0xd},      {6, 0x1d},     {7, 0x3d},
    {8, 0x7d},     {9, 0xfc},     {10, 0x1fc},   {11, 0x3fc},   {11, 0x3f4},   {12, 0x7eb},
    {13, 0xfea},   {14, 0x1fea},  {14, 0x1fd6},  {15, 0x3fd0},  {16, 0x7faf},  {16, 0x7f43},
    {17, 0xfeb9},  {17, 0xfe83},  {18, 0x1feb7}, {17, 0xfe81},  {18, 0x1fe89}, {18, 0x1fe8e},
    {18, 0x1fe8f}, {18, 0x1fe8c}, {18, 0x1fe8d}, {18, 0x1feb2}, {18, 0x1feb3}, {18, 0x1feb0},
    {18, 0x1feb1},
};
// iid_dt_fine: values -30 to 30.
constexpr SbrCodeword k_ps_iid_dt_fine[61] = {
    {16, 0x4ed4}, {16, 0x4ed5}, {16, 0x4ece}, {16, 0x4ecf}, {16, 0x4ecc}, {16, 0x4ed6},
    {16, 0x4ed8}, {16, 0x4f46}, {16, 0x4f60}, {15, 0x2718}, {15, 0x2719}, {15, 0x2764},
    {15, 0x2765}, {15, 0x276d}, {15, 0x27b1}, {14, 0x13b7}, {14, 0x13d6}, {13, 0x9c7},
    {13, 0x9e9},  {13, 0x9ed},  {12, 0x4ee},  {12, 0x4f7},  {11, 0x278},  {10, 0x139},
    {9, 0x9a},    {9, 0x9f},    {7, 0x20},    {6, 0x11},    {5, 0xa},     {3, 0x3},
    {1, 0x1},     {2, 0x0},     {5, 0xb},     {6, 0x12},    {7, 0x21},    {8, 0x4c},
    {9, 0x9b},    {10, 0x13a},  {11, 0x279},  {11, 0x270},  {12, 0x4ef},  {12, 0x4e2},
    {13, 0x9ea},  {13, 0x9d8},  {14, 0x13d7}, {14, 0x13d0}, {15, 0x27b2}, {15, 0x27a2},
    {15, 0x271a}, {15, 0x271b}, {16, 0x4f66}, {16, 0x4f67}, {16, 0x4f61}, {16, 0x4f47},
    {16, 0x4ed9}, {16, 0x4ed7}, {16, 0x4ecd}, {16, 0x4ed2}, {16, 0x4ed3}, {16, 0x4ed0},
    {16, 0x4ed1},
};
// icc_df: values -7 to 7.
constexpr SbrCodeword k_ps_icc_df[15] = {
    {14, 0x3fff}, {14, 0x3ffe}, {12, 0xffe}, {10, 0x3fe}, {7, 0x7e},
    {5, 0x1e},    {3, 0x6},     {1, 0x0},    {2, 0x2},    {4, 0xe},
    {6, 0x3e},    {8, 0xfe},    {9, 0x1fe},  {11, 0x7fe}, {13, 0x1ffe},
};
// icc_dt: values -7 to 7.
constexpr SbrCodeword k_ps_icc_dt[15] = {
    {14, 0x3ffe}, {13, 0x1ffe}, {11, 0x7fe}, {9, 0x1fe},  {7, 0x7e},
    {5, 0x1e},    {3, 0x6},     {1, 0x0},    {2, 0x2},    {4, 0xe},
    {6, 0x3e},    {8, 0xfe},    {10, 0x3fe}, {12, 0xffe}, {14, 0x3fff},
};

struct Book {
  const SbrCodeword* codes;
  int count;
  int lav;
};

constexpr Book kBooks[] = {
    {k_t_huffman_env_1_5dB, 121, 60},
    {k_f_huffman_env_1_5dB, 121, 60},
    {k_t_huffman_env_bal_1_5dB, 49, 24},
    {k_f_huffman_env_bal_1_5dB, 49, 24},
    {k_t_huffman_env_3_0dB, 63, 31},
    {k_f_huffman_env_3_0dB, 63, 31},
    {k_t_huffman_env_bal_3_0dB, 25, 12},
    {k_f_huffman_env_bal_3_0dB, 25, 12},
    {k_t_huffman_noise_3_0dB, 63, 31},
    {k_t_huffman_noise_bal_3_0dB, 25, 12},
    {k_ps_iid_df, 29, 14},
    {k_ps_iid_dt, 29, 14},
    {k_ps_iid_df_fine, 61, 30},
    {k_ps_iid_dt_fine, 61, 30},
    {k_ps_icc_df, 15, 7},
    {k_ps_icc_dt, 15, 7},
};

constexpr int kMaxEntries = 2 * 120;

constexpr int buildTree(const SbrCodeword* codes, int count, int lav, std::int8_t* tree,
                        int capacity) {
  // Node 0 is the root; entries start as 0 ("unset": node 0 is never a child).
  for (int i = 0; i < capacity; ++i) tree[i] = 0;
  int nodes = 1;
  for (int v = 0; v < count; ++v) {
    const int length = codes[v].length;
    if (length < 1 || length > 32) return -1;
    int node = 0;
    for (int b = length - 1; b >= 0; --b) {
      const int bit = static_cast<int>((codes[v].code >> b) & 1);
      const int slot = 2 * node + bit;
      if (slot >= capacity) return -1;
      if (b == 0) {
        if (tree[slot] != 0) return -1;
        tree[slot] = static_cast<std::int8_t>(v - lav - 64);
      } else {
        if (tree[slot] < 0) return -1;
        if (tree[slot] == 0) {
          if (2 * nodes + 1 >= capacity || nodes > 127) return -1;
          tree[slot] = static_cast<std::int8_t>(nodes++);
        }
        node = tree[slot];
      }
    }
  }
  // Complete: every entry of every node is set.
  for (int i = 0; i < 2 * nodes; ++i)
    if (tree[i] == 0) return -1;
  return 2 * nodes;
}

struct Trees {
  std::int8_t t[static_cast<int>(SbrBook::kCount)][kMaxEntries];
};

constexpr Trees makeTrees() {
  Trees trees{};
  for (int b = 0; b < static_cast<int>(SbrBook::kCount); ++b)
    buildTree(kBooks[b].codes, kBooks[b].count, kBooks[b].lav, trees.t[b], kMaxEntries);
  return trees;
}

constexpr Trees kTrees = makeTrees();

}  // namespace

const SbrCodeword* sbrBookCodewords(SbrBook book, int* count, int* lav) {
  const Book& b = kBooks[static_cast<int>(book)];
  *count = b.count;
  *lav = b.lav;
  return b.codes;
}

const std::int8_t* sbrBookTree(SbrBook book) { return kTrees.t[static_cast<int>(book)]; }

int sbrBuildTree(const SbrCodeword* codes, int count, int lav, std::int8_t* tree, int capacity) {
  return buildTree(codes, count, lav, tree, capacity);
}

int sbr_huffman_decode(const std::int8_t* tree, SbrBitReader* reader) {
  int index = 0;
  // A tree has at most 128 nodes, so a walk ends within 128 bits even on damaged input.
  for (int step = 0; step < 128; ++step) {
    const int entry = tree[2 * index + static_cast<int>(sbr_getbits(reader, 1))];
    if (entry < 0) return entry + 64;
    index = entry;
  }
  return 0;
}

}  // namespace sentrava::aac
