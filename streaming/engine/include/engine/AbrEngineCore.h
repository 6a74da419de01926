#pragma once
// The engine behind the element's facade: it reads its settings, starts a session on a URL
// (the URL kind picks the callback table, the stream-mode parameter the mode, the cut marker
// ends the URL handed over), opens the message channel, and at the end saves the session's
// rate information, stops the session and closes the channel.

#include <cstdint>
#include <mutex>
#include <string>

#include "engine/AbrConsumer.h"
#include "engine/SessionApi.h"

namespace orbel::abr {

// The message-client channel calls (the message client's by default; tests replace them).
struct ChannelOps {
  int (*create)(int* channel);
  int (*destroy)(int channel);
};
ChannelOps messageClientChannels();

// 0 to 3 from the stream-mode parameter's value; anything unknown is 0.
int32_t classifyStreamMode(const std::string& value);
// 1 transport stream, 2 fragmented MP4, 0 when the URL does not parse.
int32_t urlKindOf(const std::string& url);

class AbrEngineCore {
 public:
  static const mox::util::MoxStatus& badUrlStatus();       // (3, 21, 7)
  static const mox::util::MoxStatus& startFailedStatus();  // (3, 21, 14)

  explicit AbrEngineCore(ElementCallbacks callbacks, ChannelOps channels = messageClientChannels());
  ~AbrEngineCore();
  AbrEngineCore(const AbrEngineCore&) = delete;
  AbrEngineCore& operator=(const AbrEngineCore&) = delete;

  bool start(const std::string& url, int32_t& boundary);
  void saveSessionState();
  void onQueueItems(const SourceKeyList& keys);

  void setPersistency(bool on) { persistency_ = on; }
  void setStartPosition(int32_t ms) { startPosition_ = ms; }
  void setMaxTuningTime(int32_t ms) { maxTuningTime_ = ms; }

  AbrConsumerImpl& consumer() { return consumer_; }
  SessionCore* session() const { return holder_.session(); }
  bool sessionStarted() const { return sessionStarted_; }
  bool hasChannel() const { return hasChannel_; }
  int32_t streamMode() const { return streamMode_; }
  int32_t urlKind() const { return urlKind_; }
  const std::string& url() const { return url_; }
  int32_t maxTuningTime() const { return maxTuningTime_; }
  int32_t configValue1() const { return configValue1_; }

 private:
  void stop();

  AbrConsumerImpl consumer_;
  const ChannelOps channels_;
  std::mutex callbackLock_;
  SessionHolder holder_;
  bool persistency_ = false;
  bool sessionStarted_ = false;
  bool startCompleted_ = false;
  int32_t startPosition_ = 0;
  int32_t maxTuningTime_ = 0;
  int32_t configValue1_ = 3000;
  int32_t configValue2_ = 0;
  int32_t streamMode_ = 0;
  int32_t urlKind_ = 0;
  // The channel handle may take any value the message client issues: whether there is one is
  // kept apart.
  int channel_ = 2;
  bool hasChannel_ = false;
  std::string url_;
};

}  // namespace orbel::abr
