// The DASH stream's video choice: the bitrate logic's answer bounded by the thresholds of the
// moment, and the switch of the video walk to the representation chosen.

#include <algorithm>

#include "DashStreamJobs.h"

#include "DashPresentation.h"
#include "pipeline/stream/BitrateLogic.h"

namespace orbel::abr {

BitrateLogic& DashStream::VideoChoice::bitrateLogic() {
  if (logic_ != nullptr) return *logic_;
  if (!ownLogic_) ownLogic_ = std::make_unique<SelectorBitrateLogic>();
  return *ownLogic_;
}

std::vector<DashRepresentationEntry> DashStream::VideoChoice::allowedRepresentations() {
  std::vector<DashRepresentationEntry> usable;
  std::vector<DashRepresentationEntry> allowed;
  for (const DashRepresentationEntry& e : s_.representations_) {
    if (e.state != 1 && e.state != 2) continue;
    usable.push_back(e);
    if (s_.listener_ == nullptr || s_.listener_->representationAllowed(e)) allowed.push_back(e);
  }
  return allowed.empty() ? usable : allowed;
}

uint64_t DashStream::VideoChoice::bitrateOf(const std::string& key) const {
  for (const DashRepresentationEntry& e : s_.representations_)
    if (e.key == key) return e.bitrate;
  return 0;
}

bool DashStream::VideoChoice::takeOverBitrateChoice(int32_t& windowMs) {
  const std::vector<DashRepresentationEntry> allowed = allowedRepresentations();
  if (allowed.empty()) return false;
  std::vector<std::string> keys;
  for (const DashRepresentationEntry& e : allowed) keys.push_back(e.key);
  BitrateLogic& logic = bitrateLogic();
  if (keys != keys_) {
    logic.setRepresentations(std::vector<BitrateOption>(allowed.begin(), allowed.end()),
                             s_.videoPath_);
    keys_ = keys;
  }
  windowMs = 0;
  BitrateChoice choice = logic.choice(*s_.transferBlock(), s_.streamState_ == 0, windowMs);
  // A choice outside what the thresholds allow now: the highest allowed one below it, else
  // the lowest allowed one.
  choice.key = boundedChoice(
      allowed, choice.key, choice.key.empty() ? bitrateOf(s_.videoPath_) : bitrateOf(choice.key));
  s_.bitrateChoice_ = std::move(choice);
  return s_.bitrateChoice_.key != s_.videoPath_ && s_.streamState_ != 0;
}

int64_t DashStream::VideoChoice::numberStartingAt(const std::string& key, int32_t atMs) const {
  uint32_t n = 0;
  if (!s_.manifest_->numberAt(key, atMs, n)) return -1;
  // The segment holding that time may end there (whole-millisecond rounding): the one after.
  int32_t start = 0;
  if (s_.manifest_->startTime(key, n, start) &&
      start + s_.manifest_->duration(key, n) <= atMs + kDashRoundingToleranceMs)
    return int64_t{n} + 1;
  return n;
}

void DashStream::VideoChoice::switchVideo(Kind& k, const std::string& key) {
  if (key.empty() || key == k.path) return;
  const std::string from = k.path;
  // The time the next segment starts at in the old representation.
  int32_t atMs = -1;
  int64_t fallback = -1;
  if (k.current >= 0 && k.current <= UINT32_MAX) {
    int32_t start = 0;
    const uint32_t n = static_cast<uint32_t>(k.current);
    if (s_.manifest_->startTime(from, n, start)) atMs = start + s_.manifest_->duration(from, n);
    fallback = k.current + 1;
  } else if (k.number >= 0 && k.number <= UINT32_MAX) {
    int32_t start = 0;
    if (s_.manifest_->startTime(from, static_cast<uint32_t>(k.number), start)) atMs = start;
    fallback = k.number;
  }
  k.path = key;
  s_.videoPath_ = key;
  int64_t next = fallback;
  int64_t found = -1;
  if (atMs >= 0 && !s_.manifest_->indexKnown(key)) {
    // Its index first (the walk asks for it); the number follows from it.
    k.switchAtMs = atMs;
  } else if (atMs >= 0 && (found = numberStartingAt(key, atMs)) >= 0) {
    next = found;
  }
  if (next < 0) return;
  if (k.current >= 0) {
    k.current = next - 1;
  } else {
    k.number = next;
  }
}

}  // namespace orbel::abr
