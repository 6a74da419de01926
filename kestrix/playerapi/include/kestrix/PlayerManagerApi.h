#pragma once
// The objects that cross the flat interface of the player library (libLumetta.so, loaded
// at run time from the server library's folder): the records, the server's listeners and
// frame sink that the player calls, and the per-player operations. The F_PlayerManager_*
// exports themselves are declared by the player library (player/PlayerManagerExports.h),
// whose header the server's loader includes, so the two cannot drift.
//
// Every export takes the manager handle first (except F_PlayerManager_new), then its
// arguments, then the caller's status record, which it sets to its outcome (severity 0 is
// success; the caller tests nothing else). No exception leaves an export. Texts, shared and
// weak pointers are passed as pointers to the caller's objects; the library copies what it
// keeps and never keeps the pointer. A result whose failure value is listed below carries
// no information when the status reports a failure.

#include "common/MoxStatus.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// --- records that cross the boundary --------------------------------------------------------

// The four creation words handed to every new player; word 1 non-zero tells the player that
// a renderer plug-in draws it. The player library gives the words their meaning.
struct PlayerCreationRecord {
  int32_t words[4] = {0, 0, 0, 0};
};

// One caption service that a player found in its stream.
struct CaptionServiceInfo {
  std::string language;  // the service name; empty when the stream names none
  bool digital = false;
  bool line21 = false;
  uint32_t serviceId = 0;
  bool easyReader = false;
  bool wideAspect = false;
};

// One picture handed to the presentation listener (valid during the call only).
struct FrameBuffer {
  int32_t size = 0;
  const uint8_t* data = nullptr;
};
struct FrameInfo {
  int32_t width = 0, height = 0, displayWidth = 0, frameDurationMs = 0;
  bool isRgb = false;
  int64_t position = -1, duration = -1;
  int32_t durationStatus = 0, droppedFrames = 0;
  bool afterFlush = false;
  uint64_t pts = 0;
};
// The player's eight caption windows; the player library defines the record.
struct CaptionWindowRecord;

// The pixel layouts of the pictures an attached frame sink is handed.
enum class FramePixelFormat : int32_t { rgb = 0, yuv = 1 };

// One picture handed to an attached frame sink (valid during the call only).
struct WebGLFrame {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  int32_t width = 0, height = 0, displayWidth = 0;
  int32_t frameInterval = 0;  // 10^9 / frame-rate numerator / denominator
  FramePixelFormat format = FramePixelFormat::rgb;
  int32_t tag = 0;  // changes when the player opens its pipeline again
};
struct WebGLCaptionData {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  int32_t tag = 0;
};
// What a page reports about the pictures it received (the ten values of the page's
// player-values request, in order: echo value, received amount, a pacing count, dropped
// pictures, duration in milliseconds, then further pacing values).
struct ClientReport {
  uint32_t values[10] = {};
};

// --- objects of the server that the player library calls ------------------------------------

// The first listener given to F_PlayerManager_new: where pictures go when no renderer
// plug-in draws the player. The attached-mode service of the server implements it.
class PresentationListener {
 public:
  virtual ~PresentationListener() = default;
  virtual void clearVideo(int32_t player) = 0;
  virtual void setRunning(int32_t player, bool running) = 0;
  virtual void frameReceived(int32_t player, const FrameBuffer* buffer, const FrameInfo* info) = 0;
  virtual bool isPresenting(int32_t player) = 0;
  virtual void stopPresenting(int32_t player, int32_t reason) = 0;
  virtual void captionsChanged(const CaptionWindowRecord* windows) = 0;
  virtual void pipelineClosed() = 0;
};

// The player states the event listener is told, by the numbers that cross the interface.
enum class PlayerLibraryState : int32_t {
  stopped = 1,
  paused = 2,
  playing = 3,
  buffering = 4,
  ended = 5,
  pausedWaitingForPicture = 6,
};

// The statistics F_PlayerManager_getQOSPerType measures, by the numbers that cross the
// interface. The player library gives them their meaning; each is named by the member of the
// page's statistics record it fills.
enum class QosStatistic : int32_t {
  statValue2 = 0,
  statValue4 = 1,
  statValue3 = 2,
  statValue5 = 3,
  statValue1 = 4,
};

