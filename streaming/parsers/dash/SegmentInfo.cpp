#include "parsers/dash/SegmentInfo.h"

#include <algorithm>

#include "MpdText.h"
#include "parsers/UrlHelpers.h"
#include "parsers/XmlLookup.h"
#include "parsers/dash/MpdModel.h"
#include "parsers/isobmff/BoxHeader.h"
#include "parsers/isobmff/FragmentBoxes.h"
#include "parsers/isobmff/IsoBmffDocument.h"

namespace orbel::abr {

using mpd::addSat;
using mpd::mulSat;

namespace {

constexpr uint64_t kUnset = SegmentInfo::kUnset;
constexpr uint64_t kMax = SegmentInfo::kMaxSegments;

bool contains(const std::string& text, const char* what) {
  return text.find(what) != std::string::npos;
}

double toMs(uint64_t ticks, uint64_t timescale) {
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(timescale);
}

uint64_t truncated(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551615.0) return kUnset;
  return static_cast<uint64_t>(value);
}

// The segments an entry with r >= 0 stands for.
uint64_t repeatCount(const TimelineEntry& e) { return static_cast<uint64_t>(e.r) + 1; }

// A format tag after an identifier, at `at`: "%0" + decimal width + "d$". Gives the width
// and the position behind the closing '$'; false for anything else or a width above 1000.
bool readFormatTag(const std::string& text, size_t at, size_t& width, size_t& end) {
  if (at + 1 >= text.size() || text[at] != '%' || text[at + 1] != '0') return false;
  size_t i = at + 2;
  size_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + static_cast<size_t>(text[i] - '0');
    if (value > 1000) return false;
    ++i;
  }
  if (i + 1 >= text.size() || text[i] != 'd' || text[i + 1] != '$') return false;
  width = value;
  end = i + 2;
  return true;
}

constexpr const char* kIdentifiers[] = {"$RepresentationID$", "$Bandwidth", "$Number", "$Time"};

// Where the identifier at `at` ends (behind its closing '$'), with the tag's width; false when
// the text there is no well-formed identifier. `hasFormat` tells whether a tag was given.
bool readIdentifier(const std::string& text, size_t at, int& which, size_t& width, size_t& end) {
  for (int k = 0; k < 4; ++k) {
    const std::string_view id = kIdentifiers[k];
    if (text.compare(at, id.size(), id) != 0) continue;
    which = k;
    width = 0;
    const size_t after = at + id.size();
    if (k == 0) {
      end = after;
      return true;
    }
    if (after < text.size() && text[after] == '%') return readFormatTag(text, after, width, end);
    // A plain identifier: the '$' follows directly, and no '%' may stand later in the text.
    if (after < text.size() && text[after] == '$' && text.find('%', after) == std::string::npos) {
      end = after + 1;
      return true;
    }
    return false;
  }
  return false;
}

void appendPadded(std::string& out, uint64_t value, size_t width) {
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (width > n) out.append(width - n, '0');
  while (n > 0) out.push_back(digits[--n]);
}

struct TemplateValues {
  const std::string* representationId = nullptr;
  bool hasNumber = false, hasTime = false, hasBandwidth = false;
  uint64_t number = 0, time = 0, bandwidth = 0;
};

// One pass over a template: "$$" becomes "$", every well-formed identifier with a value its
// text; anything else is copied as it stands.
std::string expandTemplate(const std::string& text, const TemplateValues& values) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    const size_t dollar = text.find('$', i);
    if (dollar == std::string::npos) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, dollar - i);
    if (text.compare(dollar, 2, "$$") == 0) {
      out.push_back('$');
      i = dollar + 2;
      continue;
    }
    int which = -1;
    size_t width = 0, end = 0;
    if (readIdentifier(text, dollar, which, width, end)) {
      bool done = true;
      switch (which) {
        case 0:
          if (values.representationId)
            out.append(*values.representationId);
          else
            done = false;
          break;
        case 1:
          if (values.hasBandwidth)
            appendPadded(out, values.bandwidth, width);
          else
            done = false;
          break;
        case 2:
          if (values.hasNumber)
            appendPadded(out, values.number, width);
          else
            done = false;
          break;
        default:
          if (values.hasTime)
            appendPadded(out, values.time, width);
          else
            done = false;
          break;
      }
      if (done) {
        i = end;
        continue;
      }
    }
    out.push_back('$');
    i = dollar + 1;
  }
  return out;
}

