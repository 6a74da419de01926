// One player's two GStreamer pipelines: "kestrix-player" (the streaming element "demux", the
// audio chain, the video sink) and "cc-pipeline" (the caption element and the caption sink),
// fed from the first through a ghost-pad link. Builds and tears down the graph, carries out
// state changes, seeks and queries, sets and reads element properties and turns bus messages
// into PipelineListener calls.
//
// Thread safety: the element pointers live in one record guarded by a short lock. Every
// operation takes a reference of the element it needs under that lock and works on it outside;
// `close` swaps the record out under the lock and tears it down outside, so of two closes only
// one tears down, and a query racing a close works on an element that is still alive.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "gsttsp/TspEntries.h"
#include "player/PipelineListener.h"

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;
typedef struct _GstBus GstBus;
typedef struct _GSource GSource;
typedef struct _GMainContext GMainContext;

namespace player {

// "CC1" .. "CC4" give 1 .. 4; anything else 1.
uint32_t captionServiceNumber(const std::string& name);
// The 33-bit presentation time of timed metadata from its three fields.
int64_t timedMetadataPts(uint32_t low16, uint32_t high16, uint32_t bit32);

class GstPlayerPipeline {
 public:
  // The bus watches are attached to `context` (null: GLib's default context).
  GstPlayerPipeline(PipelineListener* listener, int32_t colorspaceOutput, bool webGl,
                    GMainContext* context = nullptr);
  ~GstPlayerPipeline();
  GstPlayerPipeline(const GstPlayerPipeline&) = delete;
  GstPlayerPipeline& operator=(const GstPlayerPipeline&) = delete;

  bool open();
  void close();
  bool isOpen() const;
  bool isClosed() const { return closed_.load(); }

  void play();
  void pause();
  void stop();
  void seek(int64_t target);
  bool canSeek(int64_t target);
  int64_t getDuration();
  int64_t getPosition();
  // The streaming element's "duration_status" (0 when there is none).
  int32_t getDurationStatus();
  // The duration status with which the streaming element answers position queries itself
  // (with any other, the video sink answers them).
  static constexpr int32_t kElementAnswersPosition = TSP_DURATION_STATUS_ELEMENT_POSITION;
  // Hands the url to the streaming element; false (and onError (3, 0x170001) when there is no
  // element) when it is refused.
  bool setSource(const std::string& url);
  bool isSourceFinished();

  // Streaming element properties.
  void setAbrHighThreshold(int32_t bitrate, int32_t width, int32_t height);
  void setAbrLowThreshold(int32_t bitrate, int32_t width, int32_t height);
  void setAbrMaxTuningTime(int32_t value);
  void setAbrState(int32_t value);
  void setAbrPersistency(bool value);
  void setAudioLanguage(const std::string& language);
  void setSubtitleLanguage(const std::string& language);
  void clearSubtitleLanguage();
  void setDeviceId(const std::string& id);
  void setStartPosition(int64_t position);
  std::string getBusinessRules();
  int32_t getDroppedFrames();
  int32_t getQos(int32_t kind);
  // Caption element properties; the caption choices are kept across pipelines.
  void setCaptionServiceName(const std::string& name);
  void setCaptionServiceId(uint32_t id);
  void setCaptionServiceType(bool flag);
  void setCaptionsEnabled(bool enabled);
  void setCaptionsPermitted(bool permitted);
  void recheckCaptionAvailability();
  void setCaptionAccumulateMode(bool accumulate);
  void getCaptionPresence(int32_t& cc608, int32_t& cc708);
  std::string getCaptionServiceName();
  bool getCaptionServiceTypeFlag();
  bool getCaptionsEnabled();
  // Volume element.
  void setVolume(double volume);
  void setMute(bool mute);
  int32_t getQosMessageCount() const { return qosMessageCount_.load(); }

  bool readCaptionService(uint32_t index, CaptionServiceInfo* out);
  void collectCaptionServices(PipelineListener* listener);

  // A new reference to a named element of the current graph ("pipeline", "cc-pipeline",
  // "demux", "audioVolume", "sink", "audio_sink", "ccsink", "ccParser"), or null.
  GstElement* elementRef(const std::string& which) const;

  // The bus handlers (public for the watch functions).
  void handleMainMessage(GstMessage* message);
  void handleCaptionMessage(GstMessage* message);

 private:
  struct Graph {
    GstElement* pipeline = nullptr;
    GstElement* captionPipeline = nullptr;
    GstElement* demux = nullptr;
    GstElement* volume = nullptr;
    GstElement* videoSink = nullptr;
    GstElement* audioSink = nullptr;
    GstElement* captionSink = nullptr;
    GstElement* captionParser = nullptr;
    GSource* busWatch = nullptr;
    GSource* captionBusWatch = nullptr;
  };
  class Ref;

  Ref take(GstElement* Graph::*member) const;
  // An int property of the streaming element; 0 without one.
  int32_t demuxInt(const char* property) const;
  bool createCaptionPipeline(Graph& g);
  bool createDemux(Graph& g);
  bool linkVideoSink(Graph& g);
  bool createAudioChain(Graph& g);
  bool createCaptionParser(Graph& g);
  bool dropCaptions(Graph& g);  // the caption pad into a dropping sink
  void teardown(Graph& g);
  GSource* watch(GstElement* pipeline, bool caption);
  void handleElementMessage(GstMessage* message);
  void refreshDuration(GstElement* pipeline);
  void requestState(GstElement* pipeline, int32_t& wanted, int32_t state);
  void applyRequestedState(GstElement* pipeline, int32_t wanted);
  void settleRequestedState(GstMessage* message);
  void forgetRequestedStates();

  PipelineListener* listener_;
  const int32_t colorspaceOutput_;
  const bool webGl_;
  GMainContext* context_;
  mutable std::mutex graphLock_;
  Graph graph_;
  std::mutex captionChoicesLock_;
  std::string captionServiceName_ = "CC1";
  bool captionServiceTypeFlag_ = false, captionsEnabled_ = false, captionsPermitted_ = false;
  std::atomic<int64_t> cachedDuration_{0};
  std::atomic<bool> closed_{false};
  std::atomic<int32_t> qosMessageCount_{0};
  // The state play or pause last asked of each top-level pipeline (0: none since the last
  // stop). A bin that has committed PAUSED and queued its continuation to a higher target
  // drops that continuation when its target changes, and a request made meanwhile is taken
  // as already under way: the pipeline would stay in PAUSED for good. The states are
  // therefore given step by step (applyRequestedState) and the bus finishes the steps.
  std::mutex stateRequestLock_;
  int32_t wantedMain_ = 0;
  int32_t wantedCaptions_ = 0;
};

}  // namespace player
