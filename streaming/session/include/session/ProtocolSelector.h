#pragma once
// What a downloaded manifest is, and the media stream built for it. The sniff reads the first
// line (a UTF-8 byte-order mark skipped, the line ending at the first NUL, CR or LF): exactly
// "#EXTM3U" is HLS, a '<' is XML (DASH when its root is an MPD of
// "urn:mpeg:dash:schema:mpd:2011"), "WEBVTT" followed by a space, a tab or nothing is WebVTT.
// One ProtocolSelector serves one tune: it makes the manifest's DocumentTransfer and, once the
// body is in, the media stream through the factory the HLS and DASH streams register with.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "session/Transfer.h"

namespace orbel::abr {

class MediaStreamBase;
class SessionEventQueue;

enum class DocumentKind { kNone, kHls, kXml, kWebVtt };

DocumentKind sniffDocument(const uint8_t* data, size_t size);
// An XML document whose root element is "MPD" in the DASH namespace.
bool isDashManifest(const uint8_t* data, size_t size);

// What a media stream is built from.
struct MediaStreamRequest {
  SessionEventQueue* services = nullptr;
  std::string manifestUrl;  // as the tune asked for it
  std::string resolvedUrl;  // where it came from after redirects
  std::string dateText;     // the response's Date
  const std::vector<uint8_t>* body = nullptr;
  // The body is a playlist made here for a media file, not what the URL serves: the stream
  // reads its playlist from it instead of fetching the URL again.
  bool madePlaylist = false;
  // The body is the first bytes of a resource this long (a ranged answer); 0: the body is all
  // the URL serves.
  uint64_t resourceLength = 0;
  // A playlist made for a media file read by byte ranges: the first time stamp (90 kHz) of
  // the file's head, whose last one is still to be read from its tail (none: all ones).
  uint64_t firstMediaTime = ~uint64_t{0};
};

// The first bytes of a media file (a transport-stream file) the tune asks for, and the last
// bytes its stream reads for the end of its time span, when the server answers ranges.
constexpr uint64_t kMediaFileProbeBytes = uint64_t{1} << 20;
// A transport-stream file read by ranges is cut into segments of this many bytes (whole
// packets) unless the session says otherwise.
constexpr uint64_t kDefaultMediaFileSegmentBytes = uint64_t{188} * 16384;  // 3 080 192

// The protocols' stream makers; a maker that cannot build answers null.
class MediaStreamFactory {
 public:
  virtual ~MediaStreamFactory() = default;
  virtual std::shared_ptr<MediaStreamBase> createHlsStream(const MediaStreamRequest& request) = 0;
  virtual std::shared_ptr<MediaStreamBase> createDashStream(const MediaStreamRequest& request) = 0;
  // The owner's yes to DASH manifests.
  virtual bool acceptsDash() { return true; }
  // A body of no manifest protocol: a stream that plays it as the media it is (a transport
  // stream file), or null.
  virtual std::shared_ptr<MediaStreamBase> createMediaFileStream(const MediaStreamRequest&) {
    return nullptr;
  }
  // The request such a stream is made from: the manifest made for the media file goes into
  // `made`, whose body is `manifest`; false when the maker plays no such file.
  virtual bool mediaFileRequest(const MediaStreamRequest& request, std::vector<uint8_t>& manifest,
                                MediaStreamRequest& made) {
    (void)request, (void)manifest, (void)made;
    return false;
  }
};

class ProtocolSelector {
 public:
  ProtocolSelector(MediaStreamFactory* factory, SessionEventQueue* services)
      : factory_(factory), services_(services) {}

  // The manifest's transfer, reporting to the session; the request is copied into it.
  std::shared_ptr<DocumentTransfer> createDocumentTransfer(
      std::shared_ptr<TransferChannel> channel, const std::string& manifestUrl,
      std::unique_ptr<TransferMonitor> monitor, const TransferRequest& request);
  // Null when the body is no manifest of a known protocol or its maker built nothing.
  // `resourceLength` as MediaStreamRequest's.
  std::shared_ptr<MediaStreamBase> createMediaStream(const std::vector<uint8_t>& body,
                                                     const std::string& resolvedUrl,
                                                     const std::string& dateText,
                                                     uint64_t resourceLength = 0);

  const std::string& manifestUrl() const { return manifestUrl_; }

 private:
  MediaStreamFactory* factory_;
  SessionEventQueue* services_;
  std::string manifestUrl_;
};

}  // namespace orbel::abr
