#pragma once
// The engine's side of the session's reports: the variant list filtered by the bitrate and
// size thresholds, the track lists with the language-based choice, the published tracks
// information, the statistics of the status record, the duration, the session's failures as
// status values for the element, and the media the session hands over, copied into the two
// lanes of the media buffer queues with the markers the element's reader needs.
//
// The fields shared between the session's threads and the element's threads are guarded by
// one engine mutex, which is never held while an element callback runs.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/MoxStatus.h"
#include "engine/MediaBufferQueue.h"
#include "engine/TrackInfoJson.h"

namespace orbel::abr {

// Bitrate, width, height (0 = no bound) and whether the record was set.
struct EngineThreshold {
  int32_t bitrate = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t valid = 1;
};

// What the session hands over, as the session lays it out.
struct SessionVariantEntry {
  int32_t allowed = 0;  // written by the engine
  int32_t bitrate = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t reserved[4] = {0, 0, 0, 0};
};

enum class SessionTrackType : int32_t { Audio = 0, Video = 1, Subtitles = 2 };

struct SessionTrackEntry {
  int32_t selected = 0;  // written by the engine
  uint16_t identifier = 0;
  SessionTrackType type = SessionTrackType::Audio;
  char language[4] = {0, 0, 0, 0};
  uint8_t flags = 0;  // bit 0: the default track
  const char* name = nullptr;
};

struct SessionDurationRecord {
  int32_t kind = 0;
  int32_t durationMs = 0;
};

struct SessionItemState {
  int32_t identifier = 0;
  int32_t state = 0;
};

struct SessionPiece {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};

struct SessionPieceRecord {
  int64_t time = 0;  // 90 kHz
  const SessionPiece* pieces = nullptr;
  uint32_t count = 0;
  uint16_t trackIdentifier = 0;
};

struct SessionStreamConfiguration {
  static constexpr int64_t kNoTime = -1;  // all ones
  int64_t time = kNoTime;                 // 90 kHz
  int32_t timeMs = 0;
  int32_t trackIdentifier = 0;
  int32_t fragmentId = -1;
  int32_t bitrate = -1;
};

// What the session says of its playlist (slot 9); the engine reads the target duration.
struct PlaylistRecord {
  int32_t targetDurationMs = 0;
};

// The element's notifications; each may be empty.
struct ElementCallbacks {
  std::function<void(int32_t)> downloadBitrate;
  std::function<bool(const std::string&)> tracksInfo;
  std::function<void(const mox::util::MoxStatus&)> errorStatus;
  std::function<void(int32_t)> duration;
  // (decimal time, text bytes, length, language code)
  std::function<void(const std::string&, const uint8_t*, size_t, const std::string&)> subtitle;
  std::function<void(int32_t)> audioChangePosition;
  std::function<void(int32_t)> playedBitrate;
};

// Data flag values of the media slots.
namespace dataflags {
inline constexpr uint32_t kFragmentStart = 2;
inline constexpr uint32_t kDiscontinuity = 8;
inline constexpr uint32_t kSpliceA = 1;  // with kSpliceB: a discontinuity
inline constexpr uint32_t kSpliceB = 4;
}  // namespace dataflags

class AbrConsumerImpl {
 public:
  // The transport-stream null PID: an audio track with an identifier from here on is
  // delivered on its own lane.
  static constexpr uint16_t kSeparateAudioIdentifier = 8191;

  explicit AbrConsumerImpl(ElementCallbacks callbacks);

  // Engine settings the element and the start set.
  void setStreamMode(int32_t mode);
  void setUrlKind(int32_t kind);
  void setThresholds(const EngineThreshold& low, const EngineThreshold& high);
  void setLanguages(const std::string& audio, const std::string& subtitle, bool subtitlesOn);
  void setAudioChange(int32_t state, int32_t position);
  void setAudioLanguage(const std::string& text);
  void setSubtitleLanguage(const std::string& text, bool subtitlesOn);
  void setLowThreshold(const EngineThreshold& low);
  void setHighThreshold(const EngineThreshold& high);
  int32_t streamMode() const;
  // The index of the variant at the current download bitrate; -1 when unknown.
  int32_t currentVariantIndex() const;
  void setOutputClock(int64_t clock);

