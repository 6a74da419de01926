#include "StandardModel.h"

#include <algorithm>

namespace {

int32_t otherParity(int32_t s) { return s == kStructTop ? kStructBottom : kStructTop; }

}  // namespace

int32_t StandardModel::referenceFrames() const {
  int32_t n = 0;
  for (const Frame& f : frames_)
    if (f.marking[0] || f.marking[1]) ++n;
  return n;
}

int32_t StandardModel::windowCount() const {
  int32_t n = 0;
  for (const Frame& f : frames_) {
    if (f.marking[0] == 1 || f.marking[1] == 1) ++n;
    if (f.marking[0] == 2 || f.marking[1] == 2) ++n;
  }
  return n;
}

std::vector<StandardModel::Numbered> StandardModel::shortTermNums(const SynthPicture& c) const {
  std::vector<Numbered> out;
  bool field = c.structure != kStructFrame;
  for (int i = 0; i < int(frames_.size()); ++i) {
    const Frame& f = frames_[i];
    // 8-27: FrameNumWrap.
    int32_t wrap = f.frameNum > c.frameNum ? f.frameNum - maxFrameNum_ : f.frameNum;
    if (!field) {
      if (f.marking[0] == 1 && f.marking[1] == 1) out.push_back({wrap, i, kStructFrame});
      continue;
    }
    for (int32_t s : {kStructTop, kStructBottom}) {
      if (f.marking[s - 1] != 1) continue;
      // 8-30, 8-31: same parity 2 * FrameNumWrap + 1, opposite parity 2 * FrameNumWrap.
      out.push_back({s == c.structure ? 2 * wrap + 1 : 2 * wrap, i, s});
    }
  }
  return out;
}

std::vector<StandardModel::Numbered> StandardModel::longTermNums(const SynthPicture& c) const {
  std::vector<Numbered> out;
  bool field = c.structure != kStructFrame;
  for (int i = 0; i < int(frames_.size()); ++i) {
    const Frame& f = frames_[i];
    if (!field) {
      if (f.marking[0] == 2 && f.marking[1] == 2)
        out.push_back({f.longTermFrameIdx, i, kStructFrame});
      continue;
    }
    for (int32_t s : {kStructTop, kStructBottom}) {
      if (f.marking[s - 1] != 2) continue;
      out.push_back({s == c.structure ? 2 * f.longTermFrameIdx + 1 : 2 * f.longTermFrameIdx, i, s});
    }
  }
  return out;
}

