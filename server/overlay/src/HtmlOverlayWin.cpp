#include "server/overlay/HtmlOverlayWin.h"

#include "htmlengine/EngineNames.h"
#include "ipc/IPCBlocked.h"
#include "platform/ChildWatch.h"
#include "platform/ForeignWindowRegion.h"
#include "platform/Module.h"
#include "platform/Spawn.h"
#include "rpc/SessionWatch.h"

#include "common/Exceptions.h"
#include "common/Log.h"
#include "common/MoxConfig.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <random>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace renderer {

namespace sp = sentrava::platform;
using namespace std::chrono_literals;

namespace {

constexpr char kLog[] = "HtmlOverlay";
constexpr int32_t kRequestSlotSize = 50000;
constexpr int32_t kRequestSlotCount = 100;
constexpr unsigned kPollMs = 50;

std::string methodKey(std::string_view returnType, std::string_view interface, std::string_view method) {
  return ipc::makeMethodKey(returnType, htmlengine::kObjectName, interface, method);
}

std::string serverKey(std::string_view returnType, std::string_view method) {
  return methodKey(returnType, htmlengine::kServerToOverlayInterface, method);
}

// A random nonce for this link's channel names: without it they follow from the user alone.
std::string channelNonce() {
  std::random_device device;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%08x%08x", device(), device());
  return digits;
}

unsigned setting(const char* key, unsigned fallback) {
  return static_cast<unsigned>(
      MoxConfig::optionalInt(key, static_cast<int>(fallback), 1, 24 * 3600 * 1000));
}

// The folder this link's code was loaded from (the server library, or a test program).
std::string ownFolder() { return sp::moduleFolderOf(reinterpret_cast<const void*>(&ownFolder)); }

}  // namespace

// The event channel's receiver connects in the background, in 1000 ms slices, until the
// engine's sender is there or the link goes.
struct ReceiverConnect {
  std::atomic<bool> stop{false};
  std::thread thread;
};

HtmlOverlaySettings HtmlOverlaySettings::fromConfig() {
  HtmlOverlaySettings s;
  s.shutdownWaitMs = setting("htmloverlay.shutdown.wait.ms", s.shutdownWaitMs);
  s.connectWaitMs = setting("htmloverlay.connect.wait.ms", s.connectWaitMs);
  return s;
}

HtmlOverlayWin::HtmlOverlayWin(int32_t, uint32_t ownerWindow,
                               std::weak_ptr<HtmlOverlayListener> listener,
                               HtmlOverlaySettings settings)
    : ownerWindow_(ownerWindow),
      listener_(std::move(listener)),
      settings_(std::move(settings)),
      suffix_(userObjectPrefix() + channelNonce()) {}

HtmlOverlayWin::~HtmlOverlayWin() {
  if (isRunning()) shutdownEngine();
  disconnect();
  uint64_t watch;
  {
    std::lock_guard lock(processMutex_);
    watch = watch_;
    watch_ = 0;
  }
  if (watch) sp::ChildWatch::cancel(watch);
}

template <class Ret, class... Args>
std::optional<Ret> HtmlOverlayWin::call(const char* returnType, const char* method,
                                        const Args&... args) {
  std::lock_guard lock(channelMutex_);
  if (!sender_) return std::nullopt;
  try {
    return sender_->call<Ret>(serverKey(returnType, method), args...);
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    SV_LOG(WRN, kLog, "%s: %s", method, error.getStatus().toString().c_str());
    return std::nullopt;
  }
}

template <class... Args>
void HtmlOverlayWin::send(const char* returnType, const char* method, const Args&... args) {
  std::lock_guard lock(channelMutex_);
  if (sender_) sender_->send(serverKey(returnType, method), args...);
}

uint32_t HtmlOverlayWin::getHwnd() { return call<uint32_t>("unsigned int", "getHwnd").value_or(0); }

void HtmlOverlayWin::setUrl(std::string url) {
  bool start;
  {
    std::lock_guard lock(processMutex_);
    start = !running_ && url != htmlengine::kFirstPageAddress;
  }
  if (start && startEngineProcess()) {
    uint32_t window = getHwnd();
    std::lock_guard lock(processMutex_);
    engineWindow_ = window;
  }
  call<bool>("bool", "setUrl", url);
}

void HtmlOverlayWin::showWindow() { call<bool>("bool", "showWindow"); }
void HtmlOverlayWin::hideWindow() { call<bool>("bool", "hideWindow"); }
void HtmlOverlayWin::setFocus() { call<bool>("bool", "setFocus"); }
void HtmlOverlayWin::callScript(std::string script) { call<bool>("bool", "callScript", script); }

