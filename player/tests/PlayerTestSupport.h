// Shared helpers of the player's tests: GStreamer set up once per test program (the plug-ins
// from the folder of libLumetta.so), recording listeners and a player with its recordings.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PlayerProcess.h"
#include "WaitUntil.h"
#include "kestrix/PlayerManagerApi.h"
#include "player/GstPlayerPipeline.h"
#include "player/Player.h"

namespace playertest {

// What the recording listeners report to a waiting test: each report wakes the waiters, who
// test their condition again. The bound is generous (slow builds such as ThreadSanitizer's
// run the pipelines many times slower); a test waits for its condition, not for a budget.
class Reports {
 public:
  static void notify();
  template <class Done>
  static bool waitFor(Done&& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> hold(lock());
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // A report may land between the test of `done` and the wait: the wait is short.
      wake().wait_for(hold, std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  static std::mutex& lock();
  static std::condition_variable& wake();
};

// A log of calls, one text per call.
class CallLog {
 public:
  void add(std::string call) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      calls_.push_back(std::move(call));
    }
    Reports::notify();
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
  }
  size_t count(const std::string& prefix) const;
  bool contains(const std::string& call) const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
};

// A pipeline listener that records every call and builds plain sinks.
class RecordingPipelineListener : public player::PipelineListener {
 public:
  CallLog log;
  PlayerCreationRecord record;
  std::recursive_mutex controller;
  bool captionsWanted = false;
  std::vector<CaptionServiceInfo> services;

  void onBuffering() override { log.add("onBuffering"); }
  void onFatalNotification() override { log.add("onFatalNotification"); }
  void onNotification(int32_t s, int32_t p) override {
    log.add("onNotification " + std::to_string(s) + " " + std::to_string(p));
  }
  void onStarvation() override { log.add("onStarvation"); }
  void onDurationKnown(int64_t d) override { log.add("onDurationKnown " + std::to_string(d)); }
  void onError(int32_t s, int32_t c) override {
    log.add("onError " + std::to_string(s) + " " + std::to_string(c));
  }
  void relayNotification(int32_t, int32_t) override {}
  void onStateChanged(int32_t s, int64_t, int64_t, int32_t) override {
    log.add("onStateChanged " + std::to_string(s));
  }
  const PlayerCreationRecord* getPlayerOptions() override { return &record; }
  void onFlushed() override { log.add("onFlushed"); }
  GstElement* createVideoSink() override;
  GstElement* createAudioSink() override;
  GstElement* createCaptionSink() override;
  void clearLastFrameTime() override {}
  void stampFrameTime() override {}
  int64_t frameAge() override { return 0; }
  std::unique_lock<std::recursive_mutex> lockController() override {
    return std::unique_lock<std::recursive_mutex>(controller);
  }
  void requestStop(bool eos) override { log.add(std::string("requestStop ") + (eos ? "1" : "0")); }
  void onPipelineClosed() override { log.add("onPipelineClosed"); }
  void onCaptionServices(int32_t a, int32_t b, int32_t n,
                         const std::vector<CaptionServiceInfo>& list) override {
    services = list;
    log.add("onCaptionServices " + std::to_string(a) + " " + std::to_string(b) + " " +
            std::to_string(n) + " " + std::to_string(list.size()));
  }
  bool wantsCaptionServices() override { return captionsWanted; }
  std::string getName() override { return "recording"; }
  int32_t getPlayerId() override { return 7; }
  void setCaptionsEnablement(bool) override {}
  void onTimedMetadata(const std::string& tag, int64_t pts) override;
  void onPositionChanged(int32_t v) override { log.add("onPositionChanged " + std::to_string(v)); }
  void onBitrateChanged(int32_t v) override { log.add("onBitrateChanged " + std::to_string(v)); }
  void onPlaybackBitrateChanged(int32_t v) override {
    log.add("onPlaybackBitrateChanged " + std::to_string(v));
  }
  void onAudioChangeWithSeek(uint32_t v) override;
  void onSubtitles(int32_t kind, const std::string& time,
                   std::shared_ptr<std::vector<uint8_t>> bytes,
                   const std::string& language) override;
  void onAbrInfo(const std::string& info) override { log.add("onAbrInfo " + info); }
};

// The server's two listeners, recording.
class RecordingPresentation : public PresentationListener {
 public:
  CallLog log;
  std::atomic<int> frames{0};
  std::mutex lock;
  std::vector<FrameInfo> infos;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<std::string> captionTexts;  // window 0's characters per captionsChanged
  std::vector<bool> secondWindowGrids;    // whether window 1 had a grid, per captionsChanged
  bool keepPictures = false;

