#pragma once
// The renderer plug-in's link to one player process at a time. Pictures come over the frame
// channel (IPCFrameInterface::onFrameReceived) into a single slot, the newest replacing the
// last; the drawing side takes them from the slot under the frame lock. Three notifications go
// back on the link channel: "frameDropped", "renderedFrameRateChanged" and "a".

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/MoxStatus.h"
#include "ipc/IpcCodec.h"

namespace ipc {
class IPCReceiver;
class IPCSender;
}  // namespace ipc

namespace renderer {

// What travels behind a picture's pixels: width, height, display width (the width the
// pixels' shape gives) and whether the pixels are 32-bit BGRA (else planar 4:2:0).
struct FrameInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t displayWidth = 0;
  bool isRGB = true;
};

// A receiver of pictures.
class IPCFrameInterface {
 public:
  virtual void onFrameReceived(ipc::Bytes payload, const FrameInfo& info) = 0;
  virtual ~IPCFrameInterface() = default;
};

// Reads the arguments of a picture call (after its method key): the payload as a view into
// the message, then the picture information. Throws the ipc layer's short-message status when
// the message ends early.
void readFrameCall(IpcInputStream& in, ipc::Bytes& payload, FrameInfo& info);

// The newest picture: its pixels (width x height x 4 bytes for BGRA, x 2 for 4:2:0, of
// which the payload fills what it carries) and its description. Its owner locks it.
class PictureSlot {
 public:
  enum class Taken { picture, empty, refused };

  explicit PictureSlot(int32_t maximumSide) : maximumSide_(maximumSide) {}

  // Takes a picture call's payload (the head-room bytes first, then the pixels). A width of 0
  // is an empty picture. A negative width or height, a side above the bound, or more bytes
  // than a frame message holds is refused, and the slot keeps what it had.
  Taken take(ipc::Bytes payload, const FrameInfo& info);
  // Frees the pixels; the description stays.
  void freePixels() { pixels_.reset(); }

  const uint8_t* pixels() const { return pixels_.get(); }
  size_t size() const { return size_; }
  const FrameInfo& info() const { return info_; }
  int32_t maximumSide() const { return maximumSide_; }

 private:
  const int32_t maximumSide_;
  std::unique_ptr<uint8_t[]> pixels_;
  size_t size_ = 0;
  FrameInfo info_;
};

class RendererPlugin : public IPCFrameInterface,
                       public std::enable_shared_from_this<RendererPlugin> {
 public:
  using FrameCallback = std::function<void(const uint8_t* pixels, int32_t width, int32_t height,
                                           int32_t displayWidth, bool isRGB)>;
  using StatusCallback = std::function<void(const orbel::mox::util::MoxStatus& status)>;
  using Completion = std::function<void(bool ok)>;

  // The default bound on a picture's width and height ("renderer.maximumPictureSide").
  static constexpr int32_t kDefaultMaximumPictureSide = 8192;

  // Makes the application reference id the active brand of the configuration (which names
  // the folder the channels live in), then reads the bound on picture sides.
  explicit RendererPlugin(const std::string& applicationRefId);
  // Disconnects first.
  ~RendererPlugin() override;
  RendererPlugin(const RendererPlugin&) = delete;
  RendererPlugin& operator=(const RendererPlugin&) = delete;

  // Binds to the player on a thread of its own and returns at once; `completion` runs once,
  // on that thread, with the outcome. While an earlier connect is on record (no disconnect
  // since), it runs at once, on this thread, with false.
  void connect(int32_t playerId, int32_t timeoutMs, Completion completion);
  // Closes both channels, waits for a connect still running, drops them and the picture's
  // pixels (its size and format stay).
  void disconnect();

  void setFrameCallback(FrameCallback callback);
  void setErrorCallback(StatusCallback callback);
  void setEmptyFrameCallback(std::function<void()> callback);

  // Runs `function` under the frame lock (an empty function throws std::bad_function_call).
  void withFrameLock(const std::function<void()>& function);
  // The picture in the slot: read them inside withFrameLock.
  const uint8_t* frameBuffer() const { return slot_.pixels(); }
  size_t frameBufferSize() const { return slot_.size(); }
  int32_t width() const { return slot_.info().width; }
  int32_t height() const { return slot_.info().height; }
  int32_t displayWidth() const { return slot_.info().displayWidth; }
  bool isRGB() const { return slot_.info().isRGB; }

  // A picture from the player (the receiver's thread), taken into the slot (PictureSlot::take)
  // under the frame lock; the frame or empty-picture callback runs inside the lock.
  void onFrameReceived(ipc::Bytes payload, const FrameInfo& info) override;

  // The notifications; nothing is sent before the link is bound or after it is unbound.
  void frameDropped();
  void renderedFrameRateChanged(int32_t rate);
  void a(bool blocked);

  // Pictures taken into the slot, and pictures dropped for their header.
  uint64_t picturesReceived() const { return received_.load(); }
  uint64_t picturesRefused() const { return refused_.load(); }
  // Notifications handed to the channel: "frameDropped", "renderedFrameRateChanged", "a".
  struct Sent {
    uint64_t framesDropped = 0;
    uint64_t rates = 0;
    uint64_t playbackNotices = 0;
  };
  Sent sent() const;
  int32_t maximumPictureSide() const { return slot_.maximumSide(); }

 private:
  void setUp(int32_t playerId, int32_t timeoutMs, Completion completion);
  void onStatus(const orbel::mox::util::MoxStatus& status);
  // The set-up's completion, taken (null when a failure has taken it already).
  Completion takeSetupHandler();
  std::shared_ptr<ipc::IPCSender> readySender();

  // The callbacks, set at construction by the renderer object.
  FrameCallback frameCallback_;
  StatusCallback errorCallback_;
  std::function<void()> emptyFrameCallback_;

  std::recursive_mutex frameLock_;
  PictureSlot slot_;
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> framesDroppedSent_{0};
  std::atomic<uint64_t> ratesSent_{0};
  std::atomic<uint64_t> playbackNoticesSent_{0};

  // Serialises disconnect and the record of the connect thread.
  std::recursive_mutex linkLock_;
  // Guards the channels, the set-up's completion and the flags below, briefly.
  std::mutex stateLock_;
  Completion setupStatusHandler_;
  std::shared_ptr<ipc::IPCReceiver> receiver_;
  std::shared_ptr<ipc::IPCSender> sender_;
  bool senderReady_ = false;  // the set-up succeeded: notifications may go
  bool cancelled_ = false;    // a disconnect is under way: the set-up makes nothing more
  std::shared_ptr<std::thread> connectThread_;
};

}  // namespace renderer
