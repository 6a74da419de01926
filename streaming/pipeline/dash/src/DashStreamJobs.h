#pragma once
// The DASH stream's jobs, one class each (the stream's nested classes, so they reach the state
// the stream keeps for all of them): the per-track segment walk, the grouping of audio and
// subtitles with their video, the failure and retry rules, the MPD reload policy, trick play,
// the video's bitrate choice, and the position reports; the last four keep their own state
// too. The stream itself answers the session and hands each call to the job it belongs to.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DashStreamKind.h"
#include "dash/DashStream.h"
#include "parsers/isobmff/IsoBmffDocument.h"
#include "pipeline/dash/DashTrickPlay.h"
#include "session/Transfer.h"

namespace orbel::abr {

// The walk by segment number of each track kind: index, initialisation and media segments
// asked for, their transfers ended, the segments handed to the groups, the pacing against the
// buffer level, and the end of each kind.
class DashStream::SegmentWalk {
 public:
  explicit SegmentWalk(DashStream& stream) : s_(stream) {}
  Kind* kindOfStream(int32_t streamId);
  Kind* kindOf(int32_t kind);
  void buildKinds();
  bool allIndexesKnown() const;
  void completePositioning();
  void askSegment(Kind& k, int64_t number, int32_t delayMs = 0);
  void startTransfer(Kind& k, int32_t delayMs);
  void transferDone(Kind& k);
  void mediaDone(Kind& k);
  void deliverSegment(Kind& k);
  void segmentDone(Kind& k, bool lost);
  void next(Kind& k);
  bool listed(const Kind& k, int64_t number) const;
  // Download pacing of the video kind against the buffer level; audio and subtitles follow
  // the video.
  void pace(Kind& k, int64_t number);
  // An audio or subtitle segment that starts more than one video segment's span past the end
  // of the newest video segment asked for (while the video walk goes on).
  bool aheadOfVideo(const Kind& k, int64_t number) const;
  // The audio and subtitle walks held behind the video go on where they now may.
  void followVideo();
  void endKind(Kind& k);
  void endIfDone();

 private:
  DashStream& s_;
};

// The segments done so far go to the stream buffer's groups (each video segment with the
// audio and subtitles that cover it) and every complete group to the delivery sink.
class DashStream::Grouping {
 public:
  explicit Grouping(DashStream& stream) : s_(stream) {}
  void formGroups();
  void fillGroup();

 private:
  DashStream& s_;
};

// What a failed transfer leads to (`dashFailureAction`, `dashReportsFailure`), and the switch
// that stopped a video transfer on purpose.
class DashStream::FailureRules {
 public:
  explicit FailureRules(DashStream& stream) : s_(stream) {}
  void transferFailed(Kind& k, int32_t result, int32_t status);
  // A video transfer the bitrate logic stopped to switch (an abort, no server failure).
  bool abandonedBySwitch(int32_t result, int32_t status);

 private:
  DashStream& s_;
};

// The MPD reloads of a dynamic presentation. The reload shares a transfer slot with the media:
// it starts only on a slot with no transfer of the stream, and a walk asking for that slot
// meanwhile waits for its end.
class DashStream::ReloadPolicy {
 public:
  explicit ReloadPolicy(DashStream& stream);
  ~ReloadPolicy();
  // Whether a report of an MPD transfer on slot `streamId` is the reload's own: false for
  // the late report of a reload a new positioning dropped, while none runs there since.
  bool takesReport(int32_t streamId);
  // A reload runs on the transfer slot `streamId`.
  bool holdsSlot(int32_t streamId) const { return inFlight_ && slot_ == streamId; }
  bool inFlight() const { return inFlight_; }
  // The reload timer's wake (an `EDispatchFrame` marked as the reload's).
  bool isWake(const std::shared_ptr<void>& wake) const { return wake != nullptr && wake == wake_; }
  void cancelTimer();
  // A new positioning: a reload asked for before no longer counts.
  void startOver();
  void scheduleReload(int32_t delayMs);
  // An MPD asked for after `sinceMs`, at once: the one in flight when it was asked for later,
  // else another as soon as that one ends (an MPD asked for before a segment's request need
  // not list it).
  void refreshSince(int32_t sinceMs);
  void startReloadIfDue();
  void startReload(int32_t streamId);
  void releaseHeldTransfers();
  bool slotIdle(int32_t streamId) const;
  int32_t reloadPeriodMs() const;
  void manifestLoaded(const std::vector<uint8_t>& body, const std::string& date);
  void manifestFailed(int32_t result, int32_t status);

 private:
  // Whether a refresh waits for the end of the reload that just ended (cleared).
  bool takeRefresh() { return std::exchange(refreshAfter_, false); }