bool HtmlOverlayWin::setWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                   uint32_t insertAfter, uint32_t flags) {
  return call<bool>("bool", "setWindowRect", left, top, right, bottom, insertAfter, flags)
      .value_or(false);
}

void HtmlOverlayWin::setRegion(const Region* region) {
  uint32_t window = engineWindow();
  if (window == 0) return;
  std::lock_guard lock(regionMutex_);
  if (!region_ || region_->window() != window)
    region_ = std::make_unique<sp::ForeignWindowRegion>(window);
  setWindowRegion(region_.get(), region, true);
}

void HtmlOverlayWin::setBrowserHwnd(uint32_t window) { send("void", "setBrowserHwnd", window); }

void HtmlOverlayWin::setAttachedMode(bool attached, uint32_t window) {
  send("void", "setAttachedMode", attached, window);
}

void HtmlOverlayWin::sendMessageCallback(const std::string& message) {
  auto listener = listener_.lock();
  if (!listener) throw orbel::mox::util::MoxStatusExceptionWrapper(
      orbel::mox::util::MoxStatus(orbel::mox::util::MoxStatusVal(3, 16, 1049076)));
  listener->sendMessageCallback(message);
}

void HtmlOverlayWin::onKeyDownEvent(int32_t keyCode, int32_t isSystemKey, bool shift, bool ctrl,
                                    bool alt) {
  auto listener = listener_.lock();
  if (!listener) throw orbel::mox::util::MoxStatusExceptionWrapper(
      orbel::mox::util::MoxStatus(orbel::mox::util::MoxStatusVal(3, 16, 1049076)));
  listener->onKeyDownEvent(static_cast<uint32_t>(keyCode), isSystemKey != 0, shift, ctrl, alt);
}

bool HtmlOverlayWin::isRunning() const {
  std::lock_guard lock(processMutex_);
  return running_;
}

pid_t HtmlOverlayWin::enginePid() const {
  std::lock_guard lock(processMutex_);
  return pid_;
}

uint32_t HtmlOverlayWin::engineWindow() const {
  std::lock_guard lock(processMutex_);
  return engineWindow_;
}

int HtmlOverlayWin::lastExitStatus() const {
  std::lock_guard lock(processMutex_);
  return lastExitStatus_;
}

// The program beside the server library, by its absolute path, one argument per value:
// brand, owner window, channel suffix; our process id in its environment.
bool HtmlOverlayWin::startEngineProcess() {
  std::string folder = settings_.programFolder.empty() ? ownFolder() : settings_.programFolder;
  sp::SpawnRequest request;
  request.program = folder + "/" + std::string(htmlengine::kProgramName);
  request.arguments = {
      "--" + std::string(htmlengine::kBrandSwitch) + "=" + MoxConfig::getActiveBrand(),
      "--" + std::string(htmlengine::kOwnerWindowSwitch) + "=" + std::to_string(ownerWindow_),
      "--" + std::string(htmlengine::kChannelSuffixSwitch) + "=" + suffix_};
  request.workingFolder = folder;
  request.passParentId = true;
  {
    std::lock_guard lock(processMutex_);
    pid_t pid = 0;
    if (int error = sp::spawnProcess(request, pid)) {
      SV_LOG(ERR, kLog, "cannot start %s: %s", request.program.c_str(), std::strerror(error));
      return false;
    }
    process_.open(pid);  // before anything can reap it
    pid_ = pid;
    killed_ = false;
    running_ = true;
    engineWindow_ = 0;
    std::weak_ptr<HtmlOverlayWin> weak = weak_from_this();
    // The callback takes the lock: it cannot run before the watch id is stored.
    watch_ = sp::ChildWatch::add(pid, [weak](int status) {
      if (auto self = weak.lock()) self->onEngineExit(status);
    });
    SV_LOG(HI, kLog, "started %s as process %d", request.program.c_str(), pid);
  }
  if (connect()) return true;
  SV_LOG(ERR, kLog, "the engine did not open its channel within %u ms; ending it",
         settings_.connectWaitMs);
  killEngine();
  waitForExit(settings_.shutdownWaitMs);
  return false;
}

