#pragma once
// What the HLS stream keeps of every rendition it has used, by the rendition's playlist URL:
// its kind and group, the sequence number and time it is at, whether its next segment still
// waits for a check against the video's time, and how that check came out.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/ClockTime.h"

namespace orbel::abr {

// One rendition's record.
struct RenditionState {
  int32_t kind = -1;       // 0 audio, 1 video (a variant), 2 subtitles
  int32_t sequence = -1;   // the media sequence number it is at
  std::string group;       // its group id (a variant: empty)
  int32_t state = 0;       // 0 known, 1 in use; the stream's marks otherwise
  bool used = false;
  bool waiting = false;    // its next segment waits for the check against the video's time
  ClockTime time;          // the start of its current segment
  int32_t durationMs = 0;  // and that segment's duration
  int32_t checkCode = 0;   // the last check: 0 aligned, 1 ahead, 2 behind
  int32_t failures = 0;
};

// What `info` answers.
struct RenditionInfo {
  int32_t kind = -1;
  int32_t sequence = -1;
  std::string group;
};

// A rendition as `refresh` takes it.
struct RenditionEntry {
  std::string url;
  int32_t kind = -1;
  std::string group;
};

class RenditionStateMap {
 public:
  // Adds each listed rendition not yet known; every listed one stops waiting.
  void refresh(const std::vector<RenditionEntry>& list);
  // Whether the URL is known; a known one is marked used.
  bool markUsed(const std::string& url);
  RenditionInfo info(const std::string& url) const;
  // 2 for an unknown URL, else the record's state.
  int32_t stateOf(const std::string& url) const;
  // The record back to what refresh made of it.
  void clear(const std::string& url);
  // Its next segment is to be checked against the video's time.
  void touch(const std::string& url);
  void setState(const std::string& url, int32_t code);
  void update(const std::string& url, int32_t sequence, int32_t durationMs);
  void setTime(const std::string& url, ClockTime time, int32_t durationMs);
  // Its segment was placed: no longer waiting, in use.
  void finish(const std::string& url);
  void addFailure(const std::string& url);
  // Checks a segment of `url` starting at `time` against the current segment of
  // `referenceUrl` (the video's): false for an unknown or not waiting `url`; true while the
  // reference has no time; otherwise the alignment test (limit the video's duration when
  // `useVideoDuration`, else 300 ms) decides, an aligned rendition stops waiting and a
  // misplaced one keeps the test's code.
  bool checkAligned(const std::string& referenceUrl, const std::string& url, ClockTime time,
                    bool useVideoDuration);

  bool contains(const std::string& url) const { return records_.count(url) != 0; }
  const RenditionState* find(const std::string& url) const;
  size_t size() const { return records_.size(); }

 private:
  std::map<std::string, RenditionState> records_;
};

}  // namespace orbel::abr
