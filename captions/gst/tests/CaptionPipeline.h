// The caption element in a test pipeline "appsrc ! CC ! appsink" with the player's names
// ("cc-pipeline", "ccParser", "ccsink"). Each model the element pushes is read as text on
// the streaming thread while the element waits for its push (so the text is the model's state
// at that push); "CC-Avail" messages are taken from the bus by a sync handler on the thread
// that posts them. sync() returns once every buffer pushed before it has been through the
// element. An enabled element's first buffer only clears its model (the reset that enabling
// asks for): the pipeline sends that buffer when it starts and forgets its push.
#pragma once

#include <gst/gst.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace captiongst {

// GStreamer set up once per program, with the built plug-in loaded by file.
void setUpGstreamer();
// The folder of the built libWendric.so.
std::string pluginFolder();

struct Avail {
  int callbackPlayer;
  int streamPlayer;
};

class CaptionPipeline {
 public:
  struct Options {
    int player = 1;
    bool enable = false;
    bool permitted = false;
    bool webgl = false;
    // 0: the sink's callback takes every sample at once; else the sink queues up to this many
    // and nobody takes them.
    guint queued = 0;
  };
  CaptionPipeline() : CaptionPipeline(Options()) {}
  explicit CaptionPipeline(const Options& options);
  ~CaptionPipeline();
  CaptionPipeline(const CaptionPipeline&) = delete;
  CaptionPipeline& operator=(const CaptionPipeline&) = delete;

  GstElement* pipeline() const { return pipeline_; }
  GstElement* cc() const { return cc_; }
  GstElement* sink() const { return sink_; }

  void push(const std::vector<uint8_t>& bytes);
  // Waits until everything pushed before has been through the element (a marker buffer that
  // the element's sink pad drops before its chain).
  void sync();
  void pushAndSync(const std::vector<uint8_t>& bytes) {
    push(bytes);
    sync();
  }

  // Called on the posting thread for every "CC-Avail" (after it is recorded).
  void onAvail(std::function<void(GstElement* cc)> handler);

  int pushes();
  std::vector<std::string> texts();
  std::vector<std::vector<uint8_t>> outputs();
  std::vector<Avail> avails();
  GstCaps* sinkCaps();  // the caps the sink received (a reference), or null

  // Tears the pipeline down (NULL and unref); the element is gone when it returns.
  void tearDown();

 private:
  static GstFlowReturn newSample(GstElement* sink, gpointer self);
  static GstBusSyncReply busMessage(GstBus* bus, GstMessage* message, gpointer self);
  static GstPadProbeReturn markerProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);

  Options options_;
  GstElement* pipeline_ = nullptr;
  GstElement* src_ = nullptr;
  GstElement* cc_ = nullptr;
  GstElement* sink_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  int markersSent_ = 0;
  int markersSeen_ = 0;
  std::vector<std::string> texts_;
  std::vector<std::vector<uint8_t>> outputs_;
  std::vector<Avail> avails_;
  std::function<void(GstElement*)> availHandler_;
};

}  // namespace captiongst
