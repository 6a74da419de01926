#include "AacTables.h"

#include <array>

namespace sentrava::aac {
namespace {

constexpr int kSampleRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                  24000, 22050, 16000, 12000, 11025, 8000};

// Nearest-rate thresholds of ISO/IEC 14496-3: a rate at or above threshold i maps to index i.
constexpr int kRateThresholds[11] = {92017, 75132, 55426, 46009, 37566, 27713,
                                     23004, 18783, 13856, 11502, 9391};

// swb_offset_long_window of ISO/IEC 14496-3 (Tables 4.129 onwards), by base rate.
constexpr std::uint16_t kLong96[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,
                                     44,  48,  52,  56,  64,  72,  80,  88,  96,  108, 120,
                                     132, 144, 156, 172, 188, 212, 240, 276, 320, 384, 448,
                                     512, 576, 640, 704, 768, 832, 896, 960, 1024};
constexpr std::uint16_t kLong64[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,
                                     48,  52,  56,  64,  72,  80,  88,  100, 112, 124, 140, 156,
                                     172, 192, 216, 240, 268, 304, 344, 384, 424, 464, 504, 544,
                                     584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 984, 1024};
constexpr std::uint16_t kLong48[] = {
    0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
    96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
    480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
constexpr std::uint16_t kLong32[] = {
    0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,  96,
    108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448, 480, 512,
    544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 960, 992, 1024};
constexpr std::uint16_t kLong24[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,
                                     52,  60,  68,  76,  84,  92,  100, 108, 116, 124, 136, 148,
                                     160, 172, 188, 204, 220, 240, 260, 284, 308, 336, 364, 396,
                                     432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024};
constexpr std::uint16_t kLong16[] = {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,
                                     88,  100, 112, 124, 136, 148, 160, 172, 184, 196, 212,
                                     228, 244, 260, 280, 300, 320, 344, 368, 396, 424, 456,
                                     492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024};
constexpr std::uint16_t kLong8[] = {0,   12,  24,  36,  48,  60,  72,  84,  96,  108, 120,
                                    132, 144, 156, 172, 188, 204, 220, 236, 252, 268, 288,
                                    308, 328, 348, 372, 396, 420, 448, 476, 508, 544, 580,
                                    620, 664, 712, 764, 820, 880, 944, 1024};
// swb_offset_short_window of ISO/IEC 14496-3, by base rate.
constexpr std::uint16_t kShort96[] = {0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128};
constexpr std::uint16_t kShort48[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
constexpr std::uint16_t kShort24[] = {0,  4,  8,  12, 16, 20, 24,  28,
                                      36, 44, 52, 64, 76, 92, 108, 128};
constexpr std::uint16_t kShort16[] = {0,  4,  8,  12, 16, 20, 24,  28,
                                      32, 40, 48, 60, 72, 88, 108, 128};
constexpr std::uint16_t kShort8[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128};

template <std::size_t N>
struct Widths {
  std::array<std::uint8_t, N - 1> w{};
  constexpr explicit Widths(const std::uint16_t (&o)[N]) {
    for (std::size_t i = 0; i + 1 < N; ++i) w[i] = static_cast<std::uint8_t>(o[i + 1] - o[i]);
  }
};

constexpr Widths wLong96(kLong96);
constexpr Widths wLong64(kLong64);
constexpr Widths wLong48(kLong48);
constexpr Widths wLong32(kLong32);
constexpr Widths wLong24(kLong24);
constexpr Widths wLong16(kLong16);
constexpr Widths wLong8(kLong8);
constexpr Widths wShort96(kShort96);
constexpr Widths wShort48(kShort48);
constexpr Widths wShort24(kShort24);
constexpr Widths wShort16(kShort16);
constexpr Widths wShort8(kShort8);

template <std::size_t N, std::size_t M>
constexpr BandTable table(const std::uint16_t (&o)[N], const Widths<M>& w) {
  return BandTable{static_cast<int>(N - 1), o, w.w.data()};
}

const BandTable kLongTables[7] = {table(kLong96, wLong96), table(kLong64, wLong64),
                                  table(kLong48, wLong48), table(kLong32, wLong32),
                                  table(kLong24, wLong24), table(kLong16, wLong16),
                                  table(kLong8, wLong8)};
const BandTable kShortTables[5] = {table(kShort96, wShort96), table(kShort48, wShort48),
                                   table(kShort24, wShort24), table(kShort16, wShort16),
                                   table(kShort8, wShort8)};
// Which base table serves each sampling-frequency index.
constexpr int kLongOf[12] = {0, 0, 1, 2, 2, 3, 4, 4, 5, 5, 5, 6};
constexpr int kShortOf[12] = {0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 3, 4};

// TNS_MAX_BANDS of ISO/IEC 13818-7, by sampling-frequency index.
constexpr int kTnsLong[12] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
constexpr int kTnsShort[12] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};
constexpr int kTnsLongSsr[12] = {28, 28, 27, 26, 26, 26, 29, 29, 23, 23, 23, 19};
constexpr int kTnsShortSsr[12] = {7, 7, 7, 6, 6, 6, 7, 7, 8, 8, 8, 7};
// PRED_SFB_MAX of ISO/IEC 13818-7, by sampling-frequency index.
constexpr int kPredSfbMax[12] = {33, 33, 38, 40, 40, 40, 41, 41, 37, 37, 37, 34};

int clampIndex(int sfIndex) { return sfIndex < 0 ? 0 : sfIndex > 11 ? 11 : sfIndex; }

}  // namespace

int sampleRateOfIndex(int index) { return index >= 0 && index < 12 ? kSampleRates[index] : 0; }

int sampleRateIndexOf(int rate) {
  for (int i = 0; i < 11; ++i) {
    if (rate >= kRateThresholds[i]) return i;
  }
  return 11;
}

const BandTable& longBands(int sfIndex) { return kLongTables[kLongOf[clampIndex(sfIndex)]]; }
const BandTable& shortBands(int sfIndex) { return kShortTables[kShortOf[clampIndex(sfIndex)]]; }

int tnsMaxBands(int sfIndex, bool shortWindow, bool ssr) {
  int i = clampIndex(sfIndex);
  if (ssr) return shortWindow ? kTnsShortSsr[i] : kTnsLongSsr[i];
  return shortWindow ? kTnsShort[i] : kTnsLong[i];
}

int predictionMaxBands(int sfIndex) { return kPredSfbMax[clampIndex(sfIndex)]; }

}  // namespace sentrava::aac
