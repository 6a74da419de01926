// Reference marking and reference lists of the decoded picture store against the plain
// transcription of clauses 8.2.4 and 8.2.5 in StandardModel: random streams of frames and
// field pairs with sliding windows, every memory management operation, long-term pictures,
// P and B lists and list modification; then directed cases for what the model leaves out
// (padding, frame_num gaps, the store's departures).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "StandardModel.h"
#include "StoreHarness.h"

namespace {

constexpr int32_t kMaxFrameNum = 16;

std::string describe(const std::vector<EntryId>& list) {
  std::ostringstream s;
  for (auto [id, structure] : list) s << id << "Ftb"[structure] << ' ';
  return s.str();
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  int pick(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng_)); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  // Memory management operations valid against the model's state for picture `p`.
  std::vector<H264MmcoOp> operations(const StandardModel& m, const SynthPicture& p,
                                     bool secondField, bool force) {
    std::vector<H264MmcoOp> ops;
    bool field = p.structure != kStructFrame;
    int32_t currPicNum = field ? 2 * p.frameNum + 1 : p.frameNum;
    auto shortNums = m.shortTermNums(p);
    auto longNums = m.longTermNums(p);
    std::shuffle(shortNums.begin(), shortNums.end(), rng_);
    std::shuffle(longNums.begin(), longNums.end(), rng_);
    int32_t maxIdx = m.maxLongTermFrameIdx();
    if (chance(0.04) && !secondField) return {mmco(5)};
    if (maxIdx < 0 || chance(0.15)) {
      int32_t plus1 = 1 + pick(3);
      ops.push_back(mmco(4, 0, plus1));
      maxIdx = plus1 - 1;
      // Long-term pictures above the new maximum are gone.
      longNums.erase(std::remove_if(longNums.begin(), longNums.end(),
                                    [&](const StandardModel::Numbered& n) {
                                      return m.frames()[std::size_t(n.frame)].longTermFrameIdx >
                                             maxIdx;
                                    }),
                     longNums.end());
    }
    std::size_t used = 0;
    int removals = force ? 1 + pick(2) : pick(2);
    for (int k = 0; k < removals && used < shortNums.size(); ++k, ++used)
      ops.push_back(mmco(1, currPicNum - shortNums[used].number - 1));
    if (!longNums.empty() && (chance(0.3) || (force && shortNums.size() <= used)))
      ops.push_back(mmco(2, 0, longNums[0].number));
    if (used < shortNums.size() && chance(0.4)) {
      const auto& t = shortNums[used++];
      const auto& frame = m.frames()[std::size_t(t.frame)];
      int32_t idx = pick(maxIdx + 1);
      if (t.structure != kStructFrame && frame.marking[2 - t.structure] == 2)
        idx = frame.longTermFrameIdx;
      if (idx <= maxIdx) ops.push_back(mmco(3, currPicNum - t.number - 1, idx));
    }
    if (!secondField && chance(0.15)) ops.push_back(mmco(6, 0, pick(maxIdx + 1)));
    return ops;
  }

  // A modification naming stored pictures only.
  std::vector<std::pair<int32_t, int32_t>> modification(const StandardModel& m,
                                                        const SynthPicture& p, int32_t num) {
    std::vector<std::pair<int32_t, int32_t>> out;
    bool field = p.structure != kStructFrame;
    int32_t currPicNum = field ? 2 * p.frameNum + 1 : p.frameNum;
    int32_t maxPicNum = field ? 2 * kMaxFrameNum : kMaxFrameNum;
    auto shortNums = m.shortTermNums(p);
    auto longNums = m.longTermNums(p);
    int32_t pred = currPicNum;
    int n = pick(std::min(4, num + 1));  // at most num_ref_idx_lX_active_minus1 + 1 operations
    for (int k = 0; k < n; ++k) {
      if (!longNums.empty() && chance(0.3)) {
        out.emplace_back(2, longNums[std::size_t(pick(int(longNums.size())))].number);
        continue;
      }
      if (shortNums.empty()) break;
      int32_t target = shortNums[std::size_t(pick(int(shortNums.size())))].number;
      int32_t noWrap = target < 0 ? target + maxPicNum : target;
      int32_t down = ((pred - noWrap) % maxPicNum + maxPicNum) % maxPicNum;
      if (down == 0) {
        out.emplace_back(1, maxPicNum - 1);  // once round: the same picture again
      } else if (chance(0.5)) {
        out.emplace_back(0, down - 1);
      } else {
        out.emplace_back(1, maxPicNum - down - 1);
      }
      pred = noWrap;
    }
    return out;
  }

 private:
  std::mt19937 rng_;
};