// Player events, called on the player library's threads. States are PlayerLibraryState
// numbers. Times in nanoseconds except where noted; negative when the player has none.
class PlayerEventListener {
 public:
  virtual ~PlayerEventListener() = default;
  virtual void onStateChanged(int32_t player, int32_t state, int64_t position, int64_t duration,
                              int32_t durationStatus) = 0;
  // The position the player reached after a seek.
  virtual void onSeekCompleted(int32_t player, int64_t reachedPosition, int64_t secondValue) = 0;
  virtual void onValueChanged(int32_t player, float value) = 0;
  // `serviceCount` is what the stream announced; `services` holds `count` entries (null
  // when there are none).
  virtual void reportCaptionServices(int32_t player, bool analog, bool digital,
                                     int32_t serviceCount, const CaptionServiceInfo* services,
                                     int32_t count) = 0;
  // The position (milliseconds) asked for with RequestReachedPositionEvent was passed.
  virtual void onPositionReached(int32_t player, int64_t position) = 0;
  virtual void onTextEvent(int32_t player, const std::string& text, int64_t timeStamp) = 0;
};

// Status events of a player, the second interface of the same listener object.
class PlayerStatusListener {
 public:
  virtual ~PlayerStatusListener() = default;
  virtual void onPlayerStatus(int32_t player, orbel::mox::util::MoxStatusVal status,
                              orbel::mox::util::MoxStatusVal cause) = 0;
  virtual void onPlayerValue(int32_t player, int32_t value) = 0;
  // A subtitle: kind value, time text, the subtitle bytes (may be null), language.
  virtual void onPlayerData(int32_t player, int32_t value, const std::string& extraText,
                            const std::vector<uint8_t>* bytes, const std::string& text) = 0;
  // The track lists of the presentation as a JSON text ("audio_lang", "sub_lang",
  // "channels", "audios", "subs").
  virtual void onMediaInfo(int32_t player, const std::string& description) = 0;
};

// The second listener given to F_PlayerManager_new.
class PlayerListener : public PlayerEventListener, public virtual PlayerStatusListener {};

// A frame sink the server attaches to a player whose page draws the pictures itself.
class WebGLVideoSink {
 public:
  virtual ~WebGLVideoSink() = default;
  // Called by the player library, under the player's lock, on its streaming threads.
  virtual bool onVideoFrame(const WebGLFrame& frame) = 0;
  virtual bool onCaptionData(const WebGLCaptionData& captions) = 0;
  // Statistics, read by the server's request threads and the player's monitor.
  virtual int32_t droppedFrames() = 0;
  virtual int32_t reportedDrops() = 0;
  virtual int32_t sentFrameRate() = 0;
  virtual int32_t resetStatistics() = 0;
  virtual void onClientReport(const ClientReport& report) = 0;
  virtual void setReportCallback(std::function<void()> callback) = 0;
};

// The per-player operations; the server's loader implements them over the exports below,
// the player library's manager over its players. Player handles are chosen by the library.
class PlayerControl {
 public:
  virtual ~PlayerControl() = default;
  virtual void startPlayback(int32_t player, const std::string& url, int64_t startPosition) = 0;
  virtual void resetCaptionsList(int32_t player) = 0;
  virtual void setCaptionsEnablement(int32_t player, bool enable) = 0;
  virtual void setCaptionAccumulateMode(int32_t player, bool accumulate) = 0;
  virtual void setMute(int32_t player, bool mute) = 0;
  virtual void setAutoStart(int32_t player, bool autoStart) = 0;
  virtual void setVolume(int32_t player, double volume) = 0;
  virtual void setCaptionServiceID(int32_t player, int32_t service) = 0;
  virtual void setDigitalCaptionType(int32_t player, bool digital) = 0;
  virtual void enableCaption(int32_t player, bool enable) = 0;
  virtual void setCaptionLanguage(int32_t player, const std::string& language) = 0;
  virtual void setDeviceId(int32_t player, const std::string& deviceId) = 0;
  virtual void seek(int32_t player, int64_t position) = 0;  // nanoseconds
  virtual void pause(int32_t player) = 0;
  virtual void resume(int32_t player) = 0;
  virtual void stop(int32_t player) = 0;
  virtual int64_t getDuration(int32_t player) = 0;  // nanoseconds, negative when unknown
  virtual int32_t getDurationStatus(int32_t player) = 0;
  virtual int64_t getPosition(int32_t player) = 0;  // nanoseconds, negative when unknown
  virtual bool isPlaying(int32_t player) = 0;
  virtual bool isPlayingNotPausing(int32_t player) = 0;
  virtual float getEncodedFrameRate(int32_t player) = 0;
  virtual int32_t getRenderedFrameRate(int32_t player) = 0;
  virtual float getPipelineDroppedFrames(int32_t player) = 0;
  virtual void RequestReachedPositionEvent(int32_t player, int64_t positionMs) = 0;
  virtual void SetTimeStampBase(int32_t player, int64_t positionMs, int64_t pts90kHz) = 0;
  virtual int32_t attachWebGLVideo(int32_t player, std::shared_ptr<WebGLVideoSink> sink) = 0;
  virtual std::shared_ptr<WebGLVideoSink> getWebGLVideo(int32_t player) = 0;
};
