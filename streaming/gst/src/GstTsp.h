// The streaming element "TSP" (type DuzIVE): instance and class records and the functions
// its parts share. Private to the element and its tests.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "gstmultisrc/MultiPushSrc.h"
#include "gsttsp/TspEntries.h"
#include "tsp/AbrEngine.h"
#include "tsp/BitmapOverlay.h"
#include "tsp/NotificationCodeMap.h"
#include "tsp/ProgramEvent.h"
#include "common/TspBufferPool.h"
#include "tsp/TspSession.h"

G_BEGIN_DECLS

#define GST_TYPE_TSP (gst_tsp_get_type())
#define GST_TSP(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_TSP, GstTsp))
#define GST_IS_TSP(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), GST_TYPE_TSP))

struct TspElementState;

typedef struct _GstTsp {
  GstMultiPushSrc parent;
  TspEntryTable entries;     // attached to the instance for the player
  volatile int32_t eosSeen;  // the finished word
  TspElementState* state;
} GstTsp;

typedef struct _GstTspClass {
  GstMultiPushSrcClass parent_class;
  gboolean (*parentQuery)(GstMultiPushSrc* src, GstQuery* query);
} GstTspClass;

GType gst_tsp_get_type(void);
gboolean gst_tsp_plugin_init(GstPlugin* plugin);

G_END_DECLS

// Everything of the element that needs construction, reached through GstTsp::state.
struct TspElementState {
  GstTsp* element = nullptr;
  GstPad* audioPad = nullptr;
  GstPad* captionPad = nullptr;
  GstCaps* audioCaps = nullptr;
  GstCaps* videoCaps = nullptr;
  GstCaps* captionCaps = nullptr;

  std::mutex captionBufferLock;
  GQueue captionBuffers = G_QUEUE_INIT;
  std::mutex audioEventLock;
  GQueue audioEvents = G_QUEUE_INIT;
  std::mutex captionEventLock;
  GQueue captionEvents = G_QUEUE_INIT;

  std::atomic<int32_t> urlAccepted{0}, running{0}, seekPending{0}, halted{0}, endOfStream{0};
  std::atomic<int32_t> renegotiate{0}, flushing{0}, sessionEnded{0};
  std::atomic<int32_t> audioEosPushed{0}, captionEosPushed{0};
  std::atomic<bool> initialSegmentDone{false};

  // Interruptible pauses of the video pull.
  GMutex waitLock;
  GCond waitCond;

  std::unique_ptr<TspElementSink> sink;
  std::shared_ptr<std::mutex> sessionLock = std::make_shared<std::mutex>();
  TspSession* session = nullptr;  // created in init, deleted at READY->NULL

  std::string url;
  bool hasUrl = false;
  std::atomic<int32_t> startPositionMs{0};
  std::atomic<uint32_t> margin{60000};
  std::string deviceId;
  bool hasDeviceId = false;
  std::string secondText;
  std::atomic<int64_t> seekTargetNs{0};
  std::atomic<int32_t> colorspace{TSP_COLOUR_YUY2};
  std::string audioLanguage = "default";
  std::atomic<bool> multithreadedDecoder{false};
  // Downstream reads the planes where a GstVideoMeta puts them (its answer to the allocation
  // query of the last negotiation): I420 pictures may then be lent out of the decoder.
  std::atomic<bool> lendPictures{false};
  uint32_t captionCount = 0, captionIndex = 0;
  std::string captionLanguage;
  bool captionDigital = false, captionLine21 = false, captionEasyRead = false,
       captionWideAspect = false;
  uint32_t captionServiceNumber = 0;
  std::atomic<int32_t> decoderSlot{-1};
  VideoFormatInfo videoInfo;
  AudioFormatInfo audioInfo;
  std::atomic<int64_t> segmentStartNs{0};
  int32_t videoBufferSize = 691200;
  int32_t audioBufferSize = 6144;
  std::mutex propertyLock;  // the texts above

  std::shared_ptr<AbrStatusListener> listener;
  std::unique_ptr<NotificationCodeMap> codeMap;
  mutable std::mutex engineLock;
  std::shared_ptr<AbrEngine> engine;
  std::shared_ptr<TspBufferPool> captionAllocator, audioAllocator, videoAllocator;
  std::shared_ptr<BitmapOverlay> overlay;

  std::shared_ptr<AbrEngine> currentEngine() const {
    std::lock_guard<std::mutex> hold(engineLock);
    return engine;
  }
};

// Element messages (GstTspMessages.cpp).
void gst_tsp_post_notification(GstTsp* element, const orbel::mox::util::MoxStatus& status);
void gst_tsp_post_abr_info(GstTsp* element, const std::string& info);
void gst_tsp_post_abr_subtitles(GstTsp* element, const std::string& time, const uint8_t* bytes,
                                uint32_t count, const std::string& language);
void gst_tsp_post_audio_change(GstTsp* element, uint32_t value);
void gst_tsp_post_bitrate(GstTsp* element, int32_t value);
void gst_tsp_post_playback_bitrate(GstTsp* element, int32_t value);
void gst_tsp_post_position(GstTsp* element, int32_t valueMs);
void gst_tsp_post_timed_metadata(GstTsp* element, const uint8_t* tag, size_t count, int64_t pts);
void gst_tsp_post_starvation(GstTsp* element);
void gst_tsp_post_translated(GstTsp* element, int32_t status, int32_t payload);
void gst_tsp_post_caption_descriptor(GstTsp* element);
void gst_tsp_post_flushed(GstTsp* element);
// The engine callback record of an element, its listener included.
AbrEngineCallbacks gst_tsp_engine_callbacks(GstTsp* element);
// The session's view of its element.
std::unique_ptr<TspElementSink> gst_tsp_make_sink(GstTsp* element);
uint32_t gst_tsp_caption_service_count(TspSession* session);
bool gst_tsp_read_caption_service(TspSession* session, uint32_t index, CaptionServiceRecord* out);

// For tests: the stored margin, and whether this element holds the decoder slot.
uint32_t gst_tsp_margin(GstTsp* element);
bool gst_tsp_holds_decoder_slot(GstTsp* element);
TspSession* gst_tsp_session(GstTsp* element);
std::shared_ptr<BitmapOverlay> gst_tsp_overlay(GstTsp* element);
