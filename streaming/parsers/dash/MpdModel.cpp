#include "parsers/dash/MpdModel.h"

#include <map>
#include <utility>

#include "MpdText.h"
#include "parsers/UrlHelpers.h"
#include "parsers/XmlLookup.h"
#include "parsers/XsDuration.h"
#include "parsers/dash/ManifestDocument.h"
#include "base/Base64Bytes.h"

namespace orbel::abr {

namespace {

bool containsText(const std::string& text, std::string_view what) {
  return text.find(what) != std::string::npos;
}

// Role values by scheme and value.
const std::map<std::string, int32_t>& dashRoles() {
  static const std::map<std::string, int32_t> roles = {
      {"main", 1024}, {"supplementary", 2048}, {"commentary", 16384}, {"alternate", 8192},
      {"dub", 4096},  {"caption", 256},        {"subtitle", 512}};
  return roles;
}
const std::map<std::string, int32_t>& audioPurposeRoles() {
  static const std::map<std::string, int32_t> roles = {{"2", 32768}};
  return roles;
}

}  // namespace

std::string MpdElement::effectiveBaseUrl() const {
  return resolveUrl(parent_ ? parent_->effectiveBaseUrl() : std::string(), baseUrl_);
}

// ---- Descriptor ----

Descriptor::Descriptor(const BaseUrlElement* parent, const XmlNodeRef& element)
    : MpdElement(parent, element),
      schemeIdUri(mpd::attributeText(element, "schemeIdUri")),
      value(mpd::attributeText(element, "value")),
      id(mpd::attributeText(element, "id")) {}

int32_t roleValue(const Descriptor& descriptor) {
  const std::map<std::string, int32_t>* table = nullptr;
  if (descriptor.schemeIdUri == "urn:mpeg:dash:role:2011" ||
      descriptor.schemeIdUri == "urn:mpeg:dash:role") {
    table = &dashRoles();
  } else if (descriptor.schemeIdUri == "urn:tva:metadata:cs:AudioPurposeCS:2007") {
    table = &audioPurposeRoles();
  }
  if (!table) return 0;
  const auto it = table->find(descriptor.value);
  return it == table->end() ? 0 : it->second;
}

std::pair<std::string, std::string> contentTypeFromMimeType(std::string_view mimeType) {
  const size_t slash = mimeType.rfind('/');
  if (slash == std::string_view::npos) return {std::string(mimeType), std::string()};
  std::string type(mimeType.substr(0, slash));
  std::string subtype(mimeType.substr(slash + 1));
  if (subtype == "ttml+xml") type = "ttml";
  return {std::move(type), std::move(subtype)};
}

// ---- Representation ----

Representation::Representation(AdaptationSet* parent, Period* period, const XmlNodeRef& element)
    : MpdElement(parent, element), set_(parent) {
  static constexpr std::array<std::string_view, 6> kNames = {"id",       "bandwidth", "codecs",
                                                             "mimeType", "width",     "height"};
  auto own = mpd::attributes(element, kNames);
  // codecs, mimeType, width and height inherit from the enclosing AdaptationSet element.
  if (!own[2] || !own[3] || !own[4] || !own[5]) {
    const auto set = mpd::attributes(parentNode(element), kNames);
    for (size_t k = 2; k < 6; ++k) {
      if (!own[k]) own[k] = set[k];
    }
  }
  id = std::string(own[0].value_or(""));
  bandwidth = static_cast<uint32_t>(mpd::toUnsigned(own[1].value_or("")));
  codecs = std::string(own[2].value_or(""));
  mimeType = std::string(own[3].value_or(""));
  width = static_cast<uint32_t>(mpd::toUnsigned(own[4].value_or("")));
  height = static_cast<uint32_t>(mpd::toUnsigned(own[5].value_or("")));
  segmentInfo = SegmentInfo::create(period, element, parent->effectiveSegmentInfo());
}

std::shared_ptr<SegmentInfo> Representation::effectiveSegmentInfo() const {
  if (segmentInfo && segmentInfo->isValid()) return segmentInfo;
  return set_->effectiveSegmentInfo();
}

bool Representation::matches(const RepresentationKey& key) const {
  return (key.id.empty() || key.id == id) && (key.bandwidth == 0 || key.bandwidth == bandwidth);
}

std::shared_ptr<SegmentInfo> Representation::fillRequest(SegmentRequest& request) const {
  request.baseUrl = resolveUrl(request.baseUrl, baseUrl_);
  request.representationId = id;
  request.codecs = codecs;
  request.bandwidth = bandwidth;
  return effectiveSegmentInfo();
}

BitrateEntry Representation::bitrateEntry() const {
  BitrateEntry entry;
  entry.kilobits = static_cast<uint32_t>(bandwidth / 1000);
  entry.valid = entry.kilobits != 0;
  entry.width = width;
  entry.height = height;
  entry.id = id.c_str();
  entry.bandwidth = bandwidth;
  return entry;
}

void Representation::mergeFrom(const Representation& old) {
  if (segmentInfo) segmentInfo->mergeTimeline(old.segmentInfo.get());
}

// ---- AdaptationSet ----

AdaptationSet::AdaptationSet(Period* period, const XmlNodeRef& element)
    : MpdElement(period, element), period_(period) {
  // One walk of the children, kept by kind in document order.
  const std::vector<mpd::MpdChild> children = mpd::mpdChildren(element);
  std::vector<XmlNodeRef> protections, representationElements;
  XmlNodeRef component;
  for (const mpd::MpdChild& c : children) {
    if (c.localName == "Role" || c.localName == "Accessibility") {
      auto d = std::make_shared<Descriptor>(this, c.node);
      if (d->isValid()) (c.localName == "Role" ? roles : accessibility).push_back(std::move(d));
    } else if (c.localName == "ContentComponent") {
      if (!component) component = c.node;
    } else if (c.localName == "ContentProtection") {
      protections.push_back(c.node);
    } else if (c.localName == "Representation") {
      representationElements.push_back(c.node);
    }
  }
  if (XmlNodeRef c = component) {
    contentType = std::string(mpd::attributeText(c, "contentType"));
    mimeType = std::string(mpd::attributeText(c, "mimeType"));
    lang = std::string(mpd::attributeText(c, "lang"));
    codecs = std::string(mpd::attributeText(c, "codecs"));
  }
  static constexpr std::array<std::string_view, 6> kNames = {"id",       "group", "contentType",
                                                             "mimeType", "lang",  "codecs"};
  const auto own = mpd::attributes(element, kNames);
  id = std::string(own[0].value_or(""));
  group = std::string(own[1].value_or(""));
  if (contentType.empty()) contentType = std::string(own[2].value_or(""));
  if (mimeType.empty()) mimeType = std::string(own[3].value_or(""));
  if (lang.empty()) lang = std::string(own[4].value_or(""));
  if (codecs.empty()) codecs = std::string(own[5].value_or(""));

  for (const XmlNodeRef& p : protections) {
    if (mpd::attributeText(p, "schemeIdUri") == "urn:mpeg:dash:mp4protection:2011" &&
        mpd::attributeText(p, "value") == "cenc") {
      std::string_view kids =
          findQualifiedAttribute(p, "default_KID", kCencNamespace, false).value();
      while (!kids.empty()) {
        const size_t space = kids.find(' ');
        const std::string_view token = kids.substr(0, space);
        if (auto uuid = parseUuid(token)) keyIds.push_back(*uuid);
        if (space == std::string_view::npos) break;
        kids.remove_prefix(space + 1);
      }
    }
    const XmlNodeRef pssh = findQualified(p, "pssh", kCencNamespace, false);
    if (pssh) {
      const std::string text = nodeText(pssh);
      if (!text.empty()) {
        std::vector<uint8_t> box = base64ToBytes(text);
        if (!box.empty()) protectionBoxes.push_back(std::move(box));
      }
    }
  }

  segmentInfo = SegmentInfo::create(period, element, period->ownSegmentInfo());

  bool failed = false;
  for (const XmlNodeRef& r : representationElements) {
    auto representation = std::make_shared<Representation>(this, period, r);
    if (representation->isValid())
      representations.push_back(std::move(representation));
    else
      failed = true;
  }
  if (contentType.empty()) {
    if (!mimeType.empty()) {
      contentType = contentTypeFromMimeType(mimeType).first;
    } else {
      for (const auto& r : representations) {
        if (!r->mimeType.empty()) {
          contentType = contentTypeFromMimeType(r->mimeType).first;
          break;
        }
      }
    }
  }
  if (failed) representations.clear();
}

AdaptationKind AdaptationSet::kind() const {
  if (containsText(contentType, "audio")) return AdaptationKind::kAudio;
  if (containsText(contentType, "video")) return AdaptationKind::kVideo;
  if (containsText(contentType, "text") || containsText(contentType, "ttml")) {
    return AdaptationKind::kText;
  }
  return AdaptationKind::kOther;
}

std::string AdaptationSet::trackName() const {
  if (!id.empty()) return id;
  std::string name = contentType;
  if (!lang.empty()) name += "_" + lang;
  if (!codecs.empty())
    name += "_" + codecs;
  else if (representations.size() == 1)
    name += "_" + representations.front()->id;
  if (!accessibility.empty()) name += "_HoH";
  return name;
}

std::shared_ptr<SegmentInfo> AdaptationSet::effectiveSegmentInfo() const {
  if (segmentInfo) return segmentInfo;
  return period_->ownSegmentInfo();
}

bool AdaptationSet::matches(const TrackSelector& selector) const {
  if (!selector.name.empty() && selector.name != trackName()) return false;
  if (!selector.contentType.empty() && selector.contentType != contentType) return false;
  if (!selector.lang.empty() && selector.lang != lang) return false;
  if (!selector.codecs.empty() && !codecs.empty() && selector.codecs != codecs) return false;
  return true;
}

std::shared_ptr<SegmentInfo> AdaptationSet::findRepresentation(const RepresentationKey& key,
                                                               SegmentRequest& request) const {
  request.baseUrl = resolveUrl(request.baseUrl, baseUrl_);
  for (const auto& r : representations) {
    if (r->matches(key)) return r->fillRequest(request);
  }
  return nullptr;
}

bool AdaptationSet::containerFormat(int32_t& format) const {
  std::string_view mime = mimeType;
  if (mime.empty()) {
    for (const auto& r : representations) {
      if (!r->mimeType.empty()) {
        mime = r->mimeType;
        break;
      }
    }
  }
  if (mime.empty()) return false;
  const auto [type, subtype] = contentTypeFromMimeType(mime);
  if (type == "ttml") {
    format = 3;
    return true;
  }
  if (subtype == "mp4") {
    format = 2;
    return true;
  }
  return false;
}

void AdaptationSet::appendBitrateEntries(std::vector<BitrateEntry>& entries) const {
  for (const auto& r : representations) {
    const BitrateEntry entry = r->bitrateEntry();
    if (entry.kilobits == 0) continue;
    auto at = entries.begin();
    while (at != entries.end() && at->bandwidth <= entry.bandwidth) ++at;
    entries.insert(at, entry);
  }
}

void AdaptationSet::describeTrack(TrackDescription& description, SegmentRequest& request) const {
  const AdaptationKind k = kind();
  std::string name, label, format;
  if (k != AdaptationKind::kOther) {
    // A representation that matches fills the request, with or without addressing.
    request.representationId.clear();
    findRepresentation({}, request);
    if (!request.representationId.empty()) {
      format = request.codecs;
      label = group;
      const char* word = k == AdaptationKind::kVideo  ? "video "
                         : k == AdaptationKind::kText ? "sub-title "
                                                      : "audio ";
      name = std::string(word) + " " + trackName();
      if (group.empty()) label = name;
    } else if (containsText(contentType, "ttml")) {
      format = "ttml";
    }
  }
  description.set(static_cast<int32_t>(k), std::move(name), std::move(label));
  description.setLanguage(lang);
  description.setFormat(std::move(format));
  description.setFurther({}, {});
  int32_t bits = 0;
  for (const auto& d : roles) bits |= roleValue(*d);
  for (const auto& d : accessibility) bits |= roleValue(*d);
  description.setRoleBits(bits);
}

void AdaptationSet::mergeFrom(const AdaptationSet& old) {
  if (segmentInfo) segmentInfo->mergeTimeline(old.segmentInfo.get());
  if (representations.size() == old.representations.size()) {
    for (size_t i = 0; i < representations.size(); ++i) {
      representations[i]->mergeFrom(*old.representations[i]);
    }
  }
}

// ---- Period ----

Period::Period(ManifestDocument* document, const XmlNodeRef& element, const Period* previous)
    : MpdElement(document, element), document_(document) {
  if (const auto v = mpd::attribute(element, "duration")) durationMs = xsDurationToUnits(*v, 1000);
  if (const auto v = mpd::attribute(element, "start")) {
    startMs = xsDurationToUnits(*v, 1000);
    beginMs_ = startMs;
  } else if (previous != nullptr && previous->durationMs != 0) {
    beginMs_ = mpd::addSat(previous->beginMs_, previous->durationMs);
  }
  id = std::string(mpd::attributeText(element, "id"));
  segmentInfo = SegmentInfo::create(this, element, nullptr);
  bool failed = false;
  for (const mpd::MpdChild& c : mpd::mpdChildren(element)) {
    if (c.localName != "AdaptationSet") continue;
    auto set = std::make_shared<AdaptationSet>(this, c.node);
    if (set->representations.empty())
      failed = true;
    else
      adaptationSets.push_back(std::move(set));
  }
  if (failed) adaptationSets.clear();
}

bool Period::hasVideo() const {
  for (const auto& a : adaptationSets) {
    if (a->kind() == AdaptationKind::kVideo) return true;
  }
  return false;
}

bool Period::hasContentType(std::string_view contentType) const {
  for (const auto& a : adaptationSets) {
    if (a->contentType == contentType) return true;
  }
  return false;
}

uint64_t Period::duration() const {
  if (durationMs != 0) return durationMs;
  if (timelineDurationMs_ != 0) return timelineDurationMs_;
  if (!document_) return 0;
  // The last period of a complete presentation ends with it (ISO/IEC 23009-1 5.3.2.1), a
  // live one at the moment the MPD was read; either counts from the period's own begin.
  if (const uint64_t whole = document_->mediaPresentationDuration(); whole != 0)
    return whole > beginMs_ ? whole - beginMs_ : 0;
  // A live period lasts from its own begin to the moment the MPD was read, not from the
  // availability start: counted from there its segments would run ahead of what exists.
  const uint64_t age = document_->elapsedSinceAvailability();
  return age > beginMs_ ? age - beginMs_ : 0;
}

void Period::mergeFrom(const Period& old) {
  if (adaptationSets.size() != old.adaptationSets.size()) return;
  for (const auto& set : adaptationSets) {
    const std::string name = set->trackName();
    for (const auto& previous : old.adaptationSets) {
      if (previous->trackName() == name) set->mergeFrom(*previous);
    }
  }
}

size_t Period::indexOf(const TrackSelector& selector) const {
  for (size_t i = 0; i < adaptationSets.size(); ++i) {
    if (adaptationSets[i]->matches(selector)) return i;
  }
  return 0;
}

const AdaptationSet* Period::chosen(const TrackSelector& selector) const {
  if (adaptationSets.empty()) return nullptr;
  return adaptationSets[indexOf(selector)].get();
}

std::shared_ptr<SegmentInfo> Period::segmentInfoFor(const TrackSelector& selector,
                                                    SegmentRequest& request) const {
  request.baseUrl = resolveUrl(request.baseUrl, baseUrl_);
  const AdaptationSet* set = chosen(selector);
  if (!set) return nullptr;
  return set->findRepresentation(selector.key, request);
}

uint32_t Period::segmentCount(const TrackSelector& selector) const {
  SegmentRequest request;
  const auto info = segmentInfoFor(selector, request);
  if (!info) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(info->get(kKeySegmentCount), UINT32_MAX));
}

