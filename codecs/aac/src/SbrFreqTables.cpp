#include "SbrFreqTables.h"

#include <algorithm>
#include <cstdlib>

#include "SbrConstMath.h"
#include "host/TspOs.h"

namespace sentrava::aac {
namespace {

// k0 = startMin + the offset of bs_start_freq (ISO/IEC 14496-3, 4.6.18.3.2.1), per SBR rate:
// startMin is 24, 17, 16, 16, 12, 11 for 16000, 22050, 24000, 32000, 44100, 48000 Hz; the
// offsets come from the standard's row for that rate (44100 and 48000 Hz share one).
constexpr std::uint8_t kStartBand[6][16] = {
    {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
    {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 28, 30},
    {11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 27, 29, 32},
    {10, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 27, 29, 32},
    {8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 23, 25, 28, 32},
    {7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24, 27, 31},
};
constexpr std::uint8_t kStopMin[6] = {48, 35, 32, 32, 23, 21};
constexpr std::uint8_t kGoalSb[6] = {64, 64, 64, 64, 46, 43};
constexpr int kRates[6] = {16000, 22050, 24000, 32000, 44100, 48000};

struct Log2Table {
  float v[65];
};
constexpr Log2Table makeLog2() {
  Log2Table t{};
  for (int n = 2; n <= 64; ++n) t.v[n] = static_cast<float>(constmath::log2(n));
  return t;
}
constexpr Log2Table kLog2 = makeLog2();

// Round to nearest as truncation of x + 0.5 (x is never negative here).
int nint(float x) { return static_cast<int>(x + 0.5f); }

// Shell sort, gaps 1, 4, 13, 40 ...
void shellSort(int* v, int n) {
  int gap = 1;
  while (gap < n / 3) gap = 3 * gap + 1;
  for (; gap > 0; gap /= 3) {
    for (int i = gap; i < n; ++i) {
      const int x = v[i];
      int j = i;
      for (; j >= gap && v[j - gap] > x; j -= gap) v[j] = v[j - gap];
      v[j] = x;
    }
  }
}
void sortBytes(std::uint8_t* v, int n) { std::sort(v, v + n); }

// Widths of n geometric bands from a to b, sorted ascending.
void geometricWidths(int a, int b, int n, int* widths) {
  const float d = TspOs::powf(static_cast<float>(b) * (1.0f / static_cast<float>(a)),
                              1.0f / static_cast<float>(n));
  float p = static_cast<float>(a);
  int previous = a;
  for (int k = 0; k < n; ++k) {
    p *= d;
    const int border = nint(p);
    widths[k] = border - previous;
    previous = border;
  }
  shellSort(widths, n);
}

void cumulate(int start, const int* widths, int n, std::uint8_t* borders) {
  borders[0] = static_cast<std::uint8_t>(start);
  for (int k = 0; k < n; ++k) borders[k + 1] = static_cast<std::uint8_t>(borders[k] + widths[k]);
}

}  // namespace

SbrHeader sbrDefaultHeader(int sbrRate) {
  SbrHeader h;
  h.sbrRate = static_cast<std::uint16_t>(sbrRate);
  return h;
}

int sbrRateIndex(int sbrRate) {
  for (int i = 0; i < 6; ++i)
    if (kRates[i] == sbrRate) return i;
  return -1;
}

int sbrStartBand(int rateIndex, int startFreq) { return kStartBand[rateIndex][startFreq & 15]; }

float sbrLog2(int n) { return n >= 0 && n <= 64 ? kLog2.v[n] : 0.0f; }

int sbr_build_master_table(const SbrHeader& header, std::uint8_t* master, int* numMaster,
                           int* k0Out, int* k2Out) {
  const int rate = sbrRateIndex(header.sbrRate);
  if (rate < 0) return -1;
  const int k0 = kStartBand[rate][header.startFreq & 15];
  int k2;
  if (header.stopFreq == 14) {
    k2 = 2 * k0;
  } else if (header.stopFreq == 15) {
    k2 = 3 * k0;
  } else {
    int widths[13];
    geometricWidths(kStopMin[rate], 64, 13, widths);
    k2 = kStopMin[rate];
    for (int i = 0; i < header.stopFreq; ++i) k2 += widths[i];
  }
  if (k2 > 64) k2 = 64;
  if (k2 - k0 > 48 || k0 >= k2) return -1;
  if (kRates[rate] == 44100 && k2 - k0 > 35) return -1;
  if (kRates[rate] == 48000 && k2 - k0 > 32) return -1;
  *k0Out = k0;
  *k2Out = k2;

  int count = 0;
  if (header.freqScale > 0) {
    const int bandsPerOctave = header.freqScale == 1 ? 12 : header.freqScale == 2 ? 10 : 8;
    const float half = static_cast<float>(bandsPerOctave) * 0.5f;
    if (1000 * k2 > 2245 * k0) {
      const int k1 = 2 * k0;
      // The warp divides by 1.3 as the standard does: its fixed-point stand-in 0.76904296875
      // rounds the other way at some rates (32 kHz, k0 10, k2 44 gives 3.4992 against 3.50001)
      // and would disagree with the encoder on the band count.
      const float warp = header.alterScale ? 1.3f : 1.0f;
      const int bands0 = 2 * nint((kLog2.v[k1] - kLog2.v[k0]) * half);
      const int bands1 = 2 * nint((kLog2.v[k2] - kLog2.v[k1]) * half / warp);
      if (bands0 <= 0 || bands1 <= 0 || bands0 + bands1 > 64) return -1;
      int widths0[64], widths1[64];
      geometricWidths(k0, k1, bands0, widths0);
      if (widths0[0] <= 0) return -1;
      cumulate(k0, widths0, bands0, master);
      geometricWidths(k1, k2, bands1, widths1);
      if (widths1[0] < widths0[bands0 - 1]) {
        const int change =
            std::min(widths0[bands0 - 1] - widths1[0], (widths1[bands1 - 1] - widths1[0]) / 2);
        widths1[0] += change;
        widths1[bands1 - 1] -= change;
        shellSort(widths1, bands1);
      }
      if (widths1[0] <= 0) return -1;
      cumulate(k1, widths1, bands1, master + bands0);
      count = bands0 + bands1;
    } else {
      const int bands = 2 * nint((kLog2.v[k2] - kLog2.v[k0]) * half);
      if (bands <= 0 || bands > 64) return -1;
      int widths[64];
      geometricWidths(k0, k2, bands, widths);
      if (widths[0] <= 0) return -1;
      cumulate(k0, widths, bands, master);
      count = bands;
    }
  } else {
    const int dk = header.alterScale ? 2 : 1;
    const int bands = dk == 2 ? (((k2 - k0) / 2 + 1) & ~1) : ((k2 - k0) & ~1);
    if (bands <= 0) return -1;
    int widths[64];
    for (int i = 0; i < bands; ++i) widths[i] = dk;
    // Spread the difference to k2 one band at a time: widths shrink from the first band on
    // when the bands overshoot k2, and grow from the last band down when they fall short.
    int diff = k2 - (k0 + bands * dk);
    if (diff < 0) {
      for (int i = 0; diff != 0 && i < bands; ++i, ++diff) --widths[i];
    } else {
      for (int i = bands - 1; diff != 0 && i >= 0; --i, --diff) ++widths[i];
    }
    if (diff != 0) return -1;
    for (int i = 0; i < bands; ++i)
      if (widths[i] <= 0) return -1;
    cumulate(k0, widths, bands, master);
    count = bands;
  }
  if (count == 0) return -1;
  *numMaster = count;
  return 0;
}

int sbr_derive_tables(SbrHeader* header) {
  SbrFreqTables& t = *header->tables;
  int numMaster = 0, k0 = 0, k2 = 0;
  if (sbr_build_master_table(*header, t.masterTable, &numMaster, &k0, &k2) != 0) return -1;
  t.numMaster = static_cast<std::uint8_t>(numMaster);
  t.k0 = static_cast<std::uint8_t>(k0);
  const int xover = header->xoverBand;
  if (xover > numMaster) return -1;
  const int numHigh = numMaster - xover;
  if (numHigh > 48) return -1;
  for (int i = 0; i <= numHigh; ++i) t.highTable[i] = t.masterTable[xover + i];
  const int numLow = (numHigh & 1) ? (numHigh + 1) / 2 : numHigh / 2;
  if (numLow < 1 || numLow > 24) return -1;
  t.lowTable[0] = t.highTable[0];
  for (int i = 1; i <= numLow; ++i) t.lowTable[i] = t.highTable[(numHigh & 1) ? 2 * i - 1 : 2 * i];
  const int kx = t.lowTable[0];
  const int sbrEnd = t.lowTable[numLow];
  if (kx > 32 || sbrEnd <= kx) return -1;
  int numNoise = 1;
  if (header->noiseBands > 0) {
    numNoise =
        std::max(1, static_cast<int>((kLog2.v[sbrEnd] - kLog2.v[kx]) * header->noiseBands + 0.5f));
  }
  if (numNoise > 5) return -1;
  int index = 0;
  t.noiseTable[0] = t.lowTable[0];
  for (int k = 0; k < numNoise; ++k) {
    index += (numLow - index) / (numNoise - k);
    t.noiseTable[k + 1] = t.lowTable[index];
  }
  t.numHigh = static_cast<std::uint8_t>(numHigh);
  t.numLow = static_cast<std::uint8_t>(numLow);
  t.numNoise = static_cast<std::uint8_t>(numNoise);
  t.numInvf = static_cast<std::uint8_t>(numNoise);
  t.kx = static_cast<std::uint8_t>(kx);
  t.k2 = static_cast<std::uint8_t>(sbrEnd);
  return 0;
}

int sbr_build_patches(SbrPatchInfo* patch, const SbrFreqTables& tables, int sbrRate) {
  const int rate = sbrRateIndex(sbrRate);
  if (rate < 0) return -1;
  const int k0 = tables.k0;
  const int kx = tables.kx;
  const int k2 = tables.k2;
  const int numMaster = tables.numMaster;
  const std::uint8_t* master = tables.masterTable;
  if (k0 < 5) return 1;

  const int goal = kGoalSb[rate];
  int target;
  if (goal >= master[numMaster]) {
    target = master[numMaster];
  } else {
    int i = 0;
    while (i < numMaster && master[i] < goal) ++i;
    target = master[i];
  }
  // Within 4 bands of k2 the first target is k2 itself, so no narrow last patch is left over
  // (the standard patches up to goalSb and then drops the narrow rest).
  if (std::abs(target - k2) < 4) target = k2;

  // A working array one larger than the table, so that a seventh patch is recorded before the
  // narrow-last-patch rule has its say.
  SbrPatch work[kSbrMaxPatches + 1];
  int count = 0;
  int usb = kx;
  int limit = kx - k0 + 1;
  for (int attempt = 0; usb < k2; ++attempt) {
    if (count == kSbrMaxPatches + 1 || attempt > numMaster) return -1;
    int width = target - usb;
    if (width >= k0 - limit) {
      const int bound = k0 + ((usb - limit) & ~1);
      int border = master[0];
      for (int i = 0; i <= numMaster && master[i] <= bound; ++i) border = master[i];
      width = border - usb;
    }
    if (width > 0) {
      SbrPatch& p = work[count++];
      const int shift = (usb + width - k0 + 1) & ~1;
      p.targetStart = static_cast<std::uint8_t>(usb);
      p.targetStartCopy = p.targetStart;
      p.shift = static_cast<std::uint8_t>(shift);
      p.sourceStart = static_cast<std::uint8_t>(usb - shift);
      p.sourceEnd = static_cast<std::uint8_t>(usb - shift + width);
      p.width = static_cast<std::uint8_t>(width);
      usb += width;
    }
    limit = 1;
    if (std::abs(usb - target) < 3) target = k2;
  }
  if (count > 1 && work[count - 1].width < 3) --count;
  if (count > kSbrMaxPatches) return -1;
  patch->numPatches = static_cast<std::uint8_t>(count);
  int lpcStart = 64, lpcEnd = 0;
  for (int i = 0; i < count; ++i) {
    patch->patches[i] = work[i];
    lpcStart = std::min<int>(lpcStart, work[i].sourceStart);
    lpcEnd = std::max<int>(lpcEnd, work[i].sourceEnd);
  }
  patch->lpcStart = static_cast<std::uint8_t>(count ? lpcStart : 0);
  patch->lpcEnd = static_cast<std::uint8_t>(lpcEnd);
  for (int i = 0; i < 5; ++i)
    patch->noiseBorders[i] = i < tables.numNoise ? tables.noiseTable[i + 1] : 0;
  const float chirp[5] = {0.0f, 0.6f, 0.75f, 0.9f, 0.98f};
  for (int i = 0; i < 5; ++i) patch->chirpTable[i] = chirp[i];
  return 0;
}

int sbr_build_limiter_table(std::uint8_t* limiterTable, std::uint8_t* numLimiter,
                            const std::uint8_t* lowTable, int numLow, const SbrPatchInfo& patch,
                            int numPatches, int limiterBands) {
  const int kx = lowTable[0];
  const int k2 = lowTable[numLow];
  if (limiterBands == 0) {
    limiterTable[0] = 0;
    limiterTable[1] = static_cast<std::uint8_t>(k2 - kx);
    *numLimiter = 1;
    return 0;
  }
  // Up to 25 low borders and 5 inner patch starts: sorted and merged here, copied into the
  // 13-entry table only once the band count is known to fit.
  std::uint8_t candidates[32];
  int count = 0;
  for (int i = 0; i <= numLow; ++i)
    candidates[count++] = static_cast<std::uint8_t>(lowTable[i] - kx);
  for (int i = 1; i < numPatches; ++i)
    candidates[count++] = static_cast<std::uint8_t>(patch.patches[i].targetStart - kx);
  sortBytes(candidates, count);
  const float perOctave = limiterBands == 1 ? 1.2f : limiterBands == 2 ? 2.0f : 3.0f;
  const auto isPatchBorder = [&](int relative) {
    if (relative == k2 - kx) return true;
    for (int i = 0; i < numPatches; ++i)
      if (patch.patches[i].targetStart - kx == relative) return true;
    return false;
  };
  int bands = count - 1;
  int r = 0;
  for (int j = 1; j < count; ++j) {
    const float octaves = (kLog2.v[candidates[j] + kx] - kLog2.v[candidates[r] + kx]) * perOctave;
    if (octaves >= 0.49f) {
      r = j;
      continue;
    }
    if (candidates[j] == candidates[r] || !isPatchBorder(candidates[j])) {
      candidates[j] = static_cast<std::uint8_t>(k2);  // sorts behind every relative border
      --bands;
    } else if (!isPatchBorder(candidates[r])) {
      candidates[r] = static_cast<std::uint8_t>(k2);
      --bands;
      r = j;
    } else {
      r = j;
    }
  }
  sortBytes(candidates, count);
  if (bands < 1 || bands > 12) return -1;
  for (int i = 0; i <= bands; ++i) limiterTable[i] = candidates[i];
  *numLimiter = static_cast<std::uint8_t>(bands);
  return 0;
}

}  // namespace sentrava::aac