void compareMarking(const StandardModel& model, const StoreHarness& h) {
  for (const auto& f : model.frames()) {
    FrameStore* fs = h.storeOf(f.id);
    ASSERT_NE(fs, nullptr) << "frame " << f.id << " is no longer stored";
    for (int s = 0; s < 2; ++s) {
      uint32_t ref = s == 0 ? kFsRefTop : kFsRefBottom;
      uint32_t lt = s == 0 ? kFsLongTop : kFsLongBottom;
      int32_t ours = !(fs->flags & ref) ? 0 : (fs->flags & lt) ? 2 : 1;
      EXPECT_EQ(ours, f.marking[s]) << "frame " << f.id << " field " << s;
      if (f.marking[s] == 2)
        EXPECT_EQ(fs->longTermFrameIdx, f.longTermFrameIdx) << "frame " << f.id;
    }
  }
  int32_t ourRefs = 0;
  for (int i = 0; i < h.store()->dpbCount; ++i)
    if (h.store()->dpb[i]->flags & kFsRefBits) ++ourRefs;
  EXPECT_EQ(ourRefs, model.referenceFrames());
}

TEST(ReferenceMarkingTest, RandomStreamsMatchTheStandardsMarkingAndLists) {
  for (uint32_t seed = 1; seed <= 80; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator g(seed);
    int32_t numRefFrames = 1 + g.pick(4);
    StoreHarness h(numRefFrames, 4, 16);
    StandardModel m(numRefFrames, kMaxFrameNum);
    int32_t prevRefFrameNum = 0;
    int32_t decodeNumber = 0;
    int32_t pocBase = 0;
    for (int n = 0; n < 120; ++n) {
      bool fieldPair = g.chance(0.4);
      bool idr = n == 0 || g.chance(0.03);
      bool reference = idr || g.chance(0.75);
      int32_t frameNum = idr ? 0 : (prevRefFrameNum + 1) % kMaxFrameNum;
      int32_t poc = pocBase + 4 * g.pick(4);
      pocBase += 16;
      if (idr) poc = pocBase = 0, pocBase = 16;
      int32_t type = idr ? kH264SliceI : g.chance(0.5) ? kH264SliceB : kH264SliceP;
      int fields = fieldPair ? 2 : 1;
      int32_t first = g.chance(0.5) ? kStructTop : kStructBottom;
      for (int k = 0; k < fields; ++k) {
        SynthPicture p;
        p.frameNum = frameNum;
        p.structure = !fieldPair ? kStructFrame
                      : k == 0   ? first
                                 : (first == kStructTop ? kStructBottom : kStructTop);
        p.idr = idr && k == 0;
        p.reference = reference;
        p.longTermReference = p.idr && g.chance(0.3);
        p.sliceType = p.idr ? kH264SliceI : (k == 1 && idr ? kH264SliceP : type);
        p.pocTop = poc + (first == kStructTop ? 0 : 1);
        p.pocBottom = poc + (first == kStructTop ? 1 : 0);
        p.numRefIdx[0] = 1 + g.pick(6);
        p.numRefIdx[1] = 1 + g.pick(6);
        bool secondField = k == 1;
        if (reference && !p.idr) {
          // Valid marking only: the stream never holds more than numRefFrames references.
          for (int attempt = 0; attempt < 40; ++attempt) {
            p.mmco.clear();
            if (g.chance(0.35) || attempt > 0)
              p.mmco = g.operations(m, p, secondField, attempt > 2);
            StandardModel trial = m;
            trial.decode(p, decodeNumber);
            if (trial.windowCount() <= std::max(numRefFrames, 1)) break;
          }
        }
        if (p.sliceType != kH264SliceI) {
          p.modification[0] = g.modification(m, p, p.numRefIdx[0]);
          if (p.sliceType == kH264SliceB) p.modification[1] = g.modification(m, p, p.numRefIdx[1]);
        }
        m.decode(p, decodeNumber);
        h.decode(p);
        bool mmco5 = std::any_of(p.mmco.begin(), p.mmco.end(), [](const H264MmcoOp& op) {
          return op.memory_management_control_operation == 5;
        });
        SCOPED_TRACE("picture " + std::to_string(n) + " field " + std::to_string(k));
        EXPECT_EQ(describe(h.list(0)), describe(m.lists[0]));
        if (p.sliceType == kH264SliceB) EXPECT_EQ(describe(h.list(1)), describe(m.lists[1]));
        compareMarking(m, h);
        if (::testing::Test::HasFailure()) return;
        if (reference) prevRefFrameNum = mmco5 ? 0 : frameNum;
        if (mmco5) frameNum = 0;
      }
      ++decodeNumber;
    }
  }
}

}  // namespace