  // The session's reports (the callback table's slots).
  int32_t statusReport(const int32_t* words);                     // 8
  bool variantList(SessionVariantEntry* entries, int32_t count);  // 10
  // Whether the thresholds set now let a variant (bitrate, width, height) play, as the
  // variant list's allowed flags are worked out; a change of the thresholds counts at once.
  bool withinThresholds(int32_t bitrate, int32_t width, int32_t height) const;
  bool trackList(SessionTrackEntry* entries, int32_t count);      // 20
  void sessionEvent(int32_t code);                                // 6
  int32_t transferFailure(int32_t type);                          // 16, 17
  int32_t urlClass(const char* url, int32_t* out);                // 18
  bool durationNotice(const SessionDurationRecord* record);       // 26
  bool durationUpdate(const SessionDurationRecord* record);       // 31
  bool itemStates(SessionItemState* items, int32_t count);        // 35
  int64_t readOutputClock();                                      // 11
  void playlistInfo(const PlaylistRecord* record, int32_t flag);  // 9
  bool sessionError();                                            // 12
  void modeTwoRequest();                                          // 21
  // What the engine asks of its session for mode 2 (set by the engine when it starts one).
  void setModeTwoRequester(std::function<void()> request);
  // Who hears of the fragments the element's reader has begun (on the producer's thread).
  void setConsumedHandler(std::function<void(const SourceKeyList&)> handler);
  int32_t targetDuration() const;
  bool mainData(const uint8_t* data, uint32_t length, uint32_t flags);  // 4
  bool pieceData(const SessionPieceRecord* record, uint32_t flags);     // 25
  bool streamConfiguration(const SessionStreamConfiguration* record);   // 2
  bool endOfData();                                                     // 1

  bool publishTracks();
  bool reportStatus(const mox::util::MoxStatus& status);

  MediaBufferQueuePair& lanes() { return lanes_; }
  // The element's reader: the next buffer of a lane (MediaBufferQueue's answers); a lane-0
  // buffer that begins a fragment of another bitrate tells the element the played bitrate.
  int32_t pullBlock(int32_t lane, MediaBufferPtr& out);
  void releaseBlock(int32_t lane, MediaBufferPtr buffer) {
    lanes_.returnConsumed(lane, std::move(buffer));
  }

  // Read-backs for the facade and the tests.
  struct Snapshot {
    int32_t downloadBitrate, duration, durationStatus, audioChangeState, audioChangePosition;
    int32_t qosIbs, qosSblMs, qosDb, qosAb;
    std::string audioLanguage, subtitleLanguage;
    int64_t outputClock;
  };
  Snapshot snapshot() const;
  bool audioMuxed() const;

 private:
  struct SelectedTrack {
    uint16_t identifier;
    SessionTrackType type;
    std::string language;
    uint8_t flags;
    std::string name;
  };

  bool duration(const SessionDurationRecord* record, bool notify);
  bool audioMuxedLocked() const;
  bool deliverRange(const uint8_t* data, uint32_t length, uint32_t flags, int32_t kind);
  bool subtitlePieces(const SessionPieceRecord& record, const SelectedTrack& track);
  bool setLaneMarker(int32_t lane, const StreamMarker& marker, bool discontinuity, bool audioMuxed,
                     bool fragmentedMp4, int32_t bitrate);
  void consumed(const SourceKeyList& keys);
  // The thresholds' answer for a variant (the mutex held).
  bool allowedLocked(int32_t bitrate, int32_t width, int32_t height) const;

  const ElementCallbacks callbacks_;
  mutable std::mutex mutex_;
  int32_t streamMode_ = 0;
  int32_t urlKind_ = 0;
  EngineThreshold low_, high_;
  std::string audioLanguage_, subtitleLanguage_;
  bool subtitlesOn_ = false;
  int32_t audioChangeState_ = 0;
  int32_t audioChangePosition_ = -1;
  int64_t outputClock_ = -1;
  int32_t downloadBitrate_ = -1;
  int32_t duration_ = 0;
  int32_t durationStatus_ = 0;
  int32_t qosIbs_ = 0, qosSblMs_ = 0, qosDb_ = 0, qosAb_ = 0;
  bool tracksKnown_ = false, variantsKnown_ = false;
  std::shared_ptr<const VideoRenditionList> variants_;
  std::shared_ptr<const LanguageList> audioTracks_, subtitleTracks_;
  std::vector<SelectedTrack> selectedTracks_;
  std::map<uint32_t, int32_t> trackKinds_;  // identifier -> 1 video, 2 audio, 3 subtitles
  std::map<int32_t, int32_t> kindValues_;   // kind -> fragment identifier last announced
  int32_t playedBitrate_ = -1;
  int32_t targetDuration_ = 0;
  std::function<void()> modeTwoRequester_;
  std::function<void(const SourceKeyList&)> consumedHandler_;
  MediaBufferQueuePair lanes_;
};

}  // namespace orbel::abr
