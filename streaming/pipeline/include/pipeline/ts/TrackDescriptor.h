#pragma once
// One elementary stream or manifest track as the session and the element choose what is
// played: built from a PMT entry (TsProbe::readPmtStreams) or from a manifest track record
// (makeTrackDescriptors). A value record, all zero when built.

#include <cstdint>
#include <string>
#include <vector>

namespace orbel::abr {

// A track as the manifests' track lists give it (HLS renditions, DASH adaptation sets).
struct ManifestTrackRecord {
  int32_t type = 0;  // 0 audio, 1 video, 2 subtitles
  bool isDefault = false;
  uint16_t id = 0;
  int32_t value = 0;
  std::string name;
  std::string group;
  std::string language;
  std::string uri;
};

struct TrackDescriptor {
  int32_t selected = 0;
  uint16_t id = 0;            // the elementary PID, or the manifest track's 16-bit value
  int32_t kind = 0;           // 0 audio, 1 video, 2 subtitles
  int32_t audioFormat = 0;    // 0x80 (MPEG audio) or 0x2000 (AAC, AC-3) for PMT audio
  char codecTag[4] = {};      // "AVC1", "H264", "HEVC" or "MPG1" for PMT video; no terminator
  char languageCode[4] = {};  // up to three characters and a NUL
  int32_t trackValue = 0;
  // The manifest record's texts; valid while that record lives, null for PMT tracks.
  const char* nameText = nullptr;
  const char* groupText = nullptr;
  const char* languageText = nullptr;
  const char* uriText = nullptr;
};

// One descriptor per record, in order.
std::vector<TrackDescriptor> makeTrackDescriptors(const std::vector<ManifestTrackRecord>& tracks);

}  // namespace orbel::abr
