#include "RendererPlugin.h"

#include <algorithm>
#include <cstring>

#include "RendererSettings.h"
#include "common/MoxConfig.h"
#include "ipc/IPCReceiver.h"
#include "ipc/IPCSender.h"
#include "ipc/IpcStatus.h"
#include "renderer/RendererChannel.h"

namespace renderer {

namespace rc = rendererchannel;
using orbel::mox::util::MoxStatus;

namespace {

// The notification channel's geometry: the longest call is the frame-rate one (its key and
// one int32), far below a slot.
constexpr int32_t kLinkSlotSize = 256;
constexpr int32_t kLinkSlotCount = 8;

// The frame call's handler: it holds the link while it is registered.
class FrameHandler : public ipc::IPCReceiver::Handler {
 public:
  explicit FrameHandler(std::shared_ptr<IPCFrameInterface> target) : target_(std::move(target)) {}
  void dispatch(int, const std::string&, IpcMessage& slot) override {
    ipc::Bytes payload;
    FrameInfo info;
    readFrameCall(slot.input(), payload, info);
    target_->onFrameReceived(payload, info);
  }

 private:
  std::shared_ptr<IPCFrameInterface> target_;
};

int32_t pictureSideBound() {
  return MoxConfig::optionalInt(renderersettings::kMaximumPictureSide,
                                RendererPlugin::kDefaultMaximumPictureSide, 1, INT32_MAX);
}

}  // namespace

void readFrameCall(IpcInputStream& in, ipc::Bytes& payload, FrameInfo& info) {
  payload = ipc::Codec<ipc::Bytes>::read(in);
  info.width = ipc::Codec<int32_t>::read(in);
  in.view(1);  // the separator byte the player writes after each number
  info.height = ipc::Codec<int32_t>::read(in);
  in.view(1);
  info.displayWidth = ipc::Codec<int32_t>::read(in);
  in.view(1);
  info.isRGB = ipc::Codec<bool>::read(in);
}

RendererPlugin::RendererPlugin(const std::string& applicationRefId)
    : slot_((MoxConfig::setActiveBrand(applicationRefId), pictureSideBound())) {}

RendererPlugin::~RendererPlugin() { disconnect(); }

void RendererPlugin::setFrameCallback(FrameCallback callback) {
  frameCallback_ = std::move(callback);
}
void RendererPlugin::setErrorCallback(StatusCallback callback) {
  errorCallback_ = std::move(callback);
}
void RendererPlugin::setEmptyFrameCallback(std::function<void()> callback) {
  emptyFrameCallback_ = std::move(callback);
}

void RendererPlugin::connect(int32_t playerId, int32_t timeoutMs, Completion completion) {
  std::lock_guard<std::recursive_mutex> link(linkLock_);
  {
    std::lock_guard<std::mutex> state(stateLock_);
    if (!connectThread_) {
      std::shared_ptr<RendererPlugin> self = shared_from_this();
      connectThread_ = std::make_shared<std::thread>([self, playerId, timeoutMs, completion] {
        self->setUp(playerId, timeoutMs, completion);
      });
      return;
    }
  }
  // A connect is on record until the next disconnect.
  if (completion) completion(false);
}

RendererPlugin::Completion RendererPlugin::takeSetupHandler() {
  std::lock_guard<std::mutex> state(stateLock_);
  Completion taken = std::move(setupStatusHandler_);
  setupStatusHandler_ = nullptr;
  return taken;
}

void RendererPlugin::onStatus(const MoxStatus& status) {
  Completion setup;
  {
    std::lock_guard<std::mutex> state(stateLock_);
    if (setupStatusHandler_) {
      if (status.first.getSeverity() != 3) return;  // only errors end a set-up
      setup = std::move(setupStatusHandler_);
      setupStatusHandler_ = nullptr;
    }
  }
  if (setup) {
    setup(false);
    return;
  }
  if (errorCallback_) errorCallback_(status);
}

void RendererPlugin::setUp(int32_t playerId, int32_t timeoutMs, Completion completion) {
  if (!completion) completion = [](bool) {};
  const unsigned wait = static_cast<unsigned>(std::max(timeoutMs, 1));
  {
    std::lock_guard<std::mutex> state(stateLock_);
    if (receiver_ || sender_ || cancelled_) {
      completion(false);
      return;
    }
    setupStatusHandler_ = completion;
  }
  auto status = [this](const MoxStatus& s) { onStatus(s); };

  // The frame channel, from the player.
  std::shared_ptr<ipc::IPCReceiver> receiver;
  try {
    receiver = std::make_shared<ipc::IPCReceiver>(
        rc::channelName(rc::kFrameChannelBase, playerId),
        [status](const MoxStatus& s, ipc::IPCReceiver&) { status(s); });
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    onStatus(error.getStatus());
    return;
  }
  receiver->registerHandler(rc::frameMethodKey(),
                            std::make_shared<FrameHandler>(shared_from_this()));
  bool kept = false;
  {
    std::lock_guard<std::mutex> state(stateLock_);
    if (!cancelled_) receiver_ = receiver;
    kept = !cancelled_;
  }
  if (!kept) {
    receiver->clearHandlers();
    if (Completion setup = takeSetupHandler()) setup(false);
    return;
  }
  receiver->connectOrReport(wait);
  {
    std::lock_guard<std::mutex> state(stateLock_);
    if (!setupStatusHandler_) return;  // the failure has reached the completion
  }

  // The link channel, to the player.
  std::shared_ptr<ipc::IPCSender> sender;
  try {
    sender = std::make_shared<ipc::IPCSender>(
        rc::channelName(rc::kLinkChannelBase, playerId),
        [status](const MoxStatus& s, ipc::IPCSender&) { status(s); }, kLinkSlotSize,
        kLinkSlotCount);
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    onStatus(error.getStatus());
    return;
  }
  {
    std::lock_guard<std::mutex> state(stateLock_);
    if (!cancelled_) sender_ = sender;
    kept = !cancelled_;
  }
  if (!kept) {
    if (Completion setup = takeSetupHandler()) setup(false);
    return;
  }
  if (uint32_t result = sender->connect(wait))
    onStatus(ipc::callStatus(ipc::kSenderOpenFailed, result));

  Completion setup;
  {
    std::lock_guard<std::mutex> state(stateLock_);
    if (!setupStatusHandler_) return;
    setup = std::move(setupStatusHandler_);
    setupStatusHandler_ = nullptr;
    senderReady_ = true;
  }
  setup(true);
}

void RendererPlugin::disconnect() {
  std::lock_guard<std::recursive_mutex> link(linkLock_);
  std::shared_ptr<ipc::IPCReceiver> receiver;
  std::shared_ptr<ipc::IPCSender> sender;
  std::shared_ptr<std::thread> thread;
  {
    std::lock_guard<std::mutex> state(stateLock_);
    cancelled_ = true;
    senderReady_ = false;
    receiver = receiver_;
    sender = sender_;
    thread = connectThread_;
  }
  // Closing the channels ends the set-up's waits; its completion then runs with false.
  if (receiver) {
    receiver->stop();
    receiver->clearHandlers();
  }
  if (sender) sender->stop();
  if (thread && thread->joinable()) {
    if (thread->get_id() == std::this_thread::get_id())
      thread->detach();  // from the connect's own completion
    else
      thread->join();
  }
  {
    std::lock_guard<std::mutex> state(stateLock_);
    receiver_.reset();
    sender_.reset();
    connectThread_.reset();
    cancelled_ = false;
  }
  std::lock_guard<std::recursive_mutex> frame(frameLock_);
  slot_.freePixels();
}

void RendererPlugin::withFrameLock(const std::function<void()>& function) {
  std::lock_guard<std::recursive_mutex> frame(frameLock_);
  function();  // an empty function throws std::bad_function_call
}

PictureSlot::Taken PictureSlot::take(ipc::Bytes payload, const FrameInfo& info) {
  if (info.width < 0 || info.height < 0 || info.width > maximumSide_ || info.height > maximumSide_)
    return Taken::refused;
  // In size_t: width and height are at most the bound, so nothing overflows.
  const size_t needed =
      static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * (info.isRGB ? 4u : 2u);
  if (needed > static_cast<size_t>(rc::kFrameMessageCapacity)) return Taken::refused;
  info_ = info;
  if (needed != size_) {
    size_ = needed;
    pixels_.reset();
  }
  if (info_.width == 0) return Taken::empty;
  if (!pixels_) pixels_.reset(new uint8_t[size_ ? size_ : 1]());
  // Bytes beyond a short payload keep what the buffer held.
  const size_t carried = payload.size() > rc::kPictureHeadRoom
                             ? std::min(payload.size() - rc::kPictureHeadRoom, size_)
                             : 0;
  if (carried > 0) std::memcpy(pixels_.get(), payload.data() + rc::kPictureHeadRoom, carried);
  return Taken::picture;
}

void RendererPlugin::onFrameReceived(ipc::Bytes payload, const FrameInfo& info) {
  std::lock_guard<std::recursive_mutex> frame(frameLock_);
  switch (slot_.take(payload, info)) {
    case PictureSlot::Taken::refused: ++refused_; return;
    case PictureSlot::Taken::picture:
      ++received_;
      if (frameCallback_)
        frameCallback_(slot_.pixels(), info.width, info.height, info.displayWidth, info.isRGB);
      return;
    case PictureSlot::Taken::empty:
      ++received_;
      if (emptyFrameCallback_) emptyFrameCallback_();
      return;
  }
}

std::shared_ptr<ipc::IPCSender> RendererPlugin::readySender() {
  std::lock_guard<std::mutex> state(stateLock_);
  return senderReady_ ? sender_ : nullptr;
}

void RendererPlugin::frameDropped() {
  if (auto sender = readySender()) {
    sender->send(rc::linkMethodKey(rc::kLinkFrameDropped));
    ++framesDroppedSent_;
  }
}

void RendererPlugin::renderedFrameRateChanged(int32_t rate) {
  if (auto sender = readySender()) {
    sender->send(rc::linkMethodKey(rc::kLinkRenderedRate), rate);
    ++ratesSent_;
  }
}

void RendererPlugin::a(bool blocked) {
  if (auto sender = readySender()) {
    sender->send(rc::linkMethodKey(rc::kLinkMute), blocked);
    ++playbackNoticesSent_;
  }
}

RendererPlugin::Sent RendererPlugin::sent() const {
  return Sent{framesDroppedSent_.load(), ratesSent_.load(), playbackNoticesSent_.load()};
}

}  // namespace renderer