uint64_t Period::segmentStartMs(const TrackSelector& selector, uint32_t index) const {
  SegmentRequest request;
  const auto info = segmentInfoFor(selector, request);
  return info ? info->segmentStartMs(index) : 0;
}

uint32_t Period::segmentIndexAt(const TrackSelector& selector, uint64_t timeMs) const {
  SegmentRequest request;
  const auto info = segmentInfoFor(selector, request);
  return info ? info->segmentIndexAt(timeMs) : 0;
}

const std::vector<KeyId>& Period::keyIds(const TrackSelector& selector) const {
  static const std::vector<KeyId> kNone;
  const AdaptationSet* set = chosen(selector);
  return set ? set->keyIds : kNone;
}

const std::vector<ProtectionBox>& Period::protectionBoxes(const TrackSelector& selector) const {
  static const std::vector<ProtectionBox> kNone;
  const AdaptationSet* set = chosen(selector);
  return set ? set->protectionBoxes : kNone;
}

bool Period::containerFormat(const TrackSelector& selector, int32_t& format) const {
  const AdaptationSet* set = chosen(selector);
  return set && set->containerFormat(format);
}

void Period::bitrates(const TrackSelector& selector, std::vector<BitrateEntry>& out) const {
  if (const AdaptationSet* set = chosen(selector)) set->appendBitrateEntries(out);
}

