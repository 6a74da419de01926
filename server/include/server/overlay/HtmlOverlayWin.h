#pragma once
// The server's link to the HTML engine program: starts it (on the first address that is not
// the blank one), drives its window and page with blocking calls, passes the page's messages
// and key presses to the overlay controller, notices the program's end and ends it.

#include "common/Region.h"
#include "platform/ProcessWatch.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <condition_variable>

namespace ipc {
class IPCBlockedSender;
class IPCReceiver;
}  // namespace ipc

namespace sentrava::platform {
class ForeignWindowRegion;
}

namespace renderer {

struct ReceiverConnect;

// What the overlay controller holds: the HTML engine link, or nothing that does anything.
class HtmlOverlayCompanion {
 public:
  virtual ~HtmlOverlayCompanion() = default;
  virtual uint32_t getHwnd() = 0;
  virtual void setUrl(std::string url) = 0;
  virtual void showWindow() = 0;
  virtual void hideWindow() = 0;
  virtual bool setWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom,
                             uint32_t insertAfter, uint32_t flags) = 0;
  // The engine window's region (bounding and input); the caller keeps `region`.
  virtual void setRegion(const Region* region) = 0;
  virtual void callScript(std::string script) = 0;
  virtual void setFocus() = 0;
  virtual void setBrowserHwnd(uint32_t window) = 0;
  virtual void setAttachedMode(bool attached, uint32_t window) = 0;
};

// What the engine sends (the controller's side implements the listener).
class HtmlOverlayToServerInterface {
 public:
  virtual ~HtmlOverlayToServerInterface() = default;
  virtual void sendMessageCallback(const std::string& message) = 0;
  // The system-key value travels as a 4-byte int.
  virtual void onKeyDownEvent(int32_t keyCode, int32_t isSystemKey, bool shift, bool ctrl,
                              bool alt) = 0;
};

class HtmlOverlayListener {
 public:
  virtual ~HtmlOverlayListener() = default;
  virtual void sendMessageCallback(const std::string& message) = 0;
  virtual void onKeyDownEvent(uint32_t keyCode, bool isSystemKey, bool shift, bool ctrl,
                              bool alt) = 0;
};

// The settings of the link ("htmloverlay.*"); tests shorten the waits.
struct HtmlOverlaySettings {
  std::string programFolder;  // empty: the server library's folder
  unsigned callTimeoutMs = 2000;
  unsigned shutdownWaitMs = 10000;  // "htmloverlay.shutdown.wait.ms"
  unsigned connectWaitMs = 10000;   // "htmloverlay.connect.wait.ms"
  static HtmlOverlaySettings fromConfig();
};

class HtmlOverlayWin : public HtmlOverlayCompanion,
                       public HtmlOverlayToServerInterface,
                       public std::enable_shared_from_this<HtmlOverlayWin> {
 public:
  static constexpr int kForcedExitCode = 42;

  // `ownerWindow` is sent to the engine (its window's owner); the engine number is not used.
  HtmlOverlayWin(int32_t engineNumber, uint32_t ownerWindow, std::weak_ptr<HtmlOverlayListener> listener,
                 HtmlOverlaySettings settings = HtmlOverlaySettings::fromConfig());
  ~HtmlOverlayWin() override;

  // HtmlOverlayCompanion
  uint32_t getHwnd() override;
  void setUrl(std::string url) override;
  void showWindow() override;
  void hideWindow() override;
  bool setWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t insertAfter,
                     uint32_t flags) override;
  void setRegion(const Region* region) override;
  void callScript(std::string script) override;
  void setFocus() override;
  void setBrowserHwnd(uint32_t window) override;
  void setAttachedMode(bool attached, uint32_t window) override;

  // HtmlOverlayToServerInterface: passed to the listener; raise (3, 16, 1049076) when it is gone.
  void sendMessageCallback(const std::string& message) override;
  void onKeyDownEvent(int32_t keyCode, int32_t isSystemKey, bool shift, bool ctrl, bool alt) override;

  // Sends `shutdown` one-way, gives the engine the shutdown wait to end, then kills it
  // (recorded as kForcedExitCode). The destructor does this for a running engine.
  bool shutdownEngine();

  bool isRunning() const;
  pid_t enginePid() const;
  uint32_t engineWindow() const;
  // The last engine's end: its exit status, kForcedExitCode when we ended it; -1 before.
  int lastExitStatus() const;
  // The server's prefix with this link's random nonce: the engine's channel suffix.
  const std::string& channelSuffix() const { return suffix_; }

 private:
  template <class Ret, class... Args>
  std::optional<Ret> call(const char* returnType, const char* method, const Args&... args);
  template <class... Args>
  void send(const char* returnType, const char* method, const Args&... args);
  bool startEngineProcess();
  bool connect();
  void disconnect();
  void onEngineExit(int status);
  void killEngine();
  bool waitForExit(unsigned ms);

  const uint32_t ownerWindow_;
  const std::weak_ptr<HtmlOverlayListener> listener_;
  const HtmlOverlaySettings settings_;
  const std::string suffix_;

  std::recursive_mutex channelMutex_;  // the two channels
  std::shared_ptr<ipc::IPCBlockedSender> sender_;
  std::shared_ptr<ipc::IPCReceiver> receiver_;
  std::shared_ptr<ReceiverConnect> receiverConnect_;

  mutable std::mutex processMutex_;  // the process and its watch
  std::condition_variable exited_;
  sentrava::platform::ProcessHandle process_;
  pid_t pid_ = 0;
  uint64_t watch_ = 0;
  bool running_ = false;
  bool killed_ = false;
  int lastExitStatus_ = -1;
  uint32_t engineWindow_ = 0;

  std::mutex regionMutex_;
  std::unique_ptr<sentrava::platform::ForeignWindowRegion> region_;
};

}  // namespace renderer