void StandardModel::buildLists(const SynthPicture& c) {
  lists[0].clear();
  lists[1].clear();
  if (c.sliceType == kH264SliceI) return;
  bool field = c.structure != kStructFrame;
  int32_t currPoc = field ? (c.structure == kStructTop ? c.pocTop : c.pocBottom)
                          : std::min(c.pocTop, c.pocBottom);
  auto frameWrap = [&](const Frame& f) {
    return f.frameNum > c.frameNum ? f.frameNum - maxFrameNum_ : f.frameNum;
  };
  // PicOrderCnt of a frame or field pair: both fields decoded, the smaller; else the field's.
  auto framePoc = [&](const Frame& f) {
    if (f.present[0] && f.present[1]) return std::min(f.poc[0], f.poc[1]);
    return f.present[0] ? f.poc[0] : f.poc[1];
  };
  std::vector<int> shortFrames;  // frames (frame decoding) or entries with a short-term field
  std::vector<int> longFrames;
  for (int i = 0; i < int(frames_.size()); ++i) {
    const Frame& f = frames_[i];
    if (!field) {
      if (f.marking[0] == 1 && f.marking[1] == 1) shortFrames.push_back(i);
      if (f.marking[0] == 2 && f.marking[1] == 2) longFrames.push_back(i);
    } else {
      if (f.marking[0] == 1 || f.marking[1] == 1) shortFrames.push_back(i);
      if (f.marking[0] == 2 || f.marking[1] == 2) longFrames.push_back(i);
    }
  }
  std::stable_sort(longFrames.begin(), longFrames.end(), [&](int a, int b) {
    return frames_[a].longTermFrameIdx < frames_[b].longTermFrameIdx;
  });
  // 8.2.4.2.5: fields alternate, starting with the current parity.
  auto fieldsOf = [&](const std::vector<int>& order, int32_t wanted) {
    std::vector<EntryId> out;
    std::size_t same = 0, other = 0;
    int32_t parity = c.structure;
    auto next = [&](std::size_t& at, int32_t s) -> int {
      while (at < order.size()) {
        int i = order[at++];
        if (frames_[i].marking[s - 1] == wanted) return i;
      }
      return -1;
    };
    bool sameTurn = true;
    for (;;) {
      int32_t s = sameTurn ? parity : otherParity(parity);
      int i = next(sameTurn ? same : other, s);
      if (i < 0) {
        s = sameTurn ? otherParity(parity) : parity;
        i = next(sameTurn ? other : same, s);
        if (i < 0) break;
        out.emplace_back(frames_[i].id, s);
        continue;
      }
      out.emplace_back(frames_[i].id, s);
      sameTurn = !sameTurn;
    }
    return out;
  };
  auto assemble = [&](const std::vector<int>& shortOrder) {
    std::vector<EntryId> out;
    if (!field) {
      for (int i : shortOrder) out.emplace_back(frames_[i].id, kStructFrame);
      for (int i : longFrames) out.emplace_back(frames_[i].id, kStructFrame);
    } else {
      out = fieldsOf(shortOrder, 1);
      std::vector<EntryId> lt = fieldsOf(longFrames, 2);
      out.insert(out.end(), lt.begin(), lt.end());
    }
    return out;
  };
  if (c.sliceType == kH264SliceP) {
    // 8.2.4.2.1 (PicNum descending) and 8.2.4.2.2 (FrameNumWrap descending).
    std::vector<int> order = shortFrames;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return frameWrap(frames_[a]) > frameWrap(frames_[b]); });
    lists[0] = assemble(order);
  } else {
    // 8.2.4.2.3 and 8.2.4.2.4: frames by POC against the current picture's; a field's own
    // first field belongs to the entries "less than or equal".
    std::vector<int> before, after;
    for (int i : shortFrames) {
      int32_t p = framePoc(frames_[i]);
      if (p < currPoc || (field && p == currPoc))
        before.push_back(i);
      else if (p > currPoc)
        after.push_back(i);
    }
    std::stable_sort(before.begin(), before.end(),
                     [&](int a, int b) { return framePoc(frames_[a]) > framePoc(frames_[b]); });
    std::stable_sort(after.begin(), after.end(),
                     [&](int a, int b) { return framePoc(frames_[a]) < framePoc(frames_[b]); });
    std::vector<int> l0 = before, l1 = after;
    l0.insert(l0.end(), after.begin(), after.end());
    l1.insert(l1.end(), before.begin(), before.end());
    lists[0] = assemble(l0);
    lists[1] = assemble(l1);
    if (lists[1].size() > 1 && lists[0] == lists[1]) std::swap(lists[1][0], lists[1][1]);
  }
  // 8.2.4.2: entries past num_ref_idx_lX_active_minus1 are discarded.
  for (int l = 0; l < 2; ++l)
    if (int(lists[l].size()) > c.numRefIdx[l]) lists[l].resize(std::size_t(c.numRefIdx[l]));

  // 8.2.4.3: modification, with "no reference picture" beyond the initial list.
  int32_t currPicNum = field ? 2 * c.frameNum + 1 : c.frameNum;
  int32_t maxPicNum = field ? 2 * maxFrameNum_ : maxFrameNum_;
  for (int l = 0; l < (c.sliceType == kH264SliceB ? 2 : 1); ++l) {
    if (c.modification[l].empty()) continue;
    int32_t num = c.numRefIdx[l];
    std::vector<EntryId> list = lists[l];
    list.resize(std::size_t(num + 1), EntryId(-1, -1));
    int32_t picNumPred = currPicNum;
    int32_t refIdx = 0;
    std::vector<Numbered> shortNums = shortTermNums(c);
    std::vector<Numbered> longNums = longTermNums(c);
    for (auto [idc, value] : c.modification[l]) {
      EntryId target(-1, -1);
      if (idc == 0 || idc == 1) {
        int32_t abs = value + 1;
        int32_t noWrap;
        if (idc == 0)
          noWrap = picNumPred - abs < 0 ? picNumPred - abs + maxPicNum : picNumPred - abs;
        else
          noWrap = picNumPred + abs >= maxPicNum ? picNumPred + abs - maxPicNum : picNumPred + abs;
        picNumPred = noWrap;
        int32_t picNum = noWrap > currPicNum ? noWrap - maxPicNum : noWrap;
        for (const Numbered& n : shortNums)
          if (n.number == picNum) target = EntryId(frames_[n.frame].id, n.structure);
      } else {
        for (const Numbered& n : longNums)
          if (n.number == value) target = EntryId(frames_[n.frame].id, n.structure);
      }
      if (target.first < 0) continue;  // the tests name stored pictures only
      for (int32_t k = num; k > refIdx; --k) list[std::size_t(k)] = list[std::size_t(k - 1)];
      list[std::size_t(refIdx++)] = target;
      int32_t nIdx = refIdx;
      for (int32_t k = refIdx; k <= num; ++k)
        if (list[std::size_t(k)] != target) list[std::size_t(nIdx++)] = list[std::size_t(k)];
    }
    list.resize(std::size_t(num));
    while (!list.empty() && list.back().first < 0) list.pop_back();
    lists[l] = list;
  }
}

