// The SBR band tables against a plain transcription of the standard's pseudo-code
// (ISO/IEC 14496-3, 4.6.18.3.2 master and derived tables, 4.6.18.6.3 patches, 4.6.18.3.2.3
// limiter bands), written here in double precision, for every header value at every rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "SbrFreqTables.h"

namespace sentrava::aac {
namespace {

constexpr int kRefRates[6] = {16000, 22050, 24000, 32000, 44100, 48000};

int refNint(double x) { return static_cast<int>(std::floor(x + 0.5)); }

// startMin and the bs_start_freq offsets of the standard.
int refStartMin(int fs) {
  const double base = fs < 32000 ? 3000 : fs < 64000 ? 4000 : 5000;
  return refNint(base * 128 / fs);
}
int refStopMin(int fs) {
  const double base = fs < 32000 ? 6000 : fs < 64000 ? 8000 : 10000;
  return refNint(base * 128 / fs);
}
int refOffset(int fs, int startFreq) {
  static const int offsets[5][16] = {
      {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7},
      {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13},
      {-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},
      {-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},
      {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20},
  };
  const int row = fs == 16000 ? 0 : fs == 22050 ? 1 : fs == 24000 ? 2 : fs == 32000 ? 3 : 4;
  return offsets[row][startFreq];
}

struct RefHeader {
  int fs, startFreq, stopFreq, freqScale, alterScale, xover, noiseBands;
};

struct RefTables {
  bool ok = false;
  int k0 = 0, k2 = 0;
  std::vector<int> master, high, low, noise;
  int kx = 0, sbrEnd = 0;
};

std::vector<int> refWidths(int a, int b, int n) {
  std::vector<int> w(n);
  for (int k = 0; k < n; ++k)
    w[k] = refNint(a * std::pow(double(b) / a, double(k + 1) / n)) -
           refNint(a * std::pow(double(b) / a, double(k) / n));
  std::sort(w.begin(), w.end());
  return w;
}

RefTables refDerive(const RefHeader& h) {
  RefTables t;
  const int k0 = refStartMin(h.fs) + refOffset(h.fs, h.startFreq);
  int k2;
  if (h.stopFreq == 14) {
    k2 = 2 * k0;
  } else if (h.stopFreq == 15) {
    k2 = 3 * k0;
  } else {
    const int stopMin = refStopMin(h.fs);
    std::vector<int> stopDk = refWidths(stopMin, 64, 13);
    k2 = stopMin;
    for (int i = 0; i < h.stopFreq; ++i) k2 += stopDk[i];
  }
  k2 = std::min(64, k2);
  if (k2 - k0 > 48 || k0 >= k2) return t;
  if (h.fs == 44100 && k2 - k0 > 35) return t;
  if (h.fs == 48000 && k2 - k0 > 32) return t;
  t.k0 = k0;
  t.k2 = k2;
  std::vector<int> m;
  if (h.freqScale == 0) {
    const int dk = h.alterScale ? 2 : 1;
    const int numBands = dk == 1 ? 2 * ((k2 - k0) / 2) : 2 * refNint((k2 - k0) / (dk * 2.0));
    if (numBands <= 0) return t;
    std::vector<int> vDk(numBands, dk);
    int k2Diff = k2 - (k0 + numBands * dk);
    int incr = 0, k = 0;
    if (k2Diff < 0) incr = 1, k = 0;
    if (k2Diff > 0) incr = -1, k = numBands - 1;
    while (k2Diff != 0) {
      vDk[k] -= incr;
      k += incr;
      k2Diff += incr;
    }
    m.push_back(k0);
    for (int d : vDk) m.push_back(m.back() + d);
    for (int d : vDk)
      if (d <= 0) return t;
  } else {
    const int bands = h.freqScale == 1 ? 12 : h.freqScale == 2 ? 10 : 8;
    const double warp = h.alterScale ? 1.3 : 1.0;
    const bool twoRegions = double(k2) / k0 > 2.2449;
    const int k1 = twoRegions ? 2 * k0 : k2;
    const int numBands0 = 2 * refNint(std::log2(double(k1) / k0) * bands / 2);
    if (numBands0 <= 0) return t;
    std::vector<int> vDk0 = refWidths(k0, k1, numBands0);
    if (vDk0[0] <= 0) return t;
    m.push_back(k0);
    for (int d : vDk0) m.push_back(m.back() + d);
    if (twoRegions) {
      const int numBands1 = 2 * refNint(std::log2(double(k2) / k1) * bands / (2 * warp));
      if (numBands1 <= 0) return t;
      std::vector<int> vDk1 = refWidths(k1, k2, numBands1);
      if (vDk1[0] < vDk0.back()) {
        const int change = std::min(vDk0.back() - vDk1[0], (vDk1.back() - vDk1[0]) / 2);
        vDk1[0] += change;
        vDk1.back() -= change;
        std::sort(vDk1.begin(), vDk1.end());
      }
      if (vDk1[0] <= 0) return t;
      for (int d : vDk1) m.push_back(m.back() + d);
    }
  }
  const int nMaster = static_cast<int>(m.size()) - 1;
  if (nMaster <= 0 || h.xover > nMaster) return t;
  t.master = m;
  t.high.assign(m.begin() + h.xover, m.end());
  const int nHigh = nMaster - h.xover;
  const int nLow = nHigh - nHigh / 2;
  if (nLow < 1 || nLow > 24) return t;
  for (int i = 0; i <= nLow; ++i) {
    const int idx = i == 0 ? 0 : 2 * i - (nHigh & 1);
    t.low.push_back(t.high[idx]);
  }
  t.kx = t.low[0];
  t.sbrEnd = t.low[nLow];
  if (t.kx > 32 || t.sbrEnd <= t.kx) return t;
  const int nQ = h.noiseBands == 0
                     ? 1
                     : std::max(1, refNint(h.noiseBands * std::log2(double(t.sbrEnd) / t.kx)));
  if (nQ > 5) return t;
  int i = 0;
  t.noise.push_back(t.low[0]);
  for (int k = 1; k <= nQ; ++k) {
    i += (nLow - i) / (nQ + 1 - k);
    t.noise.push_back(t.low[i]);
  }
  t.ok = true;
  return t;
}

struct RefPatches {
  int result = 0;  // 0, -1, 1
  std::vector<int> numSubbands, startSubband, borders;
};

RefPatches refPatches(const RefTables& t, int fs) {
  RefPatches p;
  const int k0 = t.k0, kx = t.kx, M = t.sbrEnd - t.kx;
  const int nMaster = static_cast<int>(t.master.size()) - 1;
  if (k0 < 5) {
    p.result = 1;
    return p;
  }
  int msb = k0, usb = kx, sb = 0;
  const int goalSb = refNint(2.048e6 / fs);
  int k = 0;
  if (goalSb < kx + M) {
    for (int i = 0; t.master[i] < goalSb; ++i) k = i + 1;
  } else {
    k = nMaster;
  }
  // This decoder's choice: a first target within 4 bands of k2 becomes k2 itself.
  if (std::abs(t.master[k] - (kx + M)) < 4) k = nMaster;
  int guard = 0;
  do {
    int j = k + 1, odd;
    do {
      --j;
      sb = t.master[j];
      odd = (sb - 2 + k0) % 2;
    } while (sb > k0 - 1 + msb - odd);
    const int n = std::max(sb - usb, 0);
    if (n > 0) {
      p.numSubbands.push_back(n);
      p.startSubband.push_back(k0 - odd - n);
      usb = sb;
      msb = sb;
    } else {
      msb = kx;
    }
    if (t.master[k] - sb < 3) k = nMaster;
    if (++guard > 100) {
      p.result = -1;
      return p;
    }
  } while (sb != kx + M);
  if (p.numSubbands.size() > 1 && p.numSubbands.back() < 3) {
    p.numSubbands.pop_back();
    p.startSubband.pop_back();
  }
  if (p.numSubbands.size() > 6) {
    p.result = -1;
    return p;
  }
  p.borders.push_back(kx);
  for (int n : p.numSubbands) p.borders.push_back(p.borders.back() + n);
  return p;
}

// Limiter band borders relative to kx, or empty when the table fails.
std::vector<int> refLimiter(const RefTables& t, const RefPatches& p, int limiterBands) {
  const int kx = t.kx;
  if (limiterBands == 0) return {0, t.sbrEnd - kx};
  const double bands = limiterBands == 1 ? 1.2 : limiterBands == 2 ? 2.0 : 3.0;
  std::vector<int> lim(t.low.begin(), t.low.end());
  const int numPatches = static_cast<int>(p.numSubbands.size());
  for (int i = 1; i < numPatches; ++i) lim.push_back(p.borders[i]);
  std::sort(lim.begin(), lim.end());
  // The one choice of this decoder: the last patch border is the end of the SBR range, k2,
  // also when a narrow last patch was dropped (the standard then ends at the last kept patch),
  // so the limiter bands always reach k2.
  auto isPatchBorder = [&](int v) {
    return v == t.sbrEnd ||
           std::find(p.borders.begin(), p.borders.end() - 1, v) != p.borders.end() - 1;
  };
  std::size_t k = 1;
  while (k < lim.size()) {
    const double octaves = std::log2(double(lim[k]) / lim[k - 1]);
    if (octaves * bands < 0.49) {
      if (lim[k] == lim[k - 1] || !isPatchBorder(lim[k])) {
        lim.erase(lim.begin() + k);
        continue;
      }
      if (!isPatchBorder(lim[k - 1])) {
        lim.erase(lim.begin() + (k - 1));
        continue;
      }
    }
    ++k;
  }
  const int nL = static_cast<int>(lim.size()) - 1;
  if (nL < 1 || nL > 12) return {};
  for (int& v : lim) v -= kx;
  return lim;
}

TEST(SbrFreqTables, StartBandsAreStartMinPlusTheOffsets) {
  for (int r = 0; r < 6; ++r)
    for (int s = 0; s < 16; ++s)
      EXPECT_EQ(sbrStartBand(r, s), refStartMin(kRefRates[r]) + refOffset(kRefRates[r], s))
          << kRefRates[r] << " " << s;
}

TEST(SbrFreqTables, EveryHeaderMatchesTheStandardsConstruction) {
  int derived = 0, failed = 0, patchMismatch = 0, limiterMismatch = 0;
  for (int fs : kRefRates) {
    for (int start = 0; start < 16; ++start) {
      for (int stop = 0; stop < 16; ++stop) {
        for (int scale = 0; scale < 4; ++scale) {
          for (int alter = 0; alter < 2; ++alter) {
            for (int xover = 0; xover < 8; ++xover) {
              for (int noise = 0; noise < 4; ++noise) {
                const RefHeader rh{fs, start, stop, scale, alter, xover, noise};
                SbrFreqTables tables;
                SbrHeader h = sbrDefaultHeader(fs);
                h.tables = &tables;
                h.startFreq = static_cast<std::uint8_t>(start);
                h.stopFreq = static_cast<std::uint8_t>(stop);
                h.freqScale = static_cast<std::uint8_t>(scale);
                h.alterScale = static_cast<std::uint8_t>(alter);
                h.xoverBand = static_cast<std::uint8_t>(xover);
                h.noiseBands = static_cast<std::uint8_t>(noise);
                const RefTables ref = refDerive(rh);
                const int result = sbr_derive_tables(&h);
                const auto where = [&] {
                  return testing::Message()
                         << fs << " start " << start << " stop " << stop << " scale " << scale
                         << " alter " << alter << " xover " << xover << " noise " << noise;
                };
                ASSERT_EQ(result == 0, ref.ok) << where();
                if (!ref.ok) {
                  ++failed;
                  continue;
                }
                ++derived;
                ASSERT_EQ(tables.numMaster + 1, static_cast<int>(ref.master.size())) << where();
                for (std::size_t i = 0; i < ref.master.size(); ++i)
                  ASSERT_EQ(tables.masterTable[i], ref.master[i]) << where() << " master " << i;
                ASSERT_EQ(tables.numHigh + 1, static_cast<int>(ref.high.size()));
                for (std::size_t i = 0; i < ref.high.size(); ++i)
                  ASSERT_EQ(tables.highTable[i], ref.high[i]);
                ASSERT_EQ(tables.numLow + 1, static_cast<int>(ref.low.size()));
                for (std::size_t i = 0; i < ref.low.size(); ++i)
                  ASSERT_EQ(tables.lowTable[i], ref.low[i]);
                ASSERT_EQ(tables.numNoise + 1, static_cast<int>(ref.noise.size())) << where();
                for (std::size_t i = 0; i < ref.noise.size(); ++i)
                  ASSERT_EQ(tables.noiseTable[i], ref.noise[i]);
                ASSERT_EQ(tables.kx, ref.kx);
                ASSERT_EQ(tables.k2, ref.sbrEnd);

                SbrPatchInfo patch;
                const int patchResult = sbr_build_patches(&patch, tables, fs);
                const RefPatches refP = refPatches(ref, fs);
                if (patchResult != refP.result) {
                  ++patchMismatch;
                  ADD_FAILURE() << where() << " patch result " << patchResult << " vs "
                                << refP.result;
                  continue;
                }
                if (patchResult != 0) continue;
                bool same = patch.numPatches == refP.numSubbands.size();
                for (int i = 0; same && i < patch.numPatches; ++i) {
                  same = patch.patches[i].width == refP.numSubbands[i] &&
                         patch.patches[i].sourceStart == refP.startSubband[i] &&
                         patch.patches[i].targetStart == refP.borders[i] &&
                         patch.patches[i].sourceEnd == refP.startSubband[i] + refP.numSubbands[i];
                }
                if (!same) {
                  ++patchMismatch;
                  testing::Message got, want;
                  for (int i = 0; i < patch.numPatches; ++i)
                    got << int(patch.patches[i].targetStart) << "/" << int(patch.patches[i].width)
                        << "/" << int(patch.patches[i].sourceStart) << " ";
                  for (std::size_t i = 0; i < refP.numSubbands.size(); ++i)
                    want << refP.borders[i] << "/" << refP.numSubbands[i] << "/"
                         << refP.startSubband[i] << " ";
                  ADD_FAILURE() << where() << " k0 " << ref.k0 << " patches differ: got " << got
                                << "want " << want;
                  continue;
                }
                for (int lb = 0; lb < 4; ++lb) {
                  std::uint8_t lim[13];
                  std::uint8_t nL = 0;
                  const int lr = sbr_build_limiter_table(lim, &nL, tables.lowTable, tables.numLow,
                                                         patch, patch.numPatches, lb);
                  const std::vector<int> refL = refLimiter(ref, refP, lb);
                  bool limSame = (lr == 0) == !refL.empty();
                  if (limSame && lr == 0) {
                    limSame = nL + 1 == static_cast<int>(refL.size());
                    for (int i = 0; limSame && i <= nL; ++i) limSame = lim[i] == refL[i];
                  }
                  if (!limSame) {
                    ++limiterMismatch;
                    testing::Message got, want;
                    for (int i = 0; lr == 0 && i <= nL; ++i) got << int(lim[i]) << ",";
                    for (int v : refL) want << v << ",";
                    ADD_FAILURE() << where() << " limiter bands " << lb << " got " << got
                                  << " want " << want;
                  }
                }
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(derived, 10000);
  EXPECT_GT(failed, 1000);
  EXPECT_EQ(patchMismatch, 0);
  EXPECT_EQ(limiterMismatch, 0);
}

// Linear master tables built by hand reach the corners no header reaches: seven patches
// before the narrow last one is dropped, 30 limiter candidates, and a patch search that can
// make no progress.
RefTables linearTables(int k0, int kx, int k2, int step) {
  RefTables t;
  t.k0 = k0;
  for (int b = k0; b < k2; b += step) t.master.push_back(b);
  t.master.push_back(k2);
  t.kx = kx;
  t.sbrEnd = k2;
  const int xover =
      static_cast<int>(std::find(t.master.begin(), t.master.end(), kx) - t.master.begin());
  t.high.assign(t.master.begin() + xover, t.master.end());
  const int nHigh = static_cast<int>(t.high.size()) - 1;
  const int nLow = nHigh - nHigh / 2;
  for (int i = 0; i <= nLow; ++i) t.low.push_back(t.high[i == 0 ? 0 : 2 * i - (nHigh & 1)]);
  t.noise = {t.low.front(), t.low.back()};
  t.ok = true;
  return t;
}

SbrFreqTables toTables(const RefTables& r) {
  SbrFreqTables t;
  t.k0 = static_cast<std::uint8_t>(r.k0);
  t.kx = static_cast<std::uint8_t>(r.kx);
  t.k2 = static_cast<std::uint8_t>(r.sbrEnd);
  t.numMaster = static_cast<std::uint8_t>(r.master.size() - 1);
  for (std::size_t i = 0; i < r.master.size(); ++i)
    t.masterTable[i] = static_cast<std::uint8_t>(r.master[i]);
  t.numLow = static_cast<std::uint8_t>(r.low.size() - 1);
  for (std::size_t i = 0; i < r.low.size(); ++i)
    t.lowTable[i] = static_cast<std::uint8_t>(r.low[i]);
  t.numNoise = 1;
  t.noiseTable[0] = t.lowTable[0];
  t.noiseTable[1] = t.lowTable[t.numLow];
  return t;
}

TEST(SbrFreqTables, PatchCornersStayInsideTheirTables) {
  int sevenBeforeDrop = 0, tooMany = 0, thirtyCandidates = 0;
  for (int fs : kRefRates) {
    for (int k0 = 5; k0 <= 32; ++k0) {
      for (int k2 = k0 + 2; k2 <= std::min(64, k0 + 48); ++k2) {
        for (int step = 1; step <= 2; ++step) {
          const RefTables ref = linearTables(k0, k0, k2, step);
          if (ref.low.size() > 25) continue;
          const SbrFreqTables tables = toTables(ref);
          SbrPatchInfo patch;
          const int result = sbr_build_patches(&patch, tables, fs);
          const RefPatches refP = refPatches(ref, fs);
          ASSERT_EQ(result, refP.result) << fs << " " << k0 << " " << k2 << " " << step;
          if (refP.result == -1) ++tooMany;
          if (result != 0) continue;
          ASSERT_EQ(patch.numPatches, refP.numSubbands.size());
          for (int i = 0; i < patch.numPatches; ++i)
            ASSERT_EQ(patch.patches[i].width, refP.numSubbands[i]);
          if (patch.numPatches == 6 && refP.borders.back() != k2) ++sevenBeforeDrop;
          const int candidates = static_cast<int>(ref.low.size()) + patch.numPatches - 1;
          if (candidates == 30) ++thirtyCandidates;
          for (int lb = 1; lb < 4; ++lb) {
            std::uint8_t lim[13];
            std::uint8_t nL = 0;
            const int lr = sbr_build_limiter_table(lim, &nL, tables.lowTable, tables.numLow, patch,
                                                   patch.numPatches, lb);
            const std::vector<int> refL = refLimiter(ref, refP, lb);
            ASSERT_EQ(lr == 0, !refL.empty());
            for (int i = 0; lr == 0 && i <= nL; ++i) ASSERT_EQ(lim[i], refL[i]);
          }
        }
      }
    }
  }
  EXPECT_GT(sevenBeforeDrop, 0);
  EXPECT_GT(tooMany, 0);
  EXPECT_GT(thirtyCandidates, 0);
}

TEST(SbrFreqTables, APatchSearchWithoutProgressFails) {
  RefTables ref;
  ref.k0 = 10;
  ref.master = {10, 40, 64};
  ref.kx = 10;
  ref.sbrEnd = 64;
  ref.high = ref.master;
  ref.low = {10, 64};
  SbrPatchInfo patch;
  EXPECT_EQ(sbr_build_patches(&patch, toTables(ref), 32000), -1);
}

TEST(SbrFreqTables, TableEdges) {
  SbrFreqTables tables;
  SbrHeader h = sbrDefaultHeader(48000);
  h.tables = &tables;
  // bs_noise_bands 0: one noise band from kx to k2.
  h.noiseBands = 0;
  ASSERT_EQ(sbr_derive_tables(&h), 0);
  EXPECT_EQ(tables.numNoise, 1);
  EXPECT_EQ(tables.noiseTable[0], tables.kx);
  EXPECT_EQ(tables.noiseTable[1], tables.k2);
  // An unsupported rate fails the master table.
  SbrHeader bad = sbrDefaultHeader(88200);
  bad.tables = &tables;
  EXPECT_EQ(sbr_derive_tables(&bad), -1);
  // bs_stop_freq 14 doubles k0, and 3 k0 beyond 64 is cut to 64 before the range checks.
  SbrHeader wide = sbrDefaultHeader(16000);
  wide.tables = &tables;
  wide.startFreq = 15;  // k0 31
  wide.stopFreq = 14;
  int nm = 0, k0 = 0, k2 = 0;
  std::uint8_t master[65];
  ASSERT_EQ(sbr_build_master_table(wide, master, &nm, &k0, &k2), 0);
  EXPECT_EQ(k2, 62);
  wide.stopFreq = 15;
  ASSERT_EQ(sbr_build_master_table(wide, master, &nm, &k0, &k2), 0);
  EXPECT_EQ(k2, 64);
  // An odd N_high gives a low table whose first band is one high band wide.
  for (int xover = 0; xover < 8; ++xover) {
    h.xoverBand = static_cast<std::uint8_t>(xover);
    h.noiseBands = 2;
    if (sbr_derive_tables(&h) != 0 || !(tables.numHigh & 1)) continue;
    EXPECT_EQ(tables.lowTable[1], tables.highTable[1]);
  }
}

}  // namespace
}  // namespace sentrava::aac