  void clearVideo(int32_t) override { log.add("clearVideo"); }
  void setRunning(int32_t, bool running) override {
    log.add(std::string("setRunning ") + (running ? "1" : "0"));
  }
  void frameReceived(int32_t, const FrameBuffer* buffer, const FrameInfo* info) override;
  bool isPresenting(int32_t) override { return true; }
  void stopPresenting(int32_t, int32_t) override { log.add("stopPresenting"); }
  void captionsChanged(const CaptionWindowRecord* windows) override;
  void pipelineClosed() override { log.add("pipelineClosed"); }
};

class RecordingPlayerListener : public PlayerListener {
 public:
  CallLog log;
  std::atomic<int> lastState{0};
  void onStateChanged(int32_t, int32_t state, int64_t, int64_t, int32_t) override {
    lastState = state;
    {
      std::lock_guard<std::mutex> hold(statesLock_);
      states_.push_back(state);
    }
    log.add("state " + std::to_string(state));
  }
  // Every state reported, in order; never cleared (the log may be).
  std::vector<int32_t> states() const {
    std::lock_guard<std::mutex> hold(statesLock_);
    return states_;
  }
  void onSeekCompleted(int32_t, int64_t a, int64_t b) override {
    log.add("position " + std::to_string(a));
    log.add("positions " + std::to_string(a) + " " + std::to_string(b));
  }
  void onValueChanged(int32_t, float value) override { log.add("rate " + std::to_string(value)); }
  void reportCaptionServices(int32_t, bool, bool, int32_t n, const CaptionServiceInfo*,
                             int32_t count) override {
    log.add("captionServices " + std::to_string(n) + " " + std::to_string(count));
  }
  void onPositionReached(int32_t, int64_t position) override {
    log.add("reached " + std::to_string(position));
  }
  void onTextEvent(int32_t, const std::string& text, int64_t ts) override {
    log.add("text " + text + " " + std::to_string(ts));
  }
  void onPlayerStatus(int32_t, orbel::mox::util::MoxStatusVal s,
                      orbel::mox::util::MoxStatusVal c) override {
    log.add("status " + std::to_string(s.value()) + " " + std::to_string(c.value()));
  }
  void onPlayerValue(int32_t, int32_t v) override { log.add("value " + std::to_string(v)); }
  void onPlayerData(int32_t, int32_t, const std::string&, const std::vector<uint8_t>*,
                    const std::string&) override {
    log.add("data");
  }
  void onMediaInfo(int32_t, const std::string& d) override { log.add("media " + d); }

 private:
  mutable std::mutex statesLock_;
  std::vector<int32_t> states_;
};

// A player with recording listeners, the test elements and fakesink as the audio sink.
struct PlayerRigOptions {
  int32_t word3 = 0;          // the creation record's option bits
  bool monitorThread = true;  // off for tests that run checkPlayback themselves
  bool initialise = true;
};

struct PlayerRig {
  explicit PlayerRig(bool renderer = false, int32_t kind = 1, int32_t handle = 1,
                     PlayerRigOptions options = {});
  ~PlayerRig();
  // A reference of the current streaming element, or null.
  GstElement* demux();
  GstElement* captionElement();
  // The current and pending state of each element of the graph, for a failed wait.
  std::string describePipelines();
  // Starts without auto-start and resumes once the first picture is held (state 2): every
  // later picture reaches the sinks in PLAYING, once. (Auto-start plays and pauses at once,
  // and a sink that prerolled before the pause prerolls again: a picture may then come
  // twice, from the preroll and from the playing sink.)
  bool startPlaying(const std::string& url);
  // Waits until the last reported state is `state`, or (given a mark from `reportMark`) until
  // a report of it has come since the mark: a caller that must not miss a state passing at
  // once (the 3 that a three-picture stream's 5 follows within milliseconds) takes the mark
  // before the request that leads to it. Without a mark a state that only passes is not
  // taken: auto-start's own pause and play would pass for a later request's.
  static constexpr size_t kCurrentOnly = ~size_t(0);
  bool waitForState(int32_t state, size_t since = kCurrentOnly);
  size_t reportMark() const { return listener->states().size(); }
  // Gated pictures (the element's "test-release" grants them; one granted at start): grants
  // `count` more and waits until the last of them has been delivered to the presentation
  // listener (picture i has the end offset i x 1500).
  bool releaseAndWait(int count);
  int released = 1;

  std::shared_ptr<RecordingPresentation> presentation = std::make_shared<RecordingPresentation>();
  std::shared_ptr<RecordingPlayerListener> listener = std::make_shared<RecordingPlayerListener>();
  std::shared_ptr<player::RendererPipelineCallbacks> callbacks;
  std::shared_ptr<player::Player> player;
  std::atomic<int64_t> clockNs{1000};
  std::atomic<int64_t> wallClockUs{1000000};
};

// Appends the test element's text properties and seek targets to a file while it exists.
class ElementPropertyLog {
 public:
  ElementPropertyLog();
  ~ElementPropertyLog();
  std::vector<std::string> lines(const std::string& prefix) const;
  std::string last(const std::string& prefix) const;

 private:
  std::string path_;
};

// Sets a property of an element reference and drops the reference.
template <class... Args>
void setOn(GstElement* element, Args... args) {
  ASSERT_NE(nullptr, element);
  g_object_set(element, args..., nullptr);
  gst_object_unref(element);
}

int intProperty(GstElement* element, const char* name);  // drops the reference
unsigned uintProperty(GstElement* element, const char* name);
bool boolProperty(GstElement* element, const char* name);
std::string stringProperty(GstElement* element, const char* name);

// The folder holding libLumetta.so and the test elements.
std::string libraryFolder();

}  // namespace playertest

namespace playertest {
// Knobs ("test-width=2048 test-frames=1") every new test streaming element applies; empty
// for none. Reset by the destructor.
class TestElementDefaults {
 public:
  explicit TestElementDefaults(const std::string& defaults) { set(defaults); }
  ~TestElementDefaults() { set(""); }
  static void set(const std::string& defaults) {
    GstElementFactory* factory = gst_element_factory_find("TSP");
    if (!factory) return;
    g_object_set_data_full(G_OBJECT(factory), "test-defaults",
                           defaults.empty() ? nullptr : g_strdup(defaults.c_str()), g_free);
    gst_object_unref(factory);
  }
};
}  // namespace playertest
