// The element's messages on the bus, the engine's callback record and listener, the
// session's view of the element, caption-service reading and the overlay request.
#include <cstdio>

#include "GstTsp.h"
#include "common/Log.h"
#include "common/Uri.h"
#include "platform/TsanHandOver.h"
#include "tsp/TspSessionImpl.h"

namespace {

void post(GstTsp* element, GstStructure* structure) {
  if (element == nullptr) {
    gst_structure_free(structure);
    return;
  }
  GstMessage* message = gst_message_new_element(GST_OBJECT(element), structure);
  sentrava::platform::handOver(message);  // the bus hands it over unseen (TsanHandOver.h)
  gst_element_post_message(GST_ELEMENT(element), message);
}

std::string base64(const uint8_t* bytes, size_t count) {
  if (bytes == nullptr || count == 0) return std::string();
  return base64Encode(std::string(reinterpret_cast<const char*>(bytes), count));
}

// The listener: status objects whose code is one of four are translated notifications.
class ElementListener : public AbrStatusListener {
 public:
  explicit ElementListener(GstTsp* element) : element_(element) {}
  void onStatus(const orbel::mox::util::MoxStatus& status) override {
    const int32_t code = static_cast<int32_t>(status.first.getCode());
    if (code != 318 && code != 313 && code != 341 && code != 152) return;
    TspElementState& s = *element_->state;
    std::lock_guard<std::mutex> hold(*s.sessionLock);
    if (s.session != nullptr) {
      s.session->notify(code, 6, static_cast<int32_t>(status.second.value()), 0);
    }
  }

 private:
  GstTsp* element_;
};

class ElementSink : public TspElementSink {
 public:
  explicit ElementSink(GstTsp* element) : element_(element) {}
  void postTranslated(int32_t status, int32_t payload) override {
    gst_tsp_post_translated(element_, status, payload);
  }
  void postTimedMetadata(const uint8_t* tag, size_t count, int64_t pts) override {
    gst_tsp_post_timed_metadata(element_, tag, count, pts);
  }
  void postStarvation() override { gst_tsp_post_starvation(element_); }
  void postCaptionDescriptor() override { gst_tsp_post_caption_descriptor(element_); }
  const NotificationCodeMap* codeMap() const override { return element_->state->codeMap.get(); }
  std::shared_ptr<AbrEngine> engine() override { return element_->state->currentEngine(); }

 private:
  GstTsp* element_;
};

}  // namespace

void gst_tsp_post_notification(GstTsp* element, const orbel::mox::util::MoxStatus& status) {
  // Fatal (severity 3) and other statuses convert alike: the two status words.
  post(element, gst_structure_new("kestrix-notification", "status", G_TYPE_INT,
                                  static_cast<gint>(status.first.value()), "payload", G_TYPE_INT,
                                  static_cast<gint>(status.second.value()), nullptr));
}

void gst_tsp_post_abr_info(GstTsp* element, const std::string& info) {
  post(element,
       gst_structure_new("ABR_info_available", "info", G_TYPE_STRING, info.c_str(), nullptr));
}

void gst_tsp_post_abr_subtitles(GstTsp* element, const std::string& time, const uint8_t* bytes,
                                uint32_t count, const std::string& language) {
  const std::string data = base64(bytes, count);
  post(element, gst_structure_new("ABR_subtitles", "time", G_TYPE_STRING, time.c_str(), "data",
                                  G_TYPE_STRING, data.c_str(), "lang", G_TYPE_STRING,
                                  language.c_str(), nullptr));
}

void gst_tsp_post_audio_change(GstTsp* element, uint32_t value) {
  post(element, gst_structure_new("ABR_AudioChangeWithSeek", "value", G_TYPE_UINT, value, nullptr));
}

void gst_tsp_post_bitrate(GstTsp* element, int32_t value) {
  post(element, gst_structure_new("ABR_bitRate", "value", G_TYPE_INT, value, nullptr));
}

void gst_tsp_post_playback_bitrate(GstTsp* element, int32_t value) {
  post(element, gst_structure_new("ABR_PlaybackBitRate", "value", G_TYPE_INT, value, nullptr));
}

void gst_tsp_post_position(GstTsp* element, int32_t valueMs) {
  post(element, gst_structure_new("PosChanged", "value", G_TYPE_INT, valueMs, nullptr));
}

