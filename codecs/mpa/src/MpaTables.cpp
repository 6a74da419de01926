#include "MpaTables.h"

namespace sentrava::mpa {

namespace {

// Quantisation class indices, in the order of kMpaQuantClasses.
enum : uint8_t {
  q3,
  q5,
  q7,
  q9,
  q15,
  q31,
  q63,
  q127,
  q255,
  q511,
  q1023,
  q2047,
  q4095,
  q8191,
  q16383,
  q32767,
  q65535
};

// One allocation table from the rows of its subbands: subbands [first, next first) share a row
// (nbal and the classes of allocation indices 1 to 2^nbal - 1).
struct Row {
  int32_t firstSubband;
  int32_t nbal;
  uint8_t quant[15];
};

template <int N>
constexpr MpaAllocTable makeTable(int32_t sblimit, const Row (&rows)[N]) {
  MpaAllocTable t{};
  t.sblimit = sblimit;
  for (int r = 0; r < N; ++r) {
    int32_t end = r + 1 < N ? rows[r + 1].firstSubband : sblimit;
    if (end > sblimit) end = sblimit;
    for (int32_t sb = rows[r].firstSubband; sb < end; ++sb) {
      t.nbal[sb] = uint8_t(rows[r].nbal);
      t.quant[sb][0] = uint8_t(rows[r].nbal);
      for (int k = 1; k < (1 << rows[r].nbal); ++k) t.quant[sb][k] = rows[r].quant[k - 1];
    }
  }
  return t;
}

// The rows of the MPEG-1 tables 3-B.2a and 3-B.2b.
constexpr Row kRowLow = {
    0,
    4,
    {q3, q7, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q16383, q32767, q65535}};
constexpr Row kRowMid = {
    3, 4, {q3, q5, q7, q9, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q65535}};
constexpr Row kRowHigh = {11, 3, {q3, q5, q7, q9, q15, q31, q65535}};
constexpr Row kRowTop = {23, 2, {q3, q5, q65535}};
// The rows of the low-bitrate tables 3-B.2c and 3-B.2d.
constexpr Row kRowNarrowLow = {
    0,
    4,
    {q3, q5, q9, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q16383, q32767}};
constexpr Row kRowNarrowHigh = {2, 3, {q3, q5, q9, q15, q31, q63, q127}};

}  // namespace

// ISO/IEC 11172-3 Table 3-B.2a: sblimit 27.
constexpr Row kRowsA[] = {kRowLow, kRowMid, kRowHigh, kRowTop};
const MpaAllocTable kMpaAllocTableA = makeTable(27, kRowsA);
// Table 3-B.2b: the rows of 3-B.2a up to sblimit 30.
const MpaAllocTable kMpaAllocTableB = makeTable(30, kRowsA);
// Tables 3-B.2c (sblimit 8) and 3-B.2d (sblimit 12).
constexpr Row kRowsNarrow[] = {kRowNarrowLow, kRowNarrowHigh};
const MpaAllocTable kMpaAllocTableC = makeTable(8, kRowsNarrow);
const MpaAllocTable kMpaAllocTableD = makeTable(12, kRowsNarrow);
// ISO/IEC 13818-3 Table B.1: sblimit 30.
constexpr Row kRowsLsf[] = {
    {0, 4, {q3, q5, q7, q9, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q16383}},
    {4, 3, {q3, q5, q9, q15, q31, q63, q127}},
    {11, 2, {q3, q5, q9}}};
const MpaAllocTable kMpaAllocTableLsf = makeTable(30, kRowsLsf);

namespace {

// ISO/IEC 11172-3 Table 3-B.3, D[0] to D[256], as multiples of 2^-16 (the table's nine-digit
// decimals are these multiples rounded). The rest follows by the table's symmetry:
// D[512 - i] = -D[i], except at multiples of 64, where D[512 - i] = D[i].
constexpr int32_t kWindowHalf[257] = {
    0,      -1,     -1,     -1,     -1,     -1,     -1,     -2,     -2,     -2,     -2,     -3,
    -3,     -4,     -4,     -5,     -5,     -6,     -7,     -7,     -8,     -9,     -10,    -11,
    -13,    -14,    -16,    -17,    -19,    -21,    -24,    -26,    -29,    -31,    -35,    -38,
    -41,    -45,    -49,    -53,    -58,    -63,    -68,    -73,    -79,    -85,    -91,    -97,
    -104,   -111,   -117,   -125,   -132,   -139,   -147,   -154,   -161,   -169,   -176,   -183,
    -190,   -196,   -202,   -208,   213,    218,    222,    225,    227,    228,    228,    227,
    224,    221,    215,    208,    200,    189,    177,    163,    146,    127,    106,    83,
    57,     29,     -2,     -36,    -72,    -111,   -153,   -197,   -244,   -294,   -347,   -401,
    -459,   -519,   -581,   -645,   -711,   -779,   -848,   -919,   -991,   -1064,  -1137,  -1210,
    -1283,  -1356,  -1428,  -1498,  -1567,  -1634,  -1698,  -1759,  -1817,  -1870,  -1919,  -1962,
    -2001,  -2032,  -2057,  -2075,  -2085,  -2087,  -2080,  -2063,  2037,   2000,   1952,   1893,
    1822,   1739,   1644,   1535,   1414,   1280,   1131,   970,    794,    605,    402,    185,
    -45,    -288,   -545,   -814,   -1095,  -1388,  -1692,  -2006,  -2330,  -2663,  -3004,  -3351,
    -3705,  -4063,  -4425,  -4788,  -5153,  -5517,  -5879,  -6237,  -6589,  -6935,  -7271,  -7597,
    -7910,  -8209,  -8491,  -8755,  -8998,  -9219,  -9416,  -9585,  -9727,  -9838,  -9916,  -9959,
    -9966,  -9935,  -9863,  -9750,  -9592,  -9389,  -9139,  -8840,  -8492,  -8092,  -7640,  -7134,
    6574,   5959,   5288,   4561,   3776,   2935,   2037,   1082,   70,     -998,   -2122,  -3300,
    -4533,  -5818,  -7154,  -8540,  -9975,  -11455, -12980, -14548, -16155, -17799, -19478, -21189,
    -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640, -37489, -39336, -41176, -43006,
    -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838, -61289, -62684,
    -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908,
    -74313, -74630, -74856, -74992, 75038,
};

constexpr std::array<double, 512> makeWindow() {
  std::array<double, 512> d{};
  for (int i = 0; i <= 256; ++i) {
    const double v = kWindowHalf[i] / 65536.0;
    d[i] = v;
    if (i > 0) d[512 - i] = (i & 63) ? -v : v;
  }
  return d;
}

}  // namespace

const std::array<double, 512> kMpaSynthesisWindow = makeWindow();

}  // namespace sentrava::mpa