  DashStream& s_;
  bool pending_ = false;
  bool inFlight_ = false;
  int32_t dueMs_ = 0;
  // When the reload in flight was asked for, and whether another is asked for at its end.
  int32_t askedMs_ = 0;
  bool refreshAfter_ = false;
  // The reload timer's mark on the wake it posts.
  std::shared_ptr<void> wake_ = std::make_shared<int>(0);
  int32_t slot_ = -1;
  std::shared_ptr<SessionTask> timer_;
  // Bit per slot: a reload ran there when a new positioning dropped it.
  uint32_t droppedSlots_ = 0;
};

// Trick play: the video segments fetched range by range, their I-frames queued and dispatched
// one at a time.
class DashStream::TrickPlayer {
 public:
  explicit TrickPlayer(DashStream& stream) : s_(stream) {}
  // A new position: no frame queued or sent, no end pending, no dispatch due.
  void startOver();
  void cancelTimer();
  bool framesQueued() const { return !segments_.empty(); }
  // The end follows the last queued frame.
  void setEndPending() { endPending_ = true; }
  void trickRangeArrived(Kind& k);
  // The next range of the current video segment replaces the locator's range; false when
  // there is nothing more to ask for.
  bool narrowToTrickRange(Kind& k);
  // The segment's ranges are all in (`complete`) or it is given up; the next one is asked for.
  void trickStepOn(Kind& k, bool complete);
  void dropHeadSegment(int32_t frameIndex);
  void postDispatch(int32_t waitMs);
  // The next frame (or the reload timer's wake).
  void dispatchFrame(std::shared_ptr<void> wake, uint32_t timeMs);

 private:
  DashStream& s_;
  // The segments whose I-frames are queued, the head's frames going out first.
  std::deque<std::shared_ptr<TrickSegment>> segments_;
  int32_t lastDispatchMs_ = 0;
  int64_t skippedMs_ = 0;
  bool firstFrameSent_ = false;
  bool endPending_ = false;
  std::shared_ptr<SessionTask> timer_;
};

// The bitrate logic's choice for the video, bounded by the thresholds of the moment, and the
// switch of the video walk to the representation chosen.
class DashStream::VideoChoice {
 public:
  explicit VideoChoice(DashStream& stream) : s_(stream) {}
  // The choice taken over; true when it names another representation than the video's while
  // the stream is not just tuned.
  bool takeOverBitrateChoice(int32_t& windowMs);
  // The usable representations the thresholds allow now (all usable ones when none does).
  std::vector<DashRepresentationEntry> allowedRepresentations();
  BitrateLogic& bitrateLogic();
  // The video walk goes on in the representation `key` from the segment after its current
  // one (or from its next number when none is done).
  void switchVideo(Kind& k, const std::string& key);
  uint64_t bitrateOf(const std::string& key) const;
  // The number of the representation's segment that starts at `atMs` (within the rounding
  // tolerance); -1 when its segments are not known.
  int64_t numberStartingAt(const std::string& key, int32_t atMs) const;
  // The logic whose choice the video follows (none: the stream's own selector).
  void setLogic(BitrateLogic* logic) { logic_ = logic; }

 private:
  DashStream& s_;
  BitrateLogic* logic_ = nullptr;
  std::unique_ptr<SelectorBitrateLogic> ownLogic_;
  // The keys last given to the bitrate logic (the list changes with the thresholds).
  std::vector<std::string> keys_;
};

// Positions: the first listed video segment's start and the newest one's end (ms on the MPD's
// timeline), the play position, and after an MPD the edge, the near-live report and the
// seek-bound check.
class DashStream::PositionReports {
 public:
  explicit PositionReports(DashStream& stream) : s_(stream) {}
  bool videoWindow(int32_t& startMs, int32_t& endMs) const;
  int64_t playPositionMs() const;
  void reportLiveEdge();
  // The seek bounds against the video's window (on the MPD's timeline, 27 MHz): 23 or 24 to
  // the status sink when the first bound lies outside it.
  void checkWindowBounds();
  // A delivery mode was set: the near-live report starts over.
  void resetNearLive() { nearLive_.reset(); }
  // The presentation's kind and length to the listener, when either changed since last told:
  // a static MPD's mediaPresentationDuration (without one, its video segments' durations), a
  // dynamic one live with its video window's length.
  void tellPresentation();

 private:
  DashStream& s_;
  bool toldPresentation_ = false;
  bool toldLive_ = false;
  int32_t toldDurationMs_ = 0;
  // The edge last told (-1: none) and the near-live report.
  int32_t toldEdgeMs_ = -1;
  NearLiveReport nearLive_;
};

// What the jobs share of the stream's own records.

struct DashStream::TrickSegment {
  std::shared_ptr<std::vector<uint8_t>> bytes;  // initialisation, then the segment
  std::shared_ptr<const std::vector<uint8_t>> init;
  uint64_t initLength = 0;
  std::vector<IFrameEntry> frames;
  int32_t durationMs = 0;
  int64_t number = 0;
  int32_t nextFrame = -1;  // the frame picker's place (-1: none sent yet)
};


}  // namespace orbel::abr
