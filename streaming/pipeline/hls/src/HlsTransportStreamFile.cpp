// A transport-stream file played as an HLS playlist made for it: its time stamps, the
// playlist of one segment or of byte-range segments, the read of its tail and the bound on
// the segment bytes held.

#include "hls/HlsStream.h"

#include "HlsStreamTrack.h"

#include <algorithm>
#include <cstdio>

#include "parsers/ts/TsFields.h"
#include "pipeline/ts/TsProbe.h"

#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"

namespace orbel::abr {

using namespace hlsstream;

bool HlsTransportStreamFile::transportStreamStamps(const uint8_t* data, size_t size, ClockTime& first,
                                      ClockTime& last) {
  constexpr size_t kPacket = TsProbe::kPacketBytes;
  first = last = ClockTime::invalid();
  if (data == nullptr) return false;
  // The first packet boundary: three sync bytes a packet from each other (a tail read from a boundary
  // of the file's own starts there at once).
  size_t at = 0;
  while (at + 3 * kPacket <= size &&
         !(data[at] == tsfields::kSyncByte && data[at + kPacket] == tsfields::kSyncByte &&
           data[at + 2 * kPacket] == tsfields::kSyncByte))
    ++at;
  if (at + 3 * kPacket > size || at >= kPacket) return false;
  // Stamps compare in the modular order of 33-bit time: those past a wrap come after those
  // before it.
  for (; at + kPacket <= size; at += kPacket) {
    TsProbe packet(data + at);
    if (!packet.hasSync()) break;
    uint16_t length = 0;
    ClockTime pts;
    if (!packet.payloadUnitStart() || !packet.readPesStart(length, nullptr, &pts) ||
        !pts.isValid())
      continue;
    const ClockTime stamp = ClockTime::fromPcr(pts.toPts(), 0);
    first = ClockTime::earliestOf(first, stamp);
    last = last.isValid() && ClockTime::isAfter(last, stamp) ? last : stamp;
  }
  return first.isValid();
}

namespace {
// One frame at 25 per second, past the last time stamp: the last picture's duration.
constexpr uint64_t kLastFrameTicks = 3600;

// The span from `first` to `last` and one frame, in 90 kHz units.
uint64_t spanOf(ClockTime first, ClockTime last) {
  return ClockTime::difference(last, first).toPts() + kLastFrameTicks;
}
}  // namespace

std::string HlsTransportStreamFile::transportStreamFilePlaylist(const std::vector<uint8_t>& body,
                                                   const std::string& url) {
  constexpr size_t kPacket = TsProbe::kPacketBytes;
  if (body.size() < 3 * kPacket || body[0] != tsfields::kSyncByte ||
      body[kPacket] != tsfields::kSyncByte || body[2 * kPacket] != tsfields::kSyncByte)
    return {};
  ClockTime first, last;
  if (!transportStreamStamps(body.data(), body.size(), first, last)) return {};
  const double seconds = static_cast<double>(spanOf(first, last)) / 90000.0;
  char line[64];
  std::snprintf(line, sizeof line, "#EXTINF:%.3f,\n", seconds);
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  text += "#EXT-X-TARGETDURATION:" + std::to_string(static_cast<int64_t>(seconds) + 1) + "\n";
  text += line;
  text += url + "\n#EXT-X-ENDLIST\n";
  return text;
}

std::string HlsTransportStreamFile::transportStreamRangePlaylist(const std::string& url, uint64_t length,
                                                    ClockTime first, ClockTime last,
                                                    uint64_t segmentBytes) {
  if (length == 0 || !first.isValid() || !last.isValid()) return {};
  segmentBytes = fileSegmentBytes(length, segmentBytes);
  const uint64_t count = (length + segmentBytes - 1) / segmentBytes;
  // The span in milliseconds, shared out by byte offset: segment i starts at the share of
  // its first byte, so the durations add up to the span exactly.
  const uint64_t spanMs = (spanOf(first, last) + 45) / 90;
  auto startMs = [&](uint64_t offset) {
    return static_cast<uint64_t>(static_cast<long double>(spanMs) * offset / length + 0.5L);
  };
  uint64_t longestMs = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t from = i * segmentBytes;
    longestMs = std::max(longestMs, startMs(std::min(from + segmentBytes, length)) - startMs(from));
  }
  std::string text = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  text += "#EXT-X-TARGETDURATION:" + std::to_string((longestMs + 999) / 1000) + "\n";
  char line[96];
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t from = i * segmentBytes;
    const uint64_t to = std::min(from + segmentBytes, length);
    const uint64_t ms = startMs(to) - startMs(from);
    std::snprintf(line, sizeof line, "#EXTINF:%llu.%03llu,\n#EXT-X-BYTERANGE:%llu@%llu\n",
                  static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000),
                  static_cast<unsigned long long>(to - from),
                  static_cast<unsigned long long>(from));
    text += line;
    text += url + "\n";
  }
  text += "#EXT-X-ENDLIST\n";
  return text;
}

uint64_t HlsTransportStreamFile::fileSegmentBytes(uint64_t length, uint64_t segmentBytes) {
  constexpr uint64_t kPacket = TsProbe::kPacketBytes;
  const uint64_t packets = std::max<uint64_t>(segmentBytes / kPacket, 1);
  const uint64_t filePackets = length / kPacket + 1;
  return std::max(packets, (filePackets + kMaxFileSegments - 1) / kMaxFileSegments) * kPacket;
}

bool HlsStreamFactory::mediaFileRequest(const MediaStreamRequest& request,
                                        std::vector<uint8_t>& playlist, MediaStreamRequest& made) {
  if (request.body == nullptr) return false;
  const std::string& url = request.resolvedUrl.empty() ? request.manifestUrl : request.resolvedUrl;
  const std::vector<uint8_t>& body = *request.body;
  std::string text;
  if (request.resourceLength == 0) {
    // The file whole (a server that does not answer ranges): one segment.
    text = HlsStream::transportStreamFilePlaylist(body, url);
  } else {
    // Its head: the stream plays the file by ranges, its playlist one segment of the whole
    // file until the stream has read the tail (or at once when the head is the whole file).
    constexpr size_t kPacket = TsProbe::kPacketBytes;
    ClockTime first, last;
    if (body.size() < 3 * kPacket || body[0] != tsfields::kSyncByte ||
        body[kPacket] != tsfields::kSyncByte || body[2 * kPacket] != tsfields::kSyncByte ||
        !HlsStream::transportStreamStamps(body.data(), body.size(), first, last))
      return false;
    const bool whole = body.size() >= request.resourceLength;
    text = HlsStream::transportStreamRangePlaylist(url, request.resourceLength, first,
                                                   whole ? last : first, request.resourceLength);
    made = request;
    made.firstMediaTime = whole ? kNoMediaTime : first.toPts();
  }
  if (text.empty()) return false;
  if (request.resourceLength == 0) made = request;
  playlist.assign(text.begin(), text.end());
  made.body = &playlist;
  made.madePlaylist = true;
  return true;
}

std::shared_ptr<MediaStreamBase> HlsStreamFactory::createMediaFileStream(
    const MediaStreamRequest& request) {
  std::vector<uint8_t> playlist;
  MediaStreamRequest made;
  return mediaFileRequest(request, playlist, made) ? createHlsStream(made) : nullptr;
}

}  // namespace orbel::abr
