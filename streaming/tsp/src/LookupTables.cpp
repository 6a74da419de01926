#include "tsp/LookupTables.h"

#include <algorithm>
#include <array>
#include <utility>

namespace orbel::tsp {

namespace {

template <typename Key, typename Value, size_t N>
using Table = std::array<std::pair<Key, Value>, N>;

template <typename Key, typename Value, size_t N, typename K>
std::optional<Value> find(const Table<Key, Value, N>& table, const K& key) {
  for (const auto& [k, v] : table)
    if (k == key) return v;
  return std::nullopt;
}

constexpr Table<std::string_view, int32_t, 6> kDashProfileKinds{{
    {"urn:mpeg:dash:profile:isoff-on-demand:2011", kContainerIsoBmff},
    {"urn:mpeg:dash:profile:isoff-live:2011", kContainerIsoBmff},
    {"urn:dvb:dash:profile:dvb-dash:isoff-ext-live:2014", kContainerIsoBmff},
    {"urn:mpeg:dash:profile:isoff-main:2011", kContainerIsoBmff},
    {"urn:mpeg:dash:profile:mp2t-simple:2011", kContainerMpeg2Ts},
    {"urn:mpeg:dash:profile:mp2t-main:2011", kContainerMpeg2Ts},
}};

constexpr Table<std::string_view, std::string_view, 2> kXmlPrefixNamespaces{{
    {"xml", "http://www.w3.org/XML/1998/namespace"},
    {"xmlns", "http://www.w3.org/2000/xmlns/"},
}};

// Request kind, permit in mode 1, permit in mode 2.
constexpr std::array<std::array<int32_t, 3>, 5> kModeRequestPermits{{
    {2, 0, 0},
    {3, 1, 1},
    {4, 0, 0},
    {11, 0, 1},
    {17, 1, 1},
}};

constexpr Table<int32_t, uint64_t, 4> kSegmentAttributeDefaults{{
    {kSegmentDuration, 0},
    {kStartNumber, 1},
    {kInheritedValue, 0},
    {kTimescale, 1},
}};

// In ascending byte order, the order in which entries are matched.
constexpr Table<std::string_view, int32_t, 17> kCodecKindPrefixes{{
    {"ac-3", kCodecAudio},
    {"ac-4", kCodecAudio},
    {"alac.", kCodecAudio},
    {"avc1.", kCodecVideo},
    {"avc2.", kCodecVideo},
    {"avc3.", kCodecVideo},
    {"avc4.", kCodecVideo},
    {"dra1.", kCodecAudio},
    {"drac.", kCodecVideo},
    {"dts", kCodecAudio},
    {"dvav.", kCodecVideo},
    {"dvhe.", kCodecVideo},
    {"ec-3", kCodecAudio},
    {"hev1.", kCodecVideo},
    {"hvc1.", kCodecVideo},
    {"mp4a.", kCodecAudio},
    {"mp4v.", kCodecVideo},
}};

constexpr std::array<std::string_view, 26> kContainerBoxTypes{
    "moov", "trak", "tref", "trgr", "edts", "mdia", "minf", "dinf", "stbl",
    "mvex", "moof", "traf", "mfra", "skip", "udta", "strk", "meta", "ipro",
    "sinf", "fiin", "paen", "meco", "stsd", "encv", "enca", "schi"};

constexpr Table<std::string_view, int32_t, 7> kDashRoleFlags{{
    {"caption", 0x100},
    {"subtitle", 0x200},
    {"main", 0x400},
    {"supplementary", 0x800},
    {"dub", 0x1000},
    {"alternate", 0x2000},
    {"commentary", 0x4000},
}};

constexpr Table<std::string_view, int32_t, 1> kAudioPurposeFlags{{{"2", 0x8000}}};

constexpr bool inByteOrder() {
  for (size_t i = 1; i < kCodecKindPrefixes.size(); ++i)
    if (!(kCodecKindPrefixes[i - 1].first < kCodecKindPrefixes[i].first)) return false;
  return true;
}
static_assert(inByteOrder(), "codec prefixes are matched in ascending byte order");

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<int32_t> dashProfileKind(std::string_view urn) {
  return find(kDashProfileKinds, urn);
}

int32_t dashContainerKind(const std::vector<std::string>& profiles) {
  for (const auto& profile : profiles)
    if (auto kind = dashProfileKind(profile)) return *kind;
  return kContainerUnknown;
}

std::string_view trackPathPrefix(TrackKind kind) {
  switch (kind) {
    case TrackKind::Audio: return "Media/audio/";
    case TrackKind::Video: return "Media/video/unknown/";
    case TrackKind::Subtitles: return "Media/subs/";
    case TrackKind::Other: break;
  }
  return "Media/other/unknown/";
}

std::optional<std::string_view> reservedXmlNamespace(std::string_view prefix) {
  return find(kXmlPrefixNamespaces, prefix);
}

bool requestPermitted(int32_t deliveryMode, int32_t requestKind) {
  if (deliveryMode != 1 && deliveryMode != 2) return false;
  for (const auto& row : kModeRequestPermits)
    if (row[0] == requestKind) return row[deliveryMode] == 1;
  return false;
}

std::optional<uint64_t> segmentAttributeDefault(int32_t attribute) {
  return find(kSegmentAttributeDefaults, attribute);
}

int32_t codecKind(std::string_view entry) {
  for (const auto& [prefix, kind] : kCodecKindPrefixes)
    if (entry.substr(0, prefix.size()) == prefix) return kind;
  return 0;
}

CodecChoice chooseCodecs(std::string_view codecs) {
  CodecChoice choice;
  while (true) {
    const size_t comma = codecs.find(',');
    const std::string_view entry = trim(codecs.substr(0, comma));
    const int32_t kind = codecKind(entry);
    if (kind == kCodecVideo && choice.video.empty()) choice.video = entry;
    if (kind == kCodecAudio && choice.audio.empty()) choice.audio = entry;
    if (comma == std::string_view::npos) break;
    codecs.remove_prefix(comma + 1);
  }
  return choice;
}

bool isContainerBoxType(std::string_view type) {
  return std::find(kContainerBoxTypes.begin(), kContainerBoxTypes.end(), type) !=
         kContainerBoxTypes.end();
}

std::span<const std::string_view> containerBoxTypes() { return kContainerBoxTypes; }

int32_t dashRoleFlag(std::string_view scheme, std::string_view value) {
  if (scheme == "urn:mpeg:dash:role:2011" || scheme == "urn:mpeg:dash:role")
    return find(kDashRoleFlags, value).value_or(0);
  if (scheme == "urn:tva:metadata:cs:AudioPurposeCS:2007")
    return find(kAudioPurposeFlags, value).value_or(0);
  return 0;
}

}  // namespace orbel::tsp
