#pragma once
// How the engine holds and drives its session: the session configuration record, the
// session's interface (`SessionCore`), the plain `AbrSessionApi` functions that answer a fixed
// value when there is no session, the shared session holder whose last reference stops and
// destroys the session, and the process-wide factory that completes the record, refuses bad
// ones and restores the saved rate information.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/SessionCallbackTable.h"

namespace orbel::abr {

// A fragment the element has preprocessed: the transfer it came by, its time, its bytes and a
// word that goes with them.
struct SessionPreprocessed {
  int32_t transferId = 0;
  uint64_t time = ~uint64_t{0};
  std::vector<uint8_t> bytes;
  uint32_t bytesExtra = 0;
};

// The engine's settings for a session, as the engine fills them; the factory completes them.
struct SessionConfiguration {
  int32_t reserved = 0;         // must be 0
  int32_t consumerVariant = 0;  // 0; 2 only with the itemStates and mainData slots; else refused
  int32_t bufferCapacity = 14830944;
  AbrConsumerImpl* context = nullptr;  // the engine: the session's first listener
  int32_t maxTuningTime = 0;           // negative becomes 0
  int16_t controllerValue16 = 3000;
  int32_t controllerTimeMs = 0;
  int32_t configValue2 = 0;
  uint8_t flag = 1;
  int32_t controllerBytes = 188000;
  int32_t sizeA = 0;  // 0: -1 (defaulted); below 752: refused
  int32_t sizeB = 0;  // 0: -1; below 752: 752
  int32_t countC = 225600;
  int16_t sizeADefaulted = 0;
  // The stream filter's switches: on, the track lists reach the engine without their audio
  // (kind 0) or subtitle (kind 2) entries; the engine leaves both off.
  int32_t filterKind0 = 0, filterKind2 = 0;
  int32_t modeD = 0;   // outside 0..2 becomes 0
  int32_t countE = 0;  // 0 becomes 10
  int32_t timeF = 0;   // 0 becomes 10000
  int32_t capacity2 = -1, capacity3 = -1;
  int32_t levelTarget = 0;  // 0 becomes 30000
  int32_t word = 2;
  int32_t countG = 0;  // 0 becomes 2
  int32_t controllerInt = 0;
};

// Four transport-stream packets: the smallest request size a session takes.
inline constexpr uint32_t kMinimumRequestSize = 4 * 188;

// Completes `config` by the factory's rules and checks it against `table` (whose
// readOutputClock slot is cleared for consumer variant 2). False: no session.
bool completeSessionConfiguration(SessionConfiguration& config, SessionCallbackTable& table);

// The session as the engine drives it.
// The flag word of `SessionCore::stop` (`AbrSessionApi::stop`).
enum SessionStopFlags : uint32_t {
  kStopSession = 0x1,  // the session stops, on a "FLUSH FACTORY" ticket
  kStopReply = 0x2,    // it answers; the caller waits for the ticket unless kStopNoWait
  kStopToIdle = 0x4,   // with kStopReply: back to idle, not to seekable idle
  kStopNoWait = 0x8,   // the caller does not wait: the ticket notifies when it completes
  kStopHold = 0x10,    // with kStopNoWait: the delivery mode becomes held, else starting
};
// What the session holder and the engine send: stop, answer, back to idle.
inline constexpr uint32_t kStopToIdleAndWait = kStopSession | kStopReply | kStopToIdle;

class SessionCore {
 public:
  virtual ~SessionCore() = default;
  virtual void setListener(AbrConsumerImpl* listener) = 0;
  virtual void requestModeTwo() = 0;
  virtual void stop(uint32_t flags) = 0;
  virtual void setModeOne() = 0;
  virtual void setModeTwo() = 0;
  virtual void setUrl(const std::string& url, int32_t startMs, int32_t mode) = 0;
  virtual void seek(int32_t positionMs, int32_t mode) = 0;
  virtual int32_t queryAttainedPosition(int32_t& value) = 0;
  virtual int32_t queryCurrentPosition(int32_t kind) = 0;
  virtual void refreshSubchannels() = 0;
  virtual void refreshStreams() = 0;
  virtual void setMaxTuningTime(int32_t ms) = 0;
  virtual int32_t queryRateInfo(uint8_t* buffer, int32_t& length) = 0;
  virtual int32_t setInitialThroughput(const uint8_t* bytes, int32_t& length) = 0;
  virtual void outputEmpty() = 0;
  virtual void reportItems(SessionItemState* items, int32_t count) = 0;
  // setUrl with the same start and mode.
  virtual void setUrlOnly(const std::string& url, int32_t startMs, int32_t mode) = 0;
  // A query-only tune of the address; true.
  virtual bool queryUrl(const std::string& url) = 0;
  // The element has preprocessed a fragment (its answer `value`, the fragment's bytes).
  virtual void preprocessComplete(int32_t value, const SessionPreprocessed& fragment,
                                  int32_t size) = 0;
  // The seek bounds as date-time texts (ISO 8601), each from a pointer and a length; an empty
  // or unreadable text is no bound.
  virtual void setSeekBounds(const char* lower, size_t lowerLength, const char* upper,
                             size_t upperLength) = 0;
  // A seek to a target time (27 MHz, all ones: none).
  virtual void seekToTime(uint64_t targetTime) = 0;
  // Passed to the deliverer.
  virtual void controllerHook() = 0;
};

namespace AbrSessionApi {
void destroySession(SessionCore* session);
void setListener(SessionCore* session, AbrConsumerImpl* listener);
void requestModeTwo(SessionCore* session);
void stop(SessionCore* session, uint32_t flags);
void setModeOne(SessionCore* session);
void setModeTwo(SessionCore* session);
int32_t setUrl(SessionCore* session, const char* url, int32_t startMs, int32_t mode);
void seek(SessionCore* session, int32_t positionMs, int32_t mode);
int32_t boundaryClipping(SessionCore* session, int32_t* out);
int32_t queryPosition(SessionCore* session, int32_t kind);
void refreshSubchannels(SessionCore* session);
void refreshStreams(SessionCore* session);
void setMaxTuningTime(SessionCore* session, int32_t ms);
int32_t bufferLength(SessionCore* session, uint8_t* buffer, int32_t& length);
int32_t restoreState(SessionCore* session, const uint8_t* bytes, int32_t& length);
void outputEmpty(SessionCore* session);
void reportItems(SessionCore* session, SessionItemState* items, int32_t count);
int32_t setUrlOnly(SessionCore* session, const char* url, int32_t startMs, int32_t mode);
// 0 without a session.
int32_t queryUrl(SessionCore* session, const char* url);
void preprocessComplete(SessionCore* session, int32_t value, const SessionPreprocessed& fragment,
                        int32_t size);
void setSeekBounds(SessionCore* session, const char* lower, size_t lowerLength, const char* upper,
                   size_t upperLength);
void seekToTime(SessionCore* session, uint64_t targetTime);
void controllerHook(SessionCore* session);
}  // namespace AbrSessionApi

// One per created session; the last reference stops the session (flags 7), clears its
// listener and destroys it.
class SessionHandle {
 public:
  explicit SessionHandle(SessionCore* session) : session_(session) {}
  ~SessionHandle();
  SessionHandle(const SessionHandle&) = delete;
  SessionHandle& operator=(const SessionHandle&) = delete;
  SessionCore* session() const { return session_; }

 private:
  SessionCore* session_;
  bool external_ = false;
};

struct SessionHolder {
  bool valid = false;
  std::shared_ptr<SessionHandle> handle;

  SessionCore* session() const { return handle ? handle->session() : nullptr; }
  void release() {
    valid = false;
    handle.reset();
  }
};

class SessionFactory {
 public:
  using Creator = std::function<std::unique_ptr<SessionCore>(const SessionCallbackTable&,
                                                             const SessionConfiguration&)>;

  static SessionFactory& instance();

  // A holder over a new session (whose pointer is null when the record is refused); with
  // persistency, the saved rate information (hex under the session-state key) is restored.
  SessionHolder create(const SessionCallbackTable& table, const SessionConfiguration& config,
                       bool persistency);
  // Who builds the session core; the session assembly installs its own, tests theirs.
  void setCreator(Creator creator);
  // Installs `creator` only when none is set (the engine's production default).
  void setCreatorIfUnset(Creator creator);

 private:
  std::mutex mutex_;
  Creator creator_;
};

}  // namespace orbel::abr
