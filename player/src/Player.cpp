#include "player/Player.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/MoxConfig.h"
#include "common/MoxStatus.h"
#include "ipc/IPCReceiver.h"
#include "player/PlayerSettings.h"
#include "player/ThreadName.h"
#include "renderer/RendererChannel.h"

namespace player {

namespace rc = rendererchannel;

namespace {

using orbel::mox::util::kErrorSeverity;
using orbel::mox::util::MoxStatusVal;

// The states in which the player waits for a picture to come (and reports no position).
bool isWaitingForPicture(ReportedState state) {
  return state == ReportedState::buffering || state == ReportedState::pausedWaiting;
}

Player* fromUser(gpointer user) { return static_cast<Player*>(user); }

GstFlowReturn onVideoSample(GstAppSink* sink, gpointer user) {
  if (GstSample* sample = gst_app_sink_pull_sample(sink)) {
    fromUser(user)->processVideoSample(sample);
    gst_sample_unref(sample);
  }
  return GST_FLOW_OK;
}

GstFlowReturn onVideoPreroll(GstAppSink* sink, gpointer user) {
  if (GstSample* sample = gst_app_sink_pull_preroll(sink)) {
    fromUser(user)->processVideoSample(sample);
    gst_sample_unref(sample);
  }
  return GST_FLOW_OK;
}

void onVideoEos(GstAppSink*, gpointer user) { fromUser(user)->onVideoEndOfStream(); }

GstFlowReturn onCaptionNewSample(GstAppSink* sink, gpointer user) {
  if (GstSample* sample = gst_app_sink_pull_sample(sink)) {
    fromUser(user)->onCaptionSample(sample);
    gst_sample_unref(sample);
  }
  return GST_FLOW_OK;
}

GstFlowReturn onCaptionPreroll(GstAppSink* sink, gpointer) {
  if (GstSample* sample = gst_app_sink_pull_preroll(sink)) gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// A picture with the 40 bytes of head-room in front of it: the buffer's own memory when its
// block reserves them, else one copy into a block that does.
class PictureBytes {
 public:
  explicit PictureBytes(GstBuffer* buffer) : buffer_(buffer) {
    if (!gst_buffer_map(buffer, &map_, GST_MAP_READ)) return;
    mapped_ = true;
    gsize offset = 0;
    if (gst_buffer_n_memory(buffer) == 1) {
      GstMemory* memory = gst_buffer_peek_memory(buffer, 0);
      gst_memory_get_sizes(memory, &offset, nullptr);
    }
    if (gst_buffer_n_memory(buffer) == 1 && offset >= rc::kPictureHeadRoom) {
      data_ = map_.data;
    } else {
      copy_.reset(static_cast<uint8_t*>(std::calloc(map_.size + rc::kPictureHeadRoom, 1)));
      if (copy_) {
        std::memcpy(copy_.get() + rc::kPictureHeadRoom, map_.data, map_.size);
        data_ = copy_.get() + rc::kPictureHeadRoom;
      }
    }
  }
  ~PictureBytes() {
    if (mapped_) gst_buffer_unmap(buffer_, &map_);
  }
  const uint8_t* data() const { return data_; }
  size_t size() const { return mapped_ ? map_.size : 0; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  GstBuffer* buffer_;
  GstMapInfo map_{};
  bool mapped_ = false;
  const uint8_t* data_ = nullptr;
  std::unique_ptr<uint8_t, Free> copy_;
};

}  // namespace

Player::Player(PlayerSetup setup, std::shared_ptr<RendererPipelineCallbacks> callbacks)
    : setup_(std::move(setup)),
      isWebGL_(setup_.kind == kFrameSinkPlayerKind),
      callbacks_(std::move(callbacks)) {}

Player::~Player() { shutdown(); }

int64_t Player::now() const {
  return setup_.clock ? setup_.clock() : static_cast<int64_t>(gst_util_get_timestamp());
}

// --- start-up and shutdown --------------------------------------------------------------------

void Player::initialise() {
  std::lock_guard<std::mutex> hold(playerLock_);
  if (shutDown_) return;
  if (setup_.record.words[3] & kPerformanceMonitorBit) {
    monitor_ = std::make_shared<PerformanceMonitor>(
        std::weak_ptr<PerformanceMonitorListener>(
            std::static_pointer_cast<PerformanceMonitorListener>(shared_from_this())),
        setup_.monitorClock);
  }
  // Stored before it starts: its loop thread calls back into the player (lockController).
  model_ = std::make_shared<PlayerModel>(this);
  model_->start(setup_.colorspaceOutput, isWebGL_);
  machine_.reset();  // a machine of an earlier start ends first
  if (setup_.record.words[1] != 0 && !hasRendererLink()) startRendererLink();
  machine_ = std::make_unique<PlayerStateMachine>(model_);
  if (setup_.monitorThread) {
    std::lock_guard<std::mutex> stop(monitorStopLock_);
    monitorStopped_ = false;
    {
      std::lock_guard<std::mutex> latch(monitorLock_);
      monitorStopRequested_ = false;
    }
    monitorThread_ = std::thread([this] {
      nameThisThread("plr-monitor");
      monitorLoop();
    });
  }
}

void Player::shutdown() {
  std::lock_guard<std::mutex> hold(playerLock_);
  if (shutDown_) return;
  shutDown_ = true;
  stopMonitor();
  stopRendererLink();
  if (model_) model_->shutdown();
  // The machine handles what was queued, leaves its states and ends its worker; later posts
  // are dropped. The object stays, so a request racing with the shutdown finds it.
  if (machine_) machine_->terminate();
}

bool Player::isShutDown() const {
  std::lock_guard<std::mutex> hold(playerLock_);
  return shutDown_;
}

bool Player::hasMonitorThread() const { return monitorThread_.joinable(); }

void Player::monitorLoop() {
  std::unique_lock<std::mutex> latch(monitorLock_);
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    monitorWake_.wait_until(latch, deadline, [&] { return monitorStopRequested_; });
    if (monitorStopRequested_) return;
    latch.unlock();
    checkPlayback();
    latch.lock();
  }
}

void Player::stopMonitor() {
  std::lock_guard<std::mutex> hold(monitorStopLock_);
  if (monitorStopped_) return;
  {
    std::lock_guard<std::mutex> latch(monitorLock_);
    monitorStopRequested_ = true;
  }
  monitorWake_.notify_all();
  monitorStopped_ = true;
  if (monitorThread_.joinable() && monitorThread_.get_id() != std::this_thread::get_id())
    monitorThread_.join();
}

void Player::checkPlayback() {
  const int64_t elapsed = frameAge();
  const int32_t rate = frameRate_;
  // Without a frame rate there is no frame duration to measure the gap against.
  if (elapsed > 0 && rate > 0) {
    const double elapsedMs = static_cast<double>(elapsed / 1000000);
    const double threshold = static_cast<double>(1000 / rate) * 3.75;
    if (elapsedMs > threshold && starving_.exchange(false)) post(PlayerEventId::Buffering);
  }
  if (reportedState() == ReportedState::buffering && model_ && model_->isSourceFinished())
    requestStop(true);
}

// --- operations -------------------------------------------------------------------------------

void Player::post(PlayerEvent event) {
  if (!machine_) return;
  posted_[static_cast<int>(event.id)].fetch_add(1);
  machine_->post(std::move(event));
}

int Player::postedCount(PlayerEventId id) const { return posted_[static_cast<int>(id)].load(); }

void Player::startPlayback(const std::string& url) {
  if (monitor_) monitor_->stop();
  clearLastFrameTime();
  std::string audio, subtitle;
  {
    std::lock_guard<std::mutex> hold(languagesLock_);
    audio = audioLanguage_;
    subtitle = subtitleLanguage_;
  }
  if (!audio.empty()) setAudioLanguage(audio);
  if (!subtitle.empty()) enableSubtitles(subtitle);
  start(url, autoStart_);
}

void Player::start(const std::string& url, bool autoStart) {
  post(PlayerEvent{autoStart ? PlayerEventId::AutoStart : PlayerEventId::Start, url, 0});
}
void Player::pause() {
  post(PlayerEventId::Pause);
  clearLastFrameTime();
}
void Player::resume() {
  clearLastFrameTime();
  post(PlayerEventId::Resume);
}
void Player::seek(int64_t position) {
  if (!model_) return;
  lastSeekOrigin_ = model_->getPosition();
  if (!model_->canSeek(position)) return;
  post(PlayerEvent{PlayerEventId::Seek, {}, position});
  clearLastFrameTime();
}
bool Player::canSeek(int64_t position) { return model_ && model_->canSeek(position); }
void Player::stop(bool endOfStream) {
  if (!model_) return;
  post(endOfStream ? PlayerEventId::EndOfStream : PlayerEventId::Stop);
  clearLastFrameTime();
}

void Player::setVolume(double volume) {
  if (model_) model_->setVolumeFromUser(volume);
}
double Player::getVolume() { return model_ ? model_->getVolume() : 0.0; }
void Player::setMute(bool mute, bool fromRenderer) {
  if (model_) model_->setMute(mute, fromRenderer);
}
bool Player::getMute() { return model_ && model_->getUserMute(); }
void Player::setDeviceId(const std::string& id) {
  if (model_) model_->setDeviceId(id);
}
void Player::setStartPosition(int64_t position) {
  if (model_) model_->setStartPosition(position);
}
void Player::setAbrPersistency(bool value) {
  if (model_) model_->setAbrPersistency(value);
}
void Player::setAbrMaxTuningTime(int32_t value) {
  if (model_) model_->setAbrMaxTuningTime(value);
}
void Player::setAbrLowThreshold(int32_t bitrate, int32_t width, int32_t height) {
  if (monitor_)
    monitor_->onLowThreshold(bitrate, width, height);
  else
    applyAbrLowThreshold(kKeepAndApplyThreshold, bitrate, width, height);
}
void Player::setAbrHighThreshold(int32_t bitrate, int32_t width, int32_t height) {
  if (monitor_)
    monitor_->onHighThreshold(bitrate, width, height);
  else
    applyAbrHighThreshold(kKeepAndApplyThreshold, bitrate, width, height);
}
void Player::setAudioLanguage(const std::string& language) {
  if (!model_) return;
  {
    std::lock_guard<std::mutex> hold(languagesLock_);
    audioLanguage_ = language;
  }
  model_->setAudioLanguage(language);
}
void Player::enableSubtitles(const std::string& language) {
  if (!model_) return;
  {
    std::lock_guard<std::mutex> hold(languagesLock_);
    subtitleLanguage_ = language;
  }
  model_->setSubtitleLanguage(language);
}
void Player::disableSubtitles() {
  if (!model_) return;
  {
    std::lock_guard<std::mutex> hold(languagesLock_);
    subtitleLanguage_.clear();
  }
  model_->clearSubtitleLanguage();
}
void Player::enableCaption(bool enable) {
  if (model_) model_->setCaptionsEnabled(enable);
}
bool Player::getCaptionsEnabled() { return model_ && model_->getCaptionsEnabled(); }
void Player::resetCaptionsList() {
  if (model_) model_->recheckCaptionAvailability();
}
void Player::setCaptionAccumulateMode(bool accumulate) {
  if (model_) model_->setCaptionAccumulateMode(accumulate);
}
void Player::setCaptionLanguage(const std::string& language) {
  if (model_) model_->setCaptionServiceName(language);
}
std::string Player::getCaptionServiceName() {
  return model_ ? model_->getCaptionServiceName() : std::string();
}
void Player::setCaptionServiceID(uint32_t service) {
  if (model_) model_->setCaptionServiceId(service);
}
void Player::setDigitalCaptionType(bool digital) {
  if (model_) model_->setCaptionServiceType(digital);
}
bool Player::getDigitalCaptionType() { return model_ && model_->getCaptionServiceTypeFlag(); }
int32_t Player::getQOSPerType(int32_t type) { return model_ ? model_->getQos(type) : 0; }
std::string Player::getBusinessRules() {
  return model_ ? model_->getBusinessRules() : std::string();
}
bool Player::isSourceFinished() { return model_ && model_->isSourceFinished(); }
int64_t Player::getDuration() { return model_ ? model_->getDuration() : -1; }
int32_t Player::getDurationStatus() { return model_ ? model_->getDurationStatus() : 0; }
int64_t Player::getPosition() {
  if (isWaitingForPicture(reportedState())) return -1;
  return model_ ? model_->getPosition() : -1;
}
bool Player::isPlaying() const {
  switch (reportedState()) {
    case ReportedState::paused:
    case ReportedState::playing:
    case ReportedState::buffering:
    case ReportedState::pausedWaiting: return true;
    default: return false;
  }
}
bool Player::isPlayingNotPausing() const {
  const ReportedState state = reportedState();
  return state == ReportedState::playing || state == ReportedState::buffering;
}

bool Player::requestReachedPositionEvent(int64_t positionMs) {
  targetPosition_ = positionMs;
  targetTicks_ = positionMs * 90;
  targetArmed_ = true;
  return false;
}

void Player::setTimeStampBase(int64_t positionMs, int64_t pts90kHz) {
  timestampBase_ = pts90kHz - positionMs * 90;
}

void Player::attachWebGLVideo(std::shared_ptr<WebGLVideoSink> sink) {
  std::lock_guard<std::mutex> hold(webGLLock_);
  webGLVideo_ = std::move(sink);
}

std::shared_ptr<WebGLVideoSink> Player::getWebGLVideo() {
  std::lock_guard<std::mutex> hold(webGLLock_);
  return webGLVideo_;
}

int32_t Player::getRenderedFrameRate() {
  std::lock_guard<std::mutex> hold(renderedRateLock_);
  return renderedFrameRate_;
}

int32_t Player::rendererDroppedFrames() {
  std::lock_guard<std::mutex> hold(rendererDroppedLock_);
  return rendererDroppedFrames_;
}

int32_t Player::getPipelineDroppedFrames() {
  if (!model_) return 0;
  return model_->getQosMessageCount() + rendererDroppedFrames() + model_->getDroppedFrames();
}

int32_t Player::qosMessageCount() { return model_ ? model_->getQosMessageCount() : 0; }
int32_t Player::frameSinkDroppedFrames() {
  if (!isWebGL_) return 0;
  std::shared_ptr<WebGLVideoSink> sink = getWebGLVideo();
  return sink ? sink->droppedFrames() : 0;
}
int32_t Player::elementDroppedFrames() { return model_ ? model_->getDroppedFrames() : 0; }
void Player::applyAbrHighThreshold(int32_t mode, int32_t bitrate, int32_t width, int32_t height) {
  if (model_) model_->setAbrHighThreshold(mode, bitrate, width, height);
}
void Player::applyAbrLowThreshold(int32_t mode, int32_t bitrate, int32_t width, int32_t height) {
  if (model_) model_->setAbrLowThreshold(mode, bitrate, width, height);
}

// --- renderer link ----------------------------------------------------------------------------

void Player::a(bool mute) { setMute(mute, true); }

void Player::frameDropped() {
  if (!callbacks_->rendererPresent()) return;
  std::lock_guard<std::mutex> hold(rendererDroppedLock_);
  ++rendererDroppedFrames_;
}

void Player::renderedFrameRateChanged(int32_t rate) {
  if (!callbacks_->rendererPresent()) return;
  std::lock_guard<std::mutex> hold(renderedRateLock_);
  renderedFrameRate_ = rate;
}

bool Player::hasRendererLink() const {
  std::lock_guard<std::mutex> hold(linkLock_);
  return linkReceiver_ != nullptr;
}

void Player::startRendererLink() {
  std::shared_ptr<ipc::IPCReceiver> receiver;
  try {
    // Made here, before the link thread, so that a failure leaves the player without a link
    // (and nothing to wait for at shutdown). The queue lies in the user's private folder.
    receiver = std::make_shared<ipc::IPCReceiver>(
        rc::channelName(rc::kLinkChannelBase, setup_.handle),
        [](const orbel::mox::util::MoxStatus&, ipc::IPCReceiver&) {});
    std::weak_ptr<Player> self = weak_from_this();
    receiver->registerHandler<bool>(
        rc::linkMethodKey(rc::kLinkMute),
        [self](bool mute) {
          if (auto p = self.lock()) p->a(mute);
        },
        nullptr);
    receiver->registerHandler<>(
        rc::linkMethodKey(rc::kLinkFrameDropped),
        [self]() {
          if (auto p = self.lock()) p->frameDropped();
        },
        nullptr);
    receiver->registerHandler<int32_t>(
        rc::linkMethodKey(rc::kLinkRenderedRate),
        [self](int32_t rate) {
          if (auto p = self.lock()) p->renderedFrameRateChanged(rate);
        },
        nullptr);
  } catch (...) {
    return;  // the player works on without a link
  }
  std::lock_guard<std::mutex> hold(linkLock_);
  linkReceiver_ = receiver;
  linkThread_ = std::thread([receiver] {
    nameThisThread("plr-link");
    try {
      receiver->connect(0);  // waits for the renderer, then dispatches on its own thread
    } catch (...) {}
  });
}

void Player::stopRendererLink() {
  std::shared_ptr<ipc::IPCReceiver> receiver;
  std::thread thread;
  {
    std::lock_guard<std::mutex> hold(linkLock_);
    receiver = std::move(linkReceiver_);
    thread = std::move(linkThread_);
  }
  if (receiver) {
    receiver->clearHandlers();
    receiver->stop();
  }
  if (thread.joinable()) thread.join();
}

// --- sinks ------------------------------------------------------------------------------------

GstElement* Player::createVideoSink() {
  GstElement* sink = gst_element_factory_make("appsink", "sink");
  if (!sink) return nullptr;
  GstCaps* caps = gst_caps_from_string(
      "video/x-raw, format = (string) { YUY2, I420, BGRx }, width = (int) [ 1, 2048 ], "
      "height = (int) [ 1, 2048 ]");
  gst_app_sink_set_caps(GST_APP_SINK(sink), caps);
  gst_caps_unref(caps);
  gst_app_sink_set_max_buffers(GST_APP_SINK(sink), 5);
  gst_base_sink_set_max_lateness(GST_BASE_SINK(sink), 100000000);
  GstAppSinkCallbacks callbacks{};
  callbacks.eos = onVideoEos;
  callbacks.new_preroll = onVideoPreroll;
  callbacks.new_sample = onVideoSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
  return sink;
}

GstElement* Player::createAudioSink() {
  std::shared_ptr<std::string> factory =
      MoxConfig::optionalString(playersettings::kAudioSink, playersettings::kAudioSinkDefault);
  return gst_element_factory_make(factory ? factory->c_str() : playersettings::kAudioSinkDefault,
                                  "audio_sink");
}

GstElement* Player::createCaptionSink() {
  GstElement* sink = gst_element_factory_make("appsink", "ccsink");
  if (!sink) return nullptr;
  gst_app_sink_set_max_buffers(GST_APP_SINK(sink), 5);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_preroll = onCaptionPreroll;
  callbacks.new_sample = onCaptionNewSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
  return sink;
}

// --- frame path -------------------------------------------------------------------------------

void Player::processVideoSample(GstSample* sample) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  if (buffer && caps && gst_caps_is_fixed(caps) &&
      gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-raw")) {
    if (onNewVideoBuffer(buffer, caps)) {
      noteFrameArrival();
      return;
    }
  }
  flushed_ = false;  // a picture that was not delivered consumes the flush all the same
}

bool Player::onNewVideoBuffer(GstBuffer* buffer, GstCaps* caps) {
  std::lock_guard<std::recursive_mutex> frame(frameMutex_);
  bool accepted = false;
  try {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const int32_t previousRate = frameRate_;
    int32_t frameDurationMs = 0;
    gint n = 0, d = 0;
    if (gst_structure_get_fraction(s, "framerate", &n, &d) && n > 0 && d > 0) {
      // The numerator is the frame duration in nanoseconds, the denominator 1.
      const int64_t rate = 1000000000LL / n / d;
      if (rate >= 1) {
        frameRate_ = static_cast<int32_t>(rate);
        frameDurationMs = 1000 / static_cast<int32_t>(rate);
        if (frameRate_ != previousRate) {
          encodedFrameRate_ = 1e9f / static_cast<float>(n) / static_cast<float>(d);
          callbacks_->frameRateChanged(encodedFrameRate_);
          if (monitor_) monitor_->setExpectedFrameRate(static_cast<float>(frameRate_));
        }
      }
    }
    const gchar* formatText = gst_structure_get_string(s, "format");
    gint width = 0, height = 0, parN = 1, parD = 1;
    if (!formatText || !gst_structure_get_int(s, "width", &width) ||
        !gst_structure_get_int(s, "height", &height))
      return false;
    if (!gst_structure_get_fraction(s, "pixel-aspect-ratio", &parN, &parD) || parD == 0)
      parN = parD = 1;
    GstVideoFormat format = gst_video_format_from_string(formatText);
    const GstVideoFormatInfo* info = gst_video_format_get_info(format);
    const bool isRgb = info && GST_VIDEO_FORMAT_INFO_IS_RGB(info);

    PictureBytes picture(buffer);
    if (!picture.data()) return false;
    FrameBuffer frameBuffer;
    frameBuffer.size = static_cast<int32_t>(picture.size());
    frameBuffer.data = picture.data();
    FrameInfo frameInfo;
    frameInfo.width = width;
    frameInfo.height = height;
    frameInfo.displayWidth = static_cast<int32_t>(static_cast<double>(width) * parN / parD);
    frameInfo.frameDurationMs = frameDurationMs;
    frameInfo.isRgb = isRgb;
    frameInfo.droppedFrames = model_->getQosMessageCount() + model_->getDroppedFrames();
    frameInfo.durationStatus = model_->getDurationStatus();
    frameInfo.duration = model_->getDuration();
    frameInfo.position = model_->getPosition();
    // Consumed here, not after the delivery: a flush reported while this picture is on its
    // way belongs to the next one.
    frameInfo.afterFlush = flushed_.exchange(false);
    frameInfo.pts = GST_BUFFER_OFFSET_END(buffer);
    accepted = true;

    if (targetArmed_ && frameInfo.pts >= static_cast<uint64_t>(targetTicks_ + timestampBase_) &&
        targetArmed_.exchange(false))
      callbacks_->positionReached(targetPosition_);

    std::lock_guard<std::recursive_mutex> delivery(captionDeliveryMutex_);
    if (isWebGL_) {
      if (std::shared_ptr<WebGLVideoSink> sink = getWebGLVideo()) {
        WebGLFrame webgl;
        webgl.data = frameBuffer.data;
        webgl.size = frameBuffer.size;
        webgl.width = width;
        webgl.height = height;
        webgl.displayWidth = frameInfo.displayWidth;
        webgl.frameInterval = frameRate_;
        webgl.format = isRgb ? FramePixelFormat::rgb : FramePixelFormat::yuv;
        webgl.tag = model_->getOpenCount();
        sink->onVideoFrame(webgl);
      }
    } else if (captionUpdatePending_) {
      callbacks_->sendFrameWithCaptions(frameBuffer, frameInfo, captionWindows_.records());
      captionUpdatePending_ = false;
    } else {
      callbacks_->sendFrame(frameBuffer, frameInfo);
    }
  } catch (...) {
    // One picture's failure never leaves the streaming thread.
  }
  return accepted;
}

void Player::noteFrameArrival() {
  // Every arrival goes to the machine, whose queue orders it after the event being handled:
  // a picture that comes between the pipeline's play and the report of 4 (or 6) would
  // otherwise wake nobody, and the player would wait for a picture that has already come.
  // The states that wait for no picture ignore the event.
  const ReportedState state = reportedState();
  post(PlayerEventId::FrameArrived);
  if (isWaitingForPicture(state)) starving_ = false;
  stampFrameTime();
}

void Player::onVideoEndOfStream() {
  if (model_->isSourceFinished()) requestStop(true);
}

void Player::onCaptionSample(GstSample* sample) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    ++captionBuffersHandled_;
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> delivery(captionDeliveryMutex_);
    if (isWebGL_) {
      std::shared_ptr<WebGLVideoSink> sink = getWebGLVideo();
      if (sink && map.size > 0) {
        WebGLCaptionData data;
        data.data = map.data;
        data.size = static_cast<int32_t>(map.size);
        data.tag = model_->getOpenCount();
        sink->onCaptionData(data);
      }
    } else if (map.size == sizeof(CaptionModel)) {
      // The buffer points at the element's caption model (read under the model's lock); a
      // buffer of any other size is no caption picture and is ignored.
      captionWindows_.replace(*reinterpret_cast<CaptionModel*>(map.data));
      captionUpdatePending_ = true;
    }
  }
  gst_buffer_unmap(buffer, &map);
  ++captionBuffersHandled_;
}

