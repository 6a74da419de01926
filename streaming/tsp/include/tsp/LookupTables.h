// Constant lookup tables that the manifest and container parsers and the streaming session
// read, with the rule by which each is looked up. The tables are constant data: complete
// before any thread runs and never written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orbel::tsp {

// --- DASH profiles: the segment container kind ---
constexpr int32_t kContainerIsoBmff = 1;
constexpr int32_t kContainerMpeg2Ts = 0;
constexpr int32_t kContainerUnknown = 4;  // no known profile
std::optional<int32_t> dashProfileKind(std::string_view urn);
// The kind of the first profile of the list that the table knows; kContainerUnknown when none.
int32_t dashContainerKind(const std::vector<std::string>& profiles);

// --- Track names: the prefix by track kind, and the word before a rendition's bit rate ---
enum class TrackKind { Audio, Video, Subtitles, Other };
std::string_view trackPathPrefix(TrackKind kind);
constexpr std::string_view kBitrateWord = "Bitrate";

// --- XML: the two namespace prefixes reserved by Namespaces in XML ---
std::optional<std::string_view> reservedXmlNamespace(std::string_view prefix);

// --- Requests permitted in delivery modes 1 and 2 ---
// false for a kind the mode's table does not hold and for any other mode.
bool requestPermitted(int32_t deliveryMode, int32_t requestKind);

// --- DASH segment information: the defaults at the top of an inheritance chain ---
enum SegmentAttribute : int32_t {
  kSegmentDuration = 0,
  kStartNumber = 1,
  kInheritedValue = 2,
  kTimescale = 3,
};
std::optional<uint64_t> segmentAttributeDefault(int32_t attribute);

// --- Codec strings ---
constexpr int32_t kCodecVideo = 1;
constexpr int32_t kCodecAudio = 2;
// The kind of the first key, in ascending byte order, that begins the entry; 0 for none.
int32_t codecKind(std::string_view entry);
struct CodecChoice {
  std::string video;  // the first video entry of the list, trimmed
  std::string audio;  // the first audio entry
};
// Splits a codecs list at each comma, trims white space around each entry and takes the
// first video and the first audio entry; entries of no known kind are ignored.
CodecChoice chooseCodecs(std::string_view codecs);

// --- ISO base media boxes whose payload is a sequence of child boxes ---
bool isContainerBoxType(std::string_view type);
std::span<const std::string_view> containerBoxTypes();  // in table order

// --- DASH role and accessibility descriptors ---
// The flag of the value under the role scheme ("urn:mpeg:dash:role:2011" or
// "urn:mpeg:dash:role") or the audio-purpose scheme; 0 for any other scheme or value. Values
// compare case-sensitively.
int32_t dashRoleFlag(std::string_view scheme, std::string_view value);

}  // namespace orbel::tsp