SegmentLocation locationAt(std::string url, ByteRange range) {
  SegmentLocation location;
  location.url = std::move(url);
  if (range.length != 0) {
    location.hasRange = true;
    location.parameters.rangeLength = range.length;
    location.parameters.rangeOffset = range.offset;
  }
  return location;
}

}  // namespace

bool isValidMediaTemplate(const std::string& text) {
  if (text.empty()) return false;
  if (contains(text, "$Number") && contains(text, "$Time")) return false;
  size_t i = 0;
  while ((i = text.find('$', i)) != std::string::npos) {
    if (text.compare(i, 2, "$$") == 0) {
      i += 2;
      continue;
    }
    int which = -1;
    size_t width = 0, end = 0;
    if (!readIdentifier(text, i, which, width, end)) return false;
    i = end;
  }
  return true;
}

std::string expandSegmentTemplate(const std::string& text, const std::string* representationId,
                                  const uint64_t* number, const uint64_t* time,
                                  const uint64_t* bandwidth) {
  TemplateValues values;
  values.representationId = representationId;
  if (number) values.hasNumber = true, values.number = *number;
  if (time) values.hasTime = true, values.time = *time;
  if (bandwidth) values.hasBandwidth = true, values.bandwidth = *bandwidth;
  return expandTemplate(text, values);
}

// ---- SegmentInfo ----

std::shared_ptr<SegmentInfo> SegmentInfo::create(Period* owner, const XmlNodeRef& element,
                                                 std::shared_ptr<SegmentInfo> parent) {
  const std::vector<mpd::MpdChild> children = mpd::mpdChildren(element);
  if (XmlNodeRef node = mpd::firstNamed(children, "SegmentTemplate")) {
    return std::make_shared<SegmentTemplateInfo>(owner, node, std::move(parent));
  }
  if (XmlNodeRef node = mpd::firstNamed(children, "SegmentList")) {
    return std::make_shared<SegmentListInfo>(owner, node, std::move(parent));
  }
  const bool hasBaseUrl = !mpd::firstNamed(children, "BaseURL").isNull();
  if (XmlNodeRef node = mpd::firstNamed(children, "SegmentBase")) {
    if (!hasBaseUrl) return nullptr;
    return std::make_shared<SegmentBaseInfo>(owner, node, std::move(parent));
  }
  if (hasBaseUrl) return std::make_shared<BaseUrlSegmentInfo>(owner, std::move(parent));
  return nullptr;
}

uint64_t SegmentInfo::get(int key) const {
  uint64_t own = kUnset;
  uint64_t fallback = 0;
  switch (key) {
    case kKeyDuration: own = duration_; break;
    case kKeyStartNumber: own = startNumber_, fallback = 1; break;
    case kKeySegmentCount: own = segmentCount_; break;
    case kKeyTimescale: own = timescale_, fallback = 1; break;
    default: return 0;
  }
  if (own != kUnset) return own;
  // Iterative walk up the levels (at most three, but never recursion on input).
  for (const SegmentInfo* p = parent_.get(); p; p = p->parent_.get()) {
    const uint64_t v = key == kKeyDuration       ? p->duration_
                       : key == kKeyStartNumber  ? p->startNumber_
                       : key == kKeySegmentCount ? p->segmentCount_
                                                 : p->timescale_;
    if (v != kUnset) return v;
  }
  return fallback;
}

const std::vector<TimelineEntry>& SegmentInfo::timeline() const {
  if (!timeline_.empty()) return timeline_;
  for (const SegmentInfo* p = parent_.get(); p; p = p->parent_.get()) {
    if (!p->timeline_.empty()) return p->timeline_;
  }
  return timeline_;
}

uint64_t SegmentInfo::ownerDurationMs() const { return owner_ ? owner_->duration() : 0; }