void Period::describeTracks(SegmentRequest& request, std::vector<TrackDescription>& out) const {
  bool seen[3] = {false, false, false};
  for (const auto& set : adaptationSets) {
    const AdaptationKind k = set->kind();
    if (k == AdaptationKind::kOther) continue;
    SegmentRequest own = request;
    TrackDescription description;
    set->describeTrack(description, own);
    description.setIndex(static_cast<uint16_t>(document_->trackNameIndex(set->trackName())));
    int32_t bits = description.roleBits() | 2;
    if (!seen[static_cast<int>(k)]) bits |= 1;
    seen[static_cast<int>(k)] = true;
    description.setRoleBits(bits);
    out.push_back(std::move(description));
  }
}

// ---- TrackTable ----

const TrackTable::Statistics* TrackTable::TrackGroup::findStatistics(
    const RepresentationKey& key) const {
  for (const TrackRepresentation& r : representations) {
    if ((key.id.empty() || key.id == r.id) &&
        (key.bandwidth == 0 || key.bandwidth == r.bandwidth)) {
      return &r.statistics;
    }
  }
  return nullptr;
}

namespace {
TrackTable::TrackRepresentation trackRepresentationOf(const Representation& r) {
  TrackTable::TrackRepresentation out;
  out.id = r.id;
  out.bandwidth = r.bandwidth;
  out.codecs = r.codecs;
  out.width = r.width;
  out.height = r.height;
  out.mimeType = r.mimeType;
  if (const auto info = r.effectiveSegmentInfo()) {
    out.statistics = {info->get(kKeyDuration), info->get(kKeyStartNumber), info->get(kKeyTimescale),
                      info->get(kKeySegmentCount)};
  }
  return out;
}
}  // namespace