// --- listener ---------------------------------------------------------------------------------

void Player::onBuffering() { post(PlayerEventId::Buffering); }

void Player::onFatalNotification() {
  clearLastFrameTime();
  callbacks_->clearVideo();
  post(PlayerEventId::Stop);
}

void Player::onNotification(int32_t status, int32_t payload) {
  relayNotification(status, payload);
  if (MoxStatusVal(static_cast<uint32_t>(status)).getSeverity() == kErrorSeverity)
    onFatalNotification();
}

void Player::onStarvation() { starving_ = true; }
void Player::onDurationKnown(int64_t duration) { callbacks_->durationKnown(duration); }
void Player::onError(int32_t severity, int32_t code) { callbacks_->errorOccurred(severity, code); }
void Player::relayNotification(int32_t status, int32_t payload) {
  callbacks_->notification(status, payload);
}

void Player::onStateChanged(int32_t state, int64_t position, int64_t duration,
                            int32_t durationStatus) {
  if (state == lastReportedState_) return;
  callbacks_->stateChanged(state, position, duration, durationStatus);
  lastReportedState_ = state;
  if (monitor_) {
    if (static_cast<ReportedState>(state) == ReportedState::playing)
      monitor_->start();
    else
      monitor_->stop();
  }
}

void Player::onFlushed() { flushed_ = true; }