uint64_t SegmentInfo::periodEndTicks() const {
  return truncated(static_cast<double>(ownerDurationMs()) *
                   static_cast<double>(get(kKeyTimescale)) / 1000.0);
}

void SegmentInfo::setOwnerTimelineDuration(uint64_t ms) const {
  if (owner_) owner_->setTimelineDuration(ms);
}

uint64_t SegmentInfo::ticksToMs(uint64_t ticks) const {
  return truncated(toMs(ticks, get(kKeyTimescale)));
}

void SegmentInfo::readBase(const XmlNodeRef& element) {
  static constexpr std::array<std::string_view, 3> kNames = {"startNumber", "timescale",
                                                             "duration"};
  const auto own = mpd::attributes(element, kNames);
  if (const auto& v = own[0]) startNumber_ = mpd::toUnsigned(*v);
  if (const auto& v = own[1]) {
    timescale_ = mpd::toUnsigned(*v);
    if (timescale_ == 0 || timescale_ == kUnset) timescale_ = 1;  // never a divisor of 0
  }
  if (const auto& v = own[2]) duration_ = mpd::toUnsignedFromDouble(*v);
  const XmlNodeRef timelineElement = mpd::child(element, "SegmentTimeline");
  if (!timelineElement) return;

  segmentCount_ = 0;
  uint64_t next = 0;
  for (const mpd::MpdChild& child : mpd::mpdChildren(timelineElement)) {
    if (child.localName != "S") continue;
    const XmlNodeRef& s = child.node;
    TimelineEntry e;
    static constexpr std::array<std::string_view, 3> kS = {"r", "d", "t"};
    const auto a = mpd::attributes(s, kS);
    e.r = mpd::toSigned32(a[0].value_or(""));
    e.d = a[1] ? mpd::toUnsignedFromDouble(*a[1]) : duration_;
    e.t = a[2] ? mpd::toUnsignedFromDouble(*a[2]) : next;
    // An entry without a usable duration says nothing about segments: skipped.
    if (e.d == 0 || e.d == kUnset) continue;
    next = addSat(addSat(e.t, e.d), e.r > 0 ? mulSat(static_cast<uint64_t>(e.r), e.d) : 0);
    timeline_.push_back(e);
    if (timeline_.size() >= kMax) break;
  }

  const uint64_t end = periodEndTicks();
  uint64_t total = 0;
  uint64_t count = 0;
  size_t kept = 0;
  for (size_t i = 0; i < timeline_.size(); ++i) {
    TimelineEntry& e = timeline_[i];
    const uint64_t room = kMax - count;
    if (room == 0) break;
    uint64_t n;
    if (e.r >= 0) {
      n = std::min(repeatCount(e), room);
      e.r = static_cast<int32_t>(n - 1);
    } else {
      const bool last = i + 1 == timeline_.size();
      uint64_t span;
      if (!last)
        span = timeline_[i + 1].t > e.t ? timeline_[i + 1].t - e.t : 0;
      else
        span = end > total ? end - total : 0;
      n = std::min(span / e.d, room);
      if (!last) e.r = n == 0 ? 0 : static_cast<int32_t>(n - 1);
    }
    count += n;
    total = addSat(total, mulSat(n, e.d));
    ++kept;
  }
  timeline_.resize(kept);
  segmentCount_ = count;
  setOwnerTimelineDuration(truncated(toMs(total, get(kKeyTimescale))));
}

uint64_t SegmentInfo::segmentDurationMs(uint32_t index) const {
  const std::vector<TimelineEntry>& line = timeline();
  uint64_t c = 0;
  uint64_t d = 0;
  for (const TimelineEntry& e : line) {
    if (e.r < 0) {
      d = e.d;
      break;
    }
    const uint64_t n = repeatCount(e);
    if (index < c + n && e.d != 0) {
      d = e.d;
      break;
    }
    c += n;
  }
  if (d == 0) d = get(kKeyDuration);
  return ticksToMs(d);
}

