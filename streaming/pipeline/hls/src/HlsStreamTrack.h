#pragma once
// What the HLS stream keeps of each kind it follows (its playlist, its walk and the segment in
// flight) and of each finished segment, shared by the stream's source files.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hls/HlsStreamState.h"
#include "parsers/hls/HlsManifest.h"
#include "parsers/hls/M3u8Parser.h"
#include "pipeline/DownloadedFragment.h"
#include "pipeline/stream/PassOverBudget.h"
#include "session/SessionEvents.h"
#include "session/SessionTask.h"
#include "session/StreamRecord.h"
#include "session/Transfer.h"

namespace orbel::abr {

// What several of the stream's files use: a kind's transfer stream id, the directory and the
// file of a URL (its query left off), and the bound on a kind's finished segments waiting for
// their group.
namespace hlsstream {

// A kind whose finished segments wait for their group stops downloading at this many, so a
// kind whose downloads are not paced cannot run ahead of the video without bound.
inline constexpr size_t kMaxWaitingSegments = 3;

inline int32_t streamIdOf(int32_t kind) { return kind == 0 ? 1 : kind == 2 ? 2 : 0; }

inline std::string directoryOf(const std::string& url) {
  const std::string path = url.substr(0, url.find('?'));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

inline std::string fileOf(const std::string& url) {
  const std::string path = url.substr(0, url.find('?'));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace hlsstream

// The path a lone media playlist is kept under in its HlsManifest.
inline const std::string kLonePath = "Bitrate/100000000";

// A finished segment waiting for its group.
struct ReadySegment {
  std::shared_ptr<DownloadedFragment> fragment;
  int32_t durationMs = 0;
  // Its start on the stream's timeline (ms; a live playlist's run on across its reloads).
  int64_t positionMs = 0;
  uint64_t firstPts = kNoMediaTime;
  std::vector<TransferPiece> pieces() const {
    const ByteWindow& w = fragment->byteWindow();
    return {TransferPiece{const_cast<uint8_t*>(w.first.data), w.first.length}};
  }
};

// One kind's playlist and its walk; the session reports the playlist and each segment to it.
struct HlsStreamState::Track : public DocumentRequester,
                          public FragmentRequester,
                          public FragmentSink,
                          public SequenceLookup {
  Track(HlsStreamState& stream, int32_t kind, std::string url)
      : stream(stream), kind(kind), url(std::move(url)), held(stream.held_) {}
  ~Track() override { dropData(); }
  // The bytes joined so far go (out of the account too).
  void dropData() {
    held->remove(segmentData.size());
    segmentData.clear();
  }

  // DocumentRequester
  void onDownloadStarted(uint32_t) override {}
  void onDocumentComplete(int32_t, const std::vector<uint8_t>& body, const std::string&) override {
    if (fetchingTail) {
      stream.fileTailLoaded(*this, body);
    } else {
      stream.playlistLoaded(*this, body);
    }
  }
  void onDocumentFailed(int32_t, int32_t result, int32_t status) override {
    stream.playlistFailed(*this, result, status);
  }
  // FragmentRequester
  // As the kind's fragment listener answers.
  bool isVideoMedia() override { return stream.fragmentListener(kind)->isVideoMedia(); }
  std::shared_ptr<SharedTransferBlock> transferBlock() override { return nullptr; }
  int32_t timeLimit() override { return stream.fragmentListener(kind)->timeLimit(); }
  void onFragmentComplete(EFragmentTransferComplete&, uint32_t, uint32_t) override {
    stream.segmentDone(*this);
  }
  void onFragmentFailed(EFragmentTransferFailed& e) override {
    stream.segmentFailed(*this, e.result, e.status);
  }
  // SequenceLookup
  bool sequenceAt(int32_t offsetMs, int64_t& number) override {
    uint32_t n = 0;
    if (!playlist || !playlist->segmentAtTime(kLonePath, offsetMs, n)) return false;
    number = n;
    return true;
  }
  bool startOf(int64_t number, int32_t& offsetMs) override {
    return playlist && number >= 0 &&
           playlist->segmentStartTime(kLonePath, static_cast<uint32_t>(number), offsetMs);
  }
  bool startsDiscontinuity(int64_t number) override {
    SegmentDetails details;
    return playlist && number >= 0 &&
           playlist->segmentDetails(kLonePath, static_cast<uint32_t>(number), details) &&
           details.discontinuity;
  }
  // FragmentSink
  bool deliverEntry(int32_t, const FragmentInfo&, uint64_t first, int32_t, const uint8_t* data,
                    uint32_t length) override {
    if (segmentFirstTime == kNoMediaTime) segmentFirstTime = first;
    // A segment larger than the stream takes is refused: the pipeline drops the rest and
    // cancels the transfer, whose failure follows.
    // So is one that brings more than the range it was asked for (a server that sends the
    // whole resource instead).
    if (refused || segmentData.size() + length > stream.segmentByteLimit_ ||
        (rangeLength != 0 && segmentBytes + length > rangeLength)) {
      dropData();
      refused = true;
      return false;
    }
    segmentBytes += length;
    if (data != nullptr && length > 0) {
      segmentData.insert(segmentData.end(), data, data + length);
      held->add(length);
    }
    return true;
  }

  HlsStreamState& stream;
  int32_t kind;
  std::string url;
  std::unique_ptr<HlsManifest> playlist;
  bool loaded = false;
  bool ended = false;
  TrackState state = TrackState::kStart;
  uint32_t first = 0;
  uint32_t last = 0;
  int64_t current = -1;
  int64_t inFlight = -1;
  std::string segmentUri;
  int32_t segmentStartMs = -1;
  uint64_t segmentBytes = 0;
  uint64_t segmentFirstTime = kNoMediaTime;
  int32_t segmentDurationMs = 0;
  // The playlist gives the segment in flight a duration of 0 (it is taken as 1 ms).
  bool listedWithoutDuration = false;
  // The segment's bytes as the pipeline passed them, joined.
  std::vector<uint8_t> segmentData;
  // The byte range of the segment (or section) in flight; length 0: the whole resource.
  uint64_t rangeOffset = 0;
  uint64_t rangeLength = 0;
  // The playlist transfer in flight reads a transport-stream file's tail.
  bool fetchingTail = false;
  std::shared_ptr<SegmentBytesAccount> held;
  // An initialisation section (EXT-X-MAP) is fetched before the first segment that names it.
  std::string initUri;
  std::string initLoaded;
  std::shared_ptr<const std::vector<uint8_t>> initBytes;
  bool fetchingInit = false;
  std::deque<ReadySegment> ready;
  // The next fetch waits until the groups have taken some of `ready`.
  bool heldBack = false;
  // The segment in flight was refused (too large): it fails however its transfer ends.
  bool refused = false;
  int32_t attempts = 0;
  // The segments of the kind passed over in a row (failed as often as they may, or arrived
  // with no media); the budget ends in bad media.
  PassOverRun passedOver;
  std::shared_ptr<SessionTask> timer;
  bool live = false;
  int32_t targetMs = 0;
  bool changed = false;
  bool waitingForReload = false;
  int32_t requestTime = 0;
  // Where the walk starts when it is not the stream's start (a track added while streaming).
  int32_t startOffsetMs = -1;
  // A variant switch: the playlist to take at the next fetch and its declared bitrate; while
  // `switching`, that playlist is being fetched and the walk goes on once it is in.
  std::string pendingUrl;
  uint64_t pendingBitrate = 0;
  bool switching = false;
  // When the segment in flight was asked for (session clock).
  int32_t segmentRequestMs = 0;
  // Replaced while its transfers may still report: they are ignored.
  bool retired = false;
  // The audio the video's segments carry: no playlist or transfer of its own, its segments
  // come with the video's and it ends with it.
  bool carried = false;
  // The next fetch takes the current number again instead of stepping on (a segment abandoned
  // for a switch).
  bool holdNumber = false;
  // The playlist's first segment on the stream's timeline (0 for a complete playlist; a live
  // one moves on by the segments its window slid past), and the segment in flight's start.
  int64_t windowStartMs = 0;
  int64_t segmentPositionMs = 0;
  // The segment in flight is the newest one of a live playlist.
  bool atLiveEdge = false;
  // The continuity check: the number, first time (90 kHz) and duration of the segment
  // received last, and the number a check re-aimed the walk at (-1: none).
  int64_t checkedNumber = -1;
  uint64_t checkedFirstTime = kNoMediaTime;
  int32_t checkedDurationMs = 0;
  int64_t reaimNumber = -1;
};

struct HlsStreamState::Frame {
  std::shared_ptr<DownloadedFragment> fragment;
  int32_t durationMs = 0;
};

}  // namespace orbel::abr
