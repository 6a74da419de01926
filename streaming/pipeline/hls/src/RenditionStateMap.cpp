// The HLS stream's records of the renditions it has used.

#include "hls/RenditionStateMap.h"

#include "hls/RenditionAligner.h"

namespace orbel::abr {

void RenditionStateMap::refresh(const std::vector<RenditionEntry>& list) {
  for (const RenditionEntry& e : list) {
    if (e.url.empty() || records_.count(e.url) != 0) continue;
    RenditionState s;
    s.kind = e.kind;
    s.group = e.group;
    records_.emplace(e.url, std::move(s));
  }
  for (const RenditionEntry& e : list) {
    auto it = records_.find(e.url);
    if (it != records_.end()) it->second.waiting = false;
  }
}

bool RenditionStateMap::markUsed(const std::string& url) {
  auto it = records_.find(url);
  if (it == records_.end()) return false;
  it->second.used = true;
  return true;
}

RenditionInfo RenditionStateMap::info(const std::string& url) const {
  auto it = records_.find(url);
  if (it == records_.end()) return {};
  return {it->second.kind, it->second.sequence, it->second.group};
}

int32_t RenditionStateMap::stateOf(const std::string& url) const {
  auto it = records_.find(url);
  return it == records_.end() ? 2 : it->second.state;
}

void RenditionStateMap::clear(const std::string& url) {
  auto it = records_.find(url);
  if (it == records_.end()) return;
  RenditionState fresh;
  fresh.kind = it->second.kind;
  fresh.group = it->second.group;
  it->second = std::move(fresh);
}

void RenditionStateMap::touch(const std::string& url) {
  auto it = records_.find(url);
  if (it != records_.end()) it->second.waiting = true;
}

void RenditionStateMap::setState(const std::string& url, int32_t code) {
  auto it = records_.find(url);
  if (it != records_.end()) it->second.state = code;
}

void RenditionStateMap::update(const std::string& url, int32_t sequence, int32_t durationMs) {
  auto it = records_.find(url);
  if (it == records_.end()) return;
  it->second.sequence = sequence;
  it->second.durationMs = durationMs;
}

void RenditionStateMap::setTime(const std::string& url, ClockTime time, int32_t durationMs) {
  auto it = records_.find(url);
  if (it == records_.end()) return;
  it->second.time = time;
  it->second.durationMs = durationMs;
}

void RenditionStateMap::finish(const std::string& url) {
  auto it = records_.find(url);
  if (it == records_.end()) return;
  it->second.waiting = false;
  it->second.state = 1;
}

void RenditionStateMap::addFailure(const std::string& url) {
  auto it = records_.find(url);
  if (it != records_.end()) ++it->second.failures;
}

bool RenditionStateMap::checkAligned(const std::string& referenceUrl, const std::string& url,
                                     ClockTime time, bool useVideoDuration) {
  auto it = records_.find(url);
  if (it == records_.end() || !it->second.waiting) return false;
  auto ref = records_.find(referenceUrl);
  if (ref == records_.end() || !ref->second.time.isValid()) return true;
  const int32_t videoMs = ref->second.durationMs;
  const Alignment where = alignmentOf(ref->second.time, videoMs, time, videoMs, useVideoDuration);
  if (where == Alignment::kAligned) {
    it->second.waiting = false;
    it->second.checkCode = 0;
    return true;
  }
  it->second.checkCode = static_cast<int32_t>(where);
  return false;
}

const RenditionState* RenditionStateMap::find(const std::string& url) const {
  auto it = records_.find(url);
  return it == records_.end() ? nullptr : &it->second;
}

}  // namespace orbel::abr