uint64_t SegmentInfo::segmentStartMs(uint32_t index) const {
  const std::vector<TimelineEntry>& line = timeline();
  if (line.empty()) return ticksToMs(mulSat(index, get(kKeyDuration)));
  const uint64_t end = periodEndTicks();
  uint64_t c = 0;
  uint64_t sum = 0;
  for (const TimelineEntry& e : line) {
    if (e.r < 0) {
      uint64_t k = index - c;
      const uint64_t untilEnd = end > sum ? (end - sum + e.d - 1) / e.d : 0;
      k = std::min(k, untilEnd);
      sum = addSat(sum, mulSat(k, e.d));
      return ticksToMs(sum);
    }
    const uint64_t n = repeatCount(e);
    if (index < c + n) return ticksToMs(addSat(sum, mulSat(index - c, e.d)));
    sum = addSat(sum, mulSat(n, e.d));
    c += n;
  }
  return ticksToMs(sum);
}

uint32_t SegmentInfo::segmentIndexAt(uint64_t timeMs) const {
  const uint64_t ticks =
      truncated(static_cast<double>(get(kKeyTimescale)) * static_cast<double>(timeMs) / 1000.0);
  const std::vector<TimelineEntry>& line = timeline();
  uint64_t count = 0;
  if (line.empty()) {
    const uint64_t d = get(kKeyDuration);
    count = d == 0 ? 0 : ticks / d;
  } else {
    const uint64_t end = periodEndTicks();
    uint64_t sum = 0;
    for (const TimelineEntry& e : line) {
      if (e.r < 0) {
        if (sum >= end || sum >= ticks) break;
        const uint64_t byTime = (ticks - sum) / e.d;
        const uint64_t byEnd = (end - sum + e.d - 1) / e.d;
        count += std::min(byTime, byEnd);
        break;
      }
      const uint64_t n = repeatCount(e);
      const uint64_t span = mulSat(n, e.d);
      if (addSat(sum, span) <= ticks) {
        count += n;
        sum = addSat(sum, span);
        continue;
      }
      count += (ticks - sum) / e.d;
      break;
    }
  }
  return static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
}

uint64_t SegmentInfo::segmentTime(uint32_t index) const {
  const std::vector<TimelineEntry>& line = timeline();
  uint64_t c = 0;
  for (const TimelineEntry& e : line) {
    if (e.r < 0) return addSat(e.t, mulSat(index - c, e.d));
    const uint64_t n = repeatCount(e);
    if (index < c + n) return addSat(e.t, mulSat(index - c, e.d));
    c += n;
  }
  // Past the timeline (the next number of a dynamic presentation): on from its end at the
  // last entry's duration.
  if (!line.empty())
    return addSat(addSat(line.back().t, mulSat(repeatCount(line.back()), line.back().d)),
                  mulSat(index - c, line.back().d));
  return mulSat(index, get(kKeyDuration));
}