void TrackTable::addPeriod(const Period& period) {
  for (const auto& set : period.adaptationSets) {
    const std::string name = set->trackName();
    TrackGroup* group = nullptr;
    for (TrackGroup& g : groups_) {
      if (g.name == name && g.contentType == set->contentType && g.lang == set->lang) {
        group = &g;
        break;
      }
    }
    if (!group) {
      TrackGroup fresh;
      fresh.name = name;
      fresh.contentType = set->contentType;
      fresh.lang = set->lang;
      fresh.codecs = set->codecs;
      for (const auto& r : set->representations) {
        fresh.representations.push_back(trackRepresentationOf(*r));
      }
      groups_.push_back(std::move(fresh));
      continue;
    }
    for (const auto& r : set->representations) {
      TrackRepresentation* match = nullptr;
      for (TrackRepresentation& t : group->representations) {
        if (r->matches({t.id, t.bandwidth})) {
          match = &t;
          break;
        }
      }
      if (!match) {
        group->representations.push_back(trackRepresentationOf(*r));
        continue;
      }
      const auto info = r->effectiveSegmentInfo();
      const uint64_t add = info ? info->get(kKeySegmentCount) : 0;
      if (match->statistics.segmentCount == SegmentInfo::kUnset) match->statistics.segmentCount = 0;
      match->statistics.segmentCount = mpd::addSat(match->statistics.segmentCount, add);
    }
  }
  totalDurationMs_ = mpd::addSat(totalDurationMs_, period.duration());
}

uint32_t TrackTable::segmentCount(const TrackSelector& selector) const {
  for (const TrackGroup& g : groups_) {
    if (!selector.name.empty() && selector.name != g.name) continue;
    if (!selector.contentType.empty() && selector.contentType != g.contentType) continue;
    if (!selector.lang.empty() && selector.lang != g.lang) continue;
    if (!selector.codecs.empty() && !g.codecs.empty() && selector.codecs != g.codecs) continue;
    const Statistics* s = g.findStatistics(selector.key);
    if (!s || s->segmentCount == SegmentInfo::kUnset) return 0;
    return static_cast<uint32_t>(s->segmentCount);
  }
  return 0;
}

}  // namespace orbel::abr