void Player::clearLastFrameTime() {
  std::lock_guard<std::mutex> hold(frameTimeLock_);
  lastFrameTime_ = -1;
}

void Player::stampFrameTime() {
  const int64_t t = now();
  std::lock_guard<std::mutex> hold(frameTimeLock_);
  lastFrameTime_ = t;
}

int64_t Player::frameAge() {
  std::lock_guard<std::mutex> hold(frameTimeLock_);
  return lastFrameTime_ < 0 ? 0 : now() - lastFrameTime_;
}

std::unique_lock<std::recursive_mutex> Player::lockController() { return model_->lockController(); }

void Player::requestStop(bool endOfStream) {
  stop(endOfStream);
  callbacks_->stopRequested();
}

void Player::onPipelineClosed() {
  {
    std::lock_guard<std::mutex> hold(rendererDroppedLock_);
    rendererDroppedFrames_ = 0;
  }
  callbacks_->pipelineClosed();
}

void Player::onCaptionServices(int32_t cc608Present, int32_t cc708Present, int32_t serviceCount,
                               const std::vector<CaptionServiceInfo>& services) {
  callbacks_->captionServices(cc608Present, cc708Present, serviceCount, services);
}

std::string Player::getName() { return "player_" + std::to_string(setup_.handle); }
void Player::setCaptionsEnablement(bool enable) {
  captionsPermitted_ = enable;
  if (!model_) return;
  model_->setCaptionsPermitted(enable);
  if (enable) model_->recheckCaptionAvailability();
}
void Player::onTimedMetadata(const std::string& tag, int64_t pts) {
  callbacks_->timedMetadata(tag, pts);
}
void Player::onPositionChanged(int32_t value) {
  callbacks_->positionChanged(lastSeekOrigin_, static_cast<int64_t>(value));
}
void Player::onBitrateChanged(int32_t value) { callbacks_->bitrateChanged(value); }
void Player::onPlaybackBitrateChanged(int32_t value) {
  if (monitor_) monitor_->setPlaybackBitrate(value);
}
void Player::onAudioChangeWithSeek(uint32_t value) {
  int64_t target;
  if (value == 0xFFFFFFFFu)
    target = (model_ ? model_->getPosition() : -1) + 2;  // just past the current position
  else
    target = static_cast<int64_t>(value) * 1000000;
  seek(target);
}
void Player::onSubtitles(int32_t kind, const std::string& time,
                         std::shared_ptr<std::vector<uint8_t>> bytes, const std::string& language) {
  callbacks_->subtitles(kind, time, bytes, language);
}
void Player::onAbrInfo(const std::string& info) {
  if (monitor_) monitor_->onAbrInfo(info);
  callbacks_->abrInfo(info);
}

}  // namespace player