void SegmentInfo::mergeTimeline(const SegmentInfo* previous) {
  if (!previous) return;
  const std::vector<TimelineEntry>& old = previous->timeline_;
  const uint64_t firstT = timeline_.empty() ? 0 : timeline_.front().t;
  std::vector<TimelineEntry> kept;
  uint64_t collected = 0;
  const uint64_t oldEnd = previous->periodEndTicks();
  uint64_t openSpans = 0;
  bool stop = false;
  for (size_t i = 0; i < old.size() && !stop; ++i) {
    const TimelineEntry& e = old[i];
    if (e.d == 0) continue;
    uint64_t n;
    if (e.r >= 0) {
      n = repeatCount(e);
    } else {
      uint64_t span;
      if (i + 1 < old.size())
        span = old[i + 1].t > e.t ? old[i + 1].t - e.t : 0;
      else
        span = oldEnd > openSpans ? oldEnd - openSpans : 0;
      n = std::min(span / e.d, kMax);
      openSpans = addSat(openSpans, mulSat(n, e.d));
    }
    if (n == 0 || e.t >= firstT) {
      if (e.t == firstT && n != 0) stop = true;
      continue;
    }
    // Segments t + k d for k < n that start before firstT; one starting at firstT ends it.
    const uint64_t gap = firstT - e.t;
    uint64_t k = std::min(n, (gap + e.d - 1) / e.d);
    if (k < n && addSat(e.t, mulSat(k, e.d)) == firstT) stop = true;
    if (k == 0) continue;
    collected += k;
    if (!kept.empty()) {
      TimelineEntry& back = kept.back();
      if (back.d == e.d && addSat(back.t, mulSat(repeatCount(back), back.d)) == e.t &&
          repeatCount(back) + k <= static_cast<uint64_t>(INT32_MAX)) {
        back.r += static_cast<int32_t>(k);
        continue;
      }
    }
    kept.push_back({e.t, e.d, static_cast<int32_t>(std::min<uint64_t>(k - 1, INT32_MAX - 1))});
  }
  if (collected == 0) return;
  const uint64_t own = segmentCount_ == kUnset ? 0 : segmentCount_;
  // Bounded history: the oldest segments go first.
  uint64_t excess = collected + own > kMax ? collected + own - kMax : 0;
  size_t drop = 0;
  while (excess > 0 && drop < kept.size()) {
    TimelineEntry& front = kept[drop];
    const uint64_t n = repeatCount(front);
    if (n <= excess) {
      excess -= n, collected -= n, ++drop;
    } else {
      front.t = addSat(front.t, mulSat(excess, front.d));
      front.r -= static_cast<int32_t>(excess);
      collected -= excess, excess = 0;
    }
  }
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(drop));
  uint64_t keptTicks = 0;
  for (const TimelineEntry& e : kept) keptTicks = addSat(keptTicks, mulSat(repeatCount(e), e.d));
  kept.insert(kept.end(), timeline_.begin(), timeline_.end());
  timeline_ = std::move(kept);
  segmentCount_ = own + collected;
  if (owner_ && collected != 0) {
    uint64_t ownTicks = 0;
    for (const TimelineEntry& e : timeline_) {
      if (e.r >= 0) ownTicks = addSat(ownTicks, mulSat(repeatCount(e), e.d));
    }
    (void)keptTicks;
    setOwnerTimelineDuration(truncated(toMs(ownTicks, get(kKeyTimescale))));
  }
}

// ---- SegmentTemplateInfo ----

SegmentTemplateInfo::SegmentTemplateInfo(Period* owner, const XmlNodeRef& element,
                                         std::shared_ptr<SegmentInfo> parent)
    : SegmentInfo(owner, std::move(parent)) {
  readBase(element);
  std::string media(mpd::attributeText(element, "media"));
  if (isValidMediaTemplate(media)) media_ = std::move(media);
  std::string init;
  if (const auto v = mpd::attribute(element, "initialization")) {
    init = std::string(*v);
  } else if (XmlNodeRef child = mpd::child(element, "Initialization")) {
    init = std::string(mpd::attributeText(child, "sourceURL"));
  }
  if (!contains(init, "$Number") && !contains(init, "$Time")) initialization_ = std::move(init);
  if (timeline_.empty()) {
    const uint64_t segmentMs = ticksToMs(get(kKeyDuration));
    const uint64_t periodMs = ownerDurationMs();
    if (segmentMs != 0 && periodMs != 0) {
      segmentCount_ =
          static_cast<uint32_t>(periodMs / segmentMs) + (periodMs % segmentMs > 50 ? 1 : 0);
    }
  }
}

bool SegmentTemplateInfo::isValid() const {
  return !media_.empty() && !contains(initialization_, "$Number") &&
         !contains(initialization_, "$Time");
}

const std::string& SegmentTemplateInfo::effectiveMediaTemplate() const {
  const SegmentInfo* level = this;
  while (level) {
    if (level->kind() != SegmentInfoKind::kSegmentTemplate) break;
    const auto* t = static_cast<const SegmentTemplateInfo*>(level);
    if (!t->media_.empty()) return t->media_;
    level = level->parent().get();
  }
  return media_;
}

SegmentLocation SegmentTemplateInfo::mediaSegment(const SegmentRequest& request) const {
  const std::string& media = effectiveMediaTemplate();
  if (media.empty()) return {};
  const uint64_t number = addSat(get(kKeyStartNumber), request.index);
  const uint64_t time = segmentTime(request.index);
  const std::string text =
      expandSegmentTemplate(media, &request.representationId, &number, &time, &request.bandwidth);
  return locationAt(resolveUrl(request.baseUrl, text), {});
}