void gst_tsp_post_timed_metadata(GstTsp* element, const uint8_t* tag, size_t count, int64_t pts) {
  const std::string text = base64(tag, count);
  const uint64_t time = static_cast<uint64_t>(pts);
  post(element, gst_structure_new("new_timed_metadata", "ID3-tag", G_TYPE_STRING, text.c_str(),
                                  "ID3-pts-uint1", G_TYPE_UINT, static_cast<guint>(time & 0xFFFF),
                                  "ID3-pts-uint2", G_TYPE_UINT,
                                  static_cast<guint>((time >> 16) & 0xFFFF), "ID3-pts-uint3",
                                  G_TYPE_UINT, static_cast<guint>((time >> 32) & 1), nullptr));
}

void gst_tsp_post_starvation(GstTsp* element) {
  post(element, gst_structure_new_empty("tsp-starvation"));
}

void gst_tsp_post_translated(GstTsp* element, int32_t status, int32_t payload) {
  if (status == 0 && payload == 0) return;
  post(element, gst_structure_new("kestrix-notification", "status", G_TYPE_INT, status, "payload",
                                  G_TYPE_INT, payload, nullptr));
}

void gst_tsp_post_caption_descriptor(GstTsp* element) {
  post(element, gst_structure_new_empty("new_caption_svc_desc"));
}

void gst_tsp_post_flushed(GstTsp* element) {
  post(element, gst_structure_new_empty("tsp-flushed"));
}

AbrEngineCallbacks gst_tsp_engine_callbacks(GstTsp* element) {
  AbrEngineCallbacks callbacks;
  callbacks.subtitles = [element](const std::string& time, const uint8_t* bytes, uint32_t count,
                                  const std::string& language) {
    gst_tsp_post_abr_subtitles(element, time, bytes, count, language);
  };
  callbacks.status = [element](const orbel::mox::util::MoxStatus& status) {
    gst_tsp_post_notification(element, status);
  };
  callbacks.bitrate = [element](int32_t value) { gst_tsp_post_bitrate(element, value); };
  callbacks.playbackBitrate = [element](int32_t value) {
    gst_tsp_post_playback_bitrate(element, value);
  };
  callbacks.information = [element](const std::string& info) {
    gst_tsp_post_abr_info(element, info);
  };
  callbacks.codedNotification = [element](int32_t code, int32_t category, int32_t payload) {
    TspElementState& s = *element->state;
    std::lock_guard<std::mutex> hold(*s.sessionLock);
    if (s.session != nullptr) s.session->notify(code, category, payload, 0);
  };
  callbacks.businessRules = [element](std::shared_ptr<AbrBusinessRulesSource> source) {
    TspElementState& s = *element->state;
    std::lock_guard<std::mutex> hold(*s.sessionLock);
    if (s.session != nullptr) s.session->setBusinessRulesSource(std::move(source));
  };
  callbacks.audioChange = [element](uint32_t value) { gst_tsp_post_audio_change(element, value); };
  callbacks.listener = std::make_shared<ElementListener>(element);
  return callbacks;
}

std::unique_ptr<TspElementSink> gst_tsp_make_sink(GstTsp* element) {
  return std::make_unique<ElementSink>(element);
}

uint32_t gst_tsp_caption_service_count(TspSession* session) {
  return session ? session->captionServiceCount() : 0;
}

bool gst_tsp_read_caption_service(TspSession* session, uint32_t index, CaptionServiceRecord* out) {
  return session != nullptr && session->readCaptionService(index, out);
}

extern "C" int gst_tsp_overlay_request(int kind, int, const uint8_t* png, uint32_t count, int, int,
                                       int, int level, int, int, void* element) {
  if (element == nullptr || !GST_IS_TSP(element)) return 0;
  std::shared_ptr<BitmapOverlay> overlay = GST_TSP(element)->state->overlay;
  if (!overlay) return 0;
  try {
    if (kind == 1) {
      overlay->setLevel(static_cast<uint8_t>(level & 0xFF));
      if (png != nullptr && !overlay->setPng(png, count)) {
        SV_LOG(WRN, "TSP.element",
               "overlay: the bitmap (%u bytes) could not be decoded; "
               "the overlay is off",
               count);
      }
    } else if (kind == 2) {
      overlay->setPng(nullptr, 0);
    }
  } catch (...) {
    // Nothing may leave this C callback: the overlay goes off.
    overlay->setPng(nullptr, 0);
    SV_LOG(WRN, "TSP.element", "overlay: the request failed; the overlay is off");
  }
  return 0;
}
