#include "csm/StoredPlaylists.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kRange = "all.ts?RANGE=";

// Decimal digits into *value (no sign, no overflow); the text after them, or null.
const char* read_decimal(const char* p, const char* end, uint64_t* value) {
  uint64_t v = 0;
  const char* start = p;
  while (p < end && *p >= '0' && *p <= '9') {
    unsigned digit = unsigned(*p - '0');
    if (v > (UINT64_MAX - digit) / 10) return nullptr;
    v = v * 10 + digit;
    ++p;
  }
  if (p == start) return nullptr;
  *value = v;
  return p;
}

const char* find(const char* from, const char* end, const char* what) {
  size_t n = std::strlen(what);
  for (const char* p = from; p + n <= end; ++p)
    if (std::memcmp(p, what, n) == 0) return p;
  return nullptr;
}

}  // namespace

int csm_mpd_segments(const char* manifest, std::vector<csm_stored_segment>* segments,
                     int64_t* largest_ms) {
  if (!manifest || !segments || !largest_ms) return 1;
  segments->clear();
  *largest_ms = 0;
  const char* end = manifest + std::strlen(manifest);
  // Durations: every d="..." between the opening and the closing SegmentTimeline.
  const char* open = find(manifest, end, "SegmentTimeline");
  const char* close = open ? find(open + 1, end, "SegmentTimeline") : nullptr;
  if (!close) return 1;
  const char* stop = close + std::strlen("SegmentTimeline");
  for (const char* p = find(open, stop, "d=\""); p; p = find(p + 3, stop, "d=\"")) {
    uint64_t d = 0;
    if (!read_decimal(p + 3, stop, &d) || d > uint64_t(INT64_MAX)) return 1;
    segments->push_back({int64_t(d), 0, 0});
    if (int64_t(d) > *largest_ms) *largest_ms = int64_t(d);
  }
  // Ranges: every all.ts?RANGE=length-offset up to the closing SegmentList.
  const char* first = find(manifest, end, kRange);
  const char* list_end = first ? find(first, end, "/SegmentList") : nullptr;
  const char* range_stop = list_end ? list_end + std::strlen("/SegmentList") : end;
  size_t count = 0;
  for (const char* p = first; p; p = find(p + 1, range_stop, kRange)) {
    if (count >= segments->size()) return 1;
    uint64_t length = 0, offset = 0;
    const char* q = read_decimal(p + std::strlen(kRange), range_stop, &length);
    if (!q || q >= range_stop || *q != '-' || !read_decimal(q + 1, range_stop, &offset)) return 1;
    (*segments)[count].length = length;
    (*segments)[count].offset = offset;
    ++count;
  }
  if (segments->empty() || count != segments->size()) return 1;
  return 0;
}

std::string csm_write_media_playlist(const std::vector<csm_stored_segment>& segments,
                                     int64_t largest_ms) {
  std::string text = "#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:";
  text += std::to_string(largest_ms / 1000);
  text += "\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n";
  char line[96];
  for (const csm_stored_segment& s : segments) {
    std::snprintf(line, sizeof line, "#EXTINF:%" PRId64 ".%03d,\r\n", s.duration_ms / 1000,
                  int(s.duration_ms % 1000));
    text += line;
    std::snprintf(line, sizeof line, "%s%" PRIu64 "-%" PRIu64 "\r\n", kRange, s.length, s.offset);
    text += line;
  }
  text += "#EXT-X-ENDLIST\r\n";
  return text;
}

int csm_mpd_to_media_playlist(const char* manifest, std::string* playlist) {
  std::vector<csm_stored_segment> segments;
  int64_t largest = 0;
  if (!playlist || csm_mpd_segments(manifest, &segments, &largest) != 0) return 1;
  *playlist = csm_write_media_playlist(segments, largest);
  return 0;
}