SegmentLocation SegmentTemplateInfo::initializationSegment(const SegmentRequest& request) const {
  if (initialization_.empty()) return {};
  const std::string text = expandSegmentTemplate(initialization_, &request.representationId,
                                                 nullptr, nullptr, &request.bandwidth);
  return locationAt(resolveUrl(request.baseUrl, text), {});
}

// ---- SegmentListInfo ----

SegmentListInfo::SegmentListInfo(Period* owner, const XmlNodeRef& element,
                                 std::shared_ptr<SegmentInfo> parent)
    : SegmentInfo(owner, std::move(parent)) {
  readBase(element);
  XmlNodeRef first = mpd::child(element, "SegmentURL");
  if (first) {
    if (timeline_.empty()) {
      uint64_t count = 0;
      for (XmlNodeRef u = first; u && count < kMax; u = mpd::nextSibling(u, "SegmentURL")) ++count;
      segmentCount_ = count;
      const uint64_t segmentMs = ticksToMs(get(kKeyDuration));
      if (segmentMs != 0) setOwnerTimelineDuration(mulSat(count, segmentMs));
    }
    // One entry per SegmentURL element, up to the count: a count from a timeline beyond the
    // elements adds no entries (nothing names those segments), so memory follows the MPD.
    const uint64_t size = std::min(get(kKeySegmentCount), kMax);
    for (XmlNodeRef u = first; u && urls_.size() < size; u = mpd::nextSibling(u, "SegmentURL")) {
      Url url;
      url.media = std::string(mpd::attributeText(u, "media"));
      if (auto range = parseByteRange(mpd::attributeText(u, "mediaRange"))) url.range = *range;
      urls_.push_back(std::move(url));
    }
  }
  if (XmlNodeRef init = mpd::child(element, "Initialization")) {
    initializationUrl_ = std::string(mpd::attributeText(init, "sourceURL"));
    if (auto range = parseByteRange(mpd::attributeText(init, "range"))) {
      initializationRange_ = *range;
    }
  }
}

const std::vector<SegmentListInfo::Url>& SegmentListInfo::effectiveUrls() const {
  const SegmentInfo* level = this;
  while (level && level->kind() == SegmentInfoKind::kSegmentList) {
    const auto* list = static_cast<const SegmentListInfo*>(level);
    if (!list->urls_.empty()) return list->urls_;
    level = level->parent().get();
  }
  return urls_;
}

SegmentLocation SegmentListInfo::mediaSegment(const SegmentRequest& request) const {
  const std::vector<Url>& urls = effectiveUrls();
  if (request.index >= urls.size()) return {};
  const Url& u = urls[request.index];
  return locationAt(resolveUrl(request.baseUrl, u.media), u.range);
}

SegmentLocation SegmentListInfo::initializationSegment(const SegmentRequest& request) const {
  if (request.index >= effectiveUrls().size()) return {};
  if (!initializationUrl_.empty()) {
    return locationAt(resolveUrl(request.baseUrl, initializationUrl_), initializationRange_);
  }
  // A single file whose list names the initialisation by range only.
  if (initializationRange_.length != 0) return locationAt(request.baseUrl, initializationRange_);
  return {};
}

// ---- SegmentBaseInfo ----

SegmentBaseInfo::SegmentBaseInfo(Period* owner, const XmlNodeRef& element,
                                 std::shared_ptr<SegmentInfo> parent)
    : SegmentInfo(owner, std::move(parent)) {
  readBase(element);
  indexRangeExact_ = mpd::toBoolean(mpd::attributeText(element, "indexRangeExact"));
  if (auto range = parseByteRange(mpd::attributeText(element, "indexRange"))) {
    indexRange_ = *range;
  } else if (XmlNodeRef index = mpd::child(element, "RepresentationIndex")) {
    indexUrl_ = std::string(mpd::attributeText(index, "sourceURL"));
  }
  if (XmlNodeRef init = mpd::child(element, "Initialization")) {
    initializationUrl_ = std::string(mpd::attributeText(init, "sourceURL"));
    if (initializationUrl_.empty()) {
      if (auto range = parseByteRange(mpd::attributeText(init, "range"))) {
        initializationRange_ = *range;
      }
    }
  }
  if (initializationUrl_.empty() && initializationRange_.length == 0 && indexRange_.length != 0 &&
      indexRange_.offset > 1) {
    initializationRange_ = {indexRange_.offset, 0};
  }
  const bool hasInit = !initializationUrl_.empty() || initializationRange_.length != 0;
  const bool hasIndex = !indexUrl_.empty() || indexRange_.length != 0;
  if (hasInit && hasIndex) segmentCount_ = 1;
}