void StandardModel::mark(const SynthPicture& c, int32_t decodeNumber) {
  bool field = c.structure != kStructFrame;
  // The frame of the current picture: a second field joins its first field's.
  int cur = -1;
  if (field && openFrame_ >= 0 && openFrame_ < int(frames_.size()) &&
      frames_[std::size_t(openFrame_)].frameNum == c.frameNum &&
      !frames_[std::size_t(openFrame_)].present[c.structure - 1] && !c.idr) {
    cur = openFrame_;
  }
  bool secondFieldOfRefPair =
      cur >= 0 && frames_[std::size_t(cur)].marking[otherParity(c.structure) - 1] != 0;
  if (!c.reference) {
    if (cur < 0) {
      frames_.push_back(
          Frame{decodeNumber, c.frameNum, {c.pocTop, c.pocBottom}, {false, false}, {0, 0}, 0});
      cur = int(frames_.size()) - 1;
    }
    Frame& f = frames_[std::size_t(cur)];
    if (field)
      f.present[c.structure - 1] = true;
    else
      f.present[0] = f.present[1] = true;
    openFrame_ = field && !(f.present[0] && f.present[1]) ? cur : -1;
    return;
  }
  bool currentLong = false;
  int32_t currentIdx = 0;
  if (c.idr) {
    // 8.2.5.1: all reference pictures unmarked.
    for (Frame& f : frames_) f.marking[0] = f.marking[1] = 0;
    if (c.longTermReference) {
      currentLong = true;
      currentIdx = 0;
      maxLongTermFrameIdx_ = 0;
    } else {
      maxLongTermFrameIdx_ = -1;
    }
  } else if (!c.mmco.empty()) {
    // 8.2.5.4.
    int32_t currPicNum = field ? 2 * c.frameNum + 1 : c.frameNum;
    for (const H264MmcoOp& op : c.mmco) {
      int32_t picNumX = currPicNum - (op.difference_of_pic_nums_minus1 + 1);
      switch (op.memory_management_control_operation) {
        case 1:
          for (const Numbered& n : shortTermNums(c)) {
            if (n.number != picNumX) continue;
            Frame& f = frames_[std::size_t(n.frame)];
            if (n.structure == kStructFrame)
              f.marking[0] = f.marking[1] = 0;
            else
              f.marking[n.structure - 1] = 0;
          }
          break;
        case 2:
          for (const Numbered& n : longTermNums(c)) {
            if (n.number != op.longTermValue) continue;
            Frame& f = frames_[std::size_t(n.frame)];
            if (n.structure == kStructFrame)
              f.marking[0] = f.marking[1] = 0;
            else
              f.marking[n.structure - 1] = 0;
          }
          break;
        case 3: {
          for (const Numbered& n : shortTermNums(c)) {
            if (n.number != picNumX) continue;
            int32_t idx = op.longTermValue;
            // The index leaves other frames and unpaired fields; the target's own frame
            // keeps it.
            for (int k = 0; k < int(frames_.size()); ++k) {
              Frame& g = frames_[std::size_t(k)];
              if (k == n.frame) continue;
              for (int s = 0; s < 2; ++s)
                if (g.marking[s] == 2 && g.longTermFrameIdx == idx) g.marking[s] = 0;
            }
            Frame& f = frames_[std::size_t(n.frame)];
            if (n.structure == kStructFrame)
              f.marking[0] = f.marking[1] = 2;
            else
              f.marking[n.structure - 1] = 2;
            f.longTermFrameIdx = idx;
            break;
          }
          break;
        }
        case 4:
          maxLongTermFrameIdx_ = op.longTermValue - 1;
          for (Frame& f : frames_)
            for (int s = 0; s < 2; ++s)
              if (f.marking[s] == 2 && f.longTermFrameIdx > maxLongTermFrameIdx_) f.marking[s] = 0;
          break;
        case 5:
          for (Frame& f : frames_) f.marking[0] = f.marking[1] = 0;
          maxLongTermFrameIdx_ = -1;
          break;
        case 6:
          for (int k = 0; k < int(frames_.size()); ++k) {
            if (k == cur) continue;
            Frame& g = frames_[std::size_t(k)];
            for (int s = 0; s < 2; ++s)
              if (g.marking[s] == 2 && g.longTermFrameIdx == op.longTermValue) g.marking[s] = 0;
          }
          currentLong = true;
          currentIdx = op.longTermValue;
          break;
        default: break;
      }
    }
  } else if (!secondFieldOfRefPair) {
    // 8.2.5.3: sliding window.
    int32_t numShort = 0, numLong = 0;
    for (const Frame& f : frames_) {
      if (f.marking[0] == 1 || f.marking[1] == 1) ++numShort;
      if (f.marking[0] == 2 || f.marking[1] == 2) ++numLong;
    }
    if (numShort > 0 && numShort + numLong == std::max(numRefFrames_, 1)) {
      int oldest = -1;
      int32_t oldestWrap = 0;
      for (int k = 0; k < int(frames_.size()); ++k) {
        const Frame& f = frames_[std::size_t(k)];
        if (f.marking[0] != 1 && f.marking[1] != 1) continue;
        int32_t wrap = f.frameNum > c.frameNum ? f.frameNum - maxFrameNum_ : f.frameNum;
        if (oldest < 0 || wrap < oldestWrap) {
          oldest = k;
          oldestWrap = wrap;
        }
      }
      frames_[std::size_t(oldest)].marking[0] = frames_[std::size_t(oldest)].marking[1] = 0;
    }
  }
  bool mmco5 = false;
  for (const H264MmcoOp& op : c.mmco) mmco5 = mmco5 || op.memory_management_control_operation == 5;
  if (cur < 0) {
    frames_.push_back(
        Frame{decodeNumber, c.frameNum, {c.pocTop, c.pocBottom}, {false, false}, {0, 0}, 0});
    cur = int(frames_.size()) - 1;
  }
  Frame& f = frames_[std::size_t(cur)];
  if (mmco5) {
    // 8.2.1: the picture's POCs lose tempPicOrderCnt; frame_num becomes 0.
    f.frameNum = 0;
    if (!field) {
      int32_t t = std::min(f.poc[0], f.poc[1]);
      f.poc[0] -= t;
      f.poc[1] -= t;
    } else {
      f.poc[c.structure - 1] = 0;
    }
  }
  // 8.2.5.1: the second field of a pair whose first field is long-term is long-term too,
  // with the same LongTermFrameIdx.
  if (field && !currentLong && f.marking[otherParity(c.structure) - 1] == 2) {
    currentLong = true;
    currentIdx = f.longTermFrameIdx;
  }
  int32_t marking = currentLong ? 2 : 1;
  if (field) {
    f.present[c.structure - 1] = true;
    f.marking[c.structure - 1] = marking;
  } else {
    f.present[0] = f.present[1] = true;
    f.marking[0] = f.marking[1] = marking;
  }
  if (currentLong) f.longTermFrameIdx = currentIdx;
  openFrame_ = field && !(f.present[0] && f.present[1]) ? cur : -1;
  // Frames that hold no reference field any more leave the model (unless open).
  std::vector<Frame> kept;
  int newOpen = -1;
  for (int k = 0; k < int(frames_.size()); ++k) {
    const Frame& g = frames_[std::size_t(k)];
    if (g.marking[0] || g.marking[1] || k == openFrame_) {
      if (k == openFrame_) newOpen = int(kept.size());
      kept.push_back(g);
    }
  }
  frames_ = kept;
  openFrame_ = newOpen;
}

void StandardModel::decode(const SynthPicture& p, int32_t decodeNumber) {
  buildLists(p);
  mark(p, decodeNumber);
}