// Both channels: the blocking calls' sender is waited for (without the channel lock, so the
// engine's exit can disconnect meanwhile), up to the connect wait; the event receiver
// connects in the background.
bool HtmlOverlayWin::connect() {
  disconnect();
  auto sender = std::make_shared<ipc::IPCBlockedSender>(
      std::string(htmlengine::kRequestChannelWord) + suffix_, kRequestSlotSize,
      kRequestSlotCount, [](const orbel::mox::util::MoxStatus&, ipc::IPCBlockedSender&) {});
  sender->setCallTimeout(settings_.callTimeoutMs);
  sender->setDisconnectNotification([] {});
  sender->connect();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.connectWaitMs);
  while (!sender->isConnected()) {
    if (!isRunning() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }

  auto receiver = std::make_shared<ipc::IPCReceiver>(
      std::string(htmlengine::kEventChannelWord) + suffix_,
      [](const orbel::mox::util::MoxStatus&, ipc::IPCReceiver&) {});
  std::weak_ptr<HtmlOverlayWin> weak = weak_from_this();
  // The handlers hold the link weakly: the link's owner decides when it goes.
  receiver->registerHandler<std::string>(
      methodKey("void", htmlengine::kOverlayToServerInterface, "sendMessageCallback"),
      [weak](std::string message) {
        if (auto self = weak.lock()) self->sendMessageCallback(message);
      },
      nullptr);
  receiver->registerHandler<int32_t, int32_t, bool, bool, bool>(
      methodKey("void", htmlengine::kOverlayToServerInterface, "onKeyDownEvent"),
      [weak](int32_t key, int32_t system, bool shift, bool ctrl, bool alt) {
        if (auto self = weak.lock()) self->onKeyDownEvent(key, system, shift, ctrl, alt);
      },
      nullptr);
  auto connecting = std::make_shared<ReceiverConnect>();
  connecting->thread = std::thread([receiver, connecting] {
    while (!connecting->stop &&
           receiver->connect(ipc::detail::ChannelPair::kConnectSliceMs) == ipc::kQueueTimedOut) {
    }
  });
  std::lock_guard lock(channelMutex_);
  sender_ = std::move(sender);
  receiver_ = std::move(receiver);
  receiverConnect_ = std::move(connecting);
  return true;
}

void HtmlOverlayWin::disconnect() {
  std::shared_ptr<ipc::IPCBlockedSender> sender;
  std::shared_ptr<ipc::IPCReceiver> receiver;
  std::shared_ptr<ReceiverConnect> connecting;
  {
    std::lock_guard lock(channelMutex_);
    sender = std::move(sender_);
    receiver = std::move(receiver_);
    connecting = std::move(receiverConnect_);
  }
  if (connecting) connecting->stop = true;
  if (receiver) receiver->stop();  // ends a connect in progress
  if (connecting && connecting->thread.joinable()) {
    if (connecting->thread.get_id() == std::this_thread::get_id())
      connecting->thread.detach();
    else
      connecting->thread.join();
  }
  if (receiver && receiver->onReceivingThread()) {
    // From one of its own calls: the receiver goes once the call has returned.
    std::thread([receiver]() mutable { receiver.reset(); }).detach();
  }
}

// `shutdown` goes one-way (the engine closes its link inside the call and answers nothing);
// then the engine has the shutdown wait to end, after which it is killed.
bool HtmlOverlayWin::shutdownEngine() {
  send("bool", "shutdown");  // its key names its bool result, which never comes
  disconnect();
  bool ended = waitForExit(settings_.shutdownWaitMs);
  if (!ended) {
    SV_LOG(WRN, kLog, "the engine did not end within %u ms of shutdown; ending it",
           settings_.shutdownWaitMs);
    killEngine();
    ended = waitForExit(settings_.shutdownWaitMs);
  }
  std::lock_guard lock(processMutex_);
  running_ = false;
  return ended;
}

void HtmlOverlayWin::killEngine() {
  std::lock_guard lock(processMutex_);
  if (pid_ == 0 || !process_.isOpen()) return;
  killed_ = true;  // its end is recorded as ours
  // Through the process's descriptor: a reused process id is never hit.
  syscall(SYS_pidfd_send_signal, process_.fd(), SIGKILL, nullptr, 0);
}

bool HtmlOverlayWin::waitForExit(unsigned ms) {
  std::unique_lock lock(processMutex_);
  return exited_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pid_ == 0; });
}

// On the reaper thread, once the engine has ended and was reaped.
void HtmlOverlayWin::onEngineExit(int status) {
  disconnect();
  std::lock_guard lock(processMutex_);
  lastExitStatus_ = killed_ ? kForcedExitCode : status;
  SV_LOG(HI, kLog, "the engine (process %d) ended with %d", pid_, lastExitStatus_);
  pid_ = 0;
  process_.close();
  running_ = false;
  engineWindow_ = 0;
  exited_.notify_all();
}

}  // namespace renderer