SegmentLocation SegmentBaseInfo::initializationSegment(const SegmentRequest& request) const {
  if (!initializationUrl_.empty())
    return locationAt(resolveUrl(request.baseUrl, initializationUrl_), {});
  if (initializationRange_.length != 0) return locationAt(request.baseUrl, initializationRange_);
  return {};
}

SegmentLocation SegmentBaseInfo::indexSegment(const SegmentRequest& request) const {
  if (!indexUrl_.empty()) return locationAt(resolveUrl(request.baseUrl, indexUrl_), {});
  if (indexRange_.length != 0) return locationAt(request.baseUrl, indexRange_);
  return {};
}

SegmentLocation SegmentBaseInfo::mediaSegment(const SegmentRequest& request) const {
  if (request.index >= segments_.size()) return {};
  const IndexedSegment& s = segments_[request.index];
  return locationAt(request.baseUrl, {s.size, s.offset});
}

bool SegmentBaseInfo::applySegmentIndex(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX || !isSingleBoxOfType(data, size, "sidx")) return false;
  IsoBmffDocument document(1);
  document.append(data, size);
  document.parse();
  const IsoBox* found = document.root().firstChild("sidx");
  if (!found || found->status() != BoxParseStatus::kOk) return false;
  const auto& box = static_cast<const SegmentIndexBox&>(*found);
  // The references follow 8 (header) + 4 (version, flags) + 8 + 8 or 16 + 4 bytes.
  const uint64_t referencesAt = 8 + 4 + 8 + (box.version() == 0 ? 8 : 16) + 4;
  if (size < referencesAt) return false;
  // The count is the low 16 bits of its word; only references whose 12 bytes are present.
  const uint64_t held = (size - referencesAt) / 12;
  const uint32_t count =
      static_cast<uint32_t>(std::min<uint64_t>(box.referenceCount & 0xFFFF, held));
  if (count == 0) return false;
  std::vector<IndexedSegment> segments;
  std::vector<TimelineEntry> line;
  segments.reserve(count);
  uint64_t offset = addSat(addSat(indexRange_.offset, indexRange_.length), box.firstOffset);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t referencedSize = 0, duration = 0;
    uint8_t type = 0;
    box.referenceSize(i, referencedSize, type);
    box.referenceDuration(i, duration, type);
    segments.push_back({duration, referencedSize, offset});
    offset = addSat(offset, referencedSize);
    if (!line.empty() && line.back().d == duration && line.back().r < INT32_MAX) {
      ++line.back().r;
    } else if (line.empty()) {
      line.push_back({0, duration, 0});
    } else {
      const TimelineEntry& last = line.back();
      line.push_back({addSat(last.t, mulSat(repeatCount(last), last.d)), duration, 0});
    }
  }
  segments_ = std::move(segments);
  timescale_ = box.timescale == 0 ? 1 : box.timescale;
  segmentCount_ = count;
  timeline_ = std::move(line);
  return true;
}

// ---- BaseUrlSegmentInfo ----

BaseUrlSegmentInfo::BaseUrlSegmentInfo(Period* owner, std::shared_ptr<SegmentInfo> parent)
    : SegmentInfo(owner, std::move(parent)) {
  segmentCount_ = 1;
}

SegmentLocation BaseUrlSegmentInfo::mediaSegment(const SegmentRequest& request) const {
  return locationAt(request.baseUrl, {});
}

}  // namespace orbel::abr
