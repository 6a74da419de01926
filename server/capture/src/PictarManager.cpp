#include "server/capture/PictarManager.h"

#include "ipc/IpcQueue.h"
#include "platform/ChildWatch.h"
#include "platform/Module.h"
#include "platform/ProcessWatch.h"
#include "platform/Spawn.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <unistd.h>

namespace sp = sentrava::platform;

namespace Pictar {

CaptureResult::~CaptureResult() = default;

bool frameHeaderFits(const FrameHeader& header, int32_t slotSize) {
  if (header.width <= 0 || header.height <= 0) return false;
  if (static_cast<int64_t>(header.pitch) < 4 * static_cast<int64_t>(header.width)) return false;
  if (header.leftInset < 0 || header.topInset < 0 || header.rightInset < 0 ||
      header.bottomInset < 0)
    return false;
  return kFrameHeaderBytes + static_cast<int64_t>(header.height) * header.pitch <= slotSize;
}

namespace {

// A frame read in place from the ring: while it lives its slot stays the reader's.
class CaptureResultInterprocess final : public CaptureResult {
 public:
  CaptureResultInterprocess(std::shared_ptr<IPCQueueItem> item, const FrameHeader& header,
                            std::function<bool()> onReleaseFailure)
      : item_(std::move(item)), header_(header), onReleaseFailure_(std::move(onReleaseFailure)) {}
  ~CaptureResultInterprocess() override {
    try {
      item_->release();
    } catch (const IPCException&) {
      if (onReleaseFailure_) onReleaseFailure_();
    }
  }
  int32_t getLeftInset() const override { return header_.leftInset; }
  int32_t getTopInset() const override { return header_.topInset; }
  int32_t getRightInset() const override { return header_.rightInset; }
  int32_t getBottomInset() const override { return header_.bottomInset; }
  int32_t getWidth() const override { return header_.width; }
  int32_t getHeight() const override { return header_.height; }
  int32_t getRowPixels() const override { return header_.pitch / 4; }
  const uint32_t* getPixels() const override {
    return reinterpret_cast<const uint32_t*>(item_->slot() + kFrameHeaderBytes);
  }

 private:
  std::shared_ptr<IPCQueueItem> item_;
  FrameHeader header_;
  std::function<bool()> onReleaseFailure_;
};

// How the last child to end ended, written by the reaper thread.
struct ChildEnd {
  std::mutex mutex;
  int status = -1;
};

// The started capture program: its process handle (every signal goes to exactly it) and the
// record of its end.
class CaptureChild {
 public:
  ~CaptureChild() { forget(); }

  bool start(const sp::SpawnRequest& request) {
    forget();
    pid_t pid = 0;
    if (sp::spawnProcess(request, pid) != 0) return false;
    handle_.open(pid);  // before anything can reap it
    pid_ = pid;
    killed_ = std::make_shared<std::atomic<bool>>(false);
    sp::ChildWatch::add(pid, [end = end_, killed = killed_](int status) {
      std::lock_guard lock(end->mutex);
      end->status = killed->load() ? kForcedExitCode : status;
    });
    return true;
  }
  bool known() const { return pid_ != 0; }
  pid_t pid() const { return pid_; }
  // Started and not ended (the process handle turns readable when it ends).
  bool running() const {
    if (pid_ == 0 || !handle_.isOpen()) return false;
    return !waitForEnd(0);
  }
  bool waitForEnd(int timeoutMs) const {
    pollfd entry{handle_.fd(), POLLIN, 0};
    int ready;
    do ready = poll(&entry, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready != 0;
  }
  // SIGKILL through the process handle; the end is recorded as the forced exit code.
  bool kill() {
    if (!handle_.isOpen()) return false;
    killed_->store(true);
    return syscall(SYS_pidfd_send_signal, handle_.fd(), SIGKILL, nullptr, 0) == 0;
  }
  void forget() {
    handle_.close();
    pid_ = 0;
  }
  int lastExitStatus() const {
    std::lock_guard lock(end_->mutex);
    return end_->status;
  }

 private:
  sp::ProcessHandle handle_;
  pid_t pid_ = 0;
  std::shared_ptr<std::atomic<bool>> killed_;
  std::shared_ptr<ChildEnd> end_ = std::make_shared<ChildEnd>();
};

std::string programBesideThisLibrary() {
  std::string folder = sp::moduleFolderOf(reinterpret_cast<const void*>(&frameHeaderFits));
  return folder + "/" + kProgramName;
}

}  // namespace

class PictarManagerImpl : public std::enable_shared_from_this<PictarManagerImpl> {
 public:
  PictarManagerImpl(bool sync, PictarSettings settings)
      : sync_(sync), settings_(std::move(settings)) {
    if (settings_.program.empty()) settings_.program = programBesideThisLibrary();
  }
  ~PictarManagerImpl() { stop(false); }

  bool start();
  bool stop(bool force);
  std::shared_ptr<CaptureResult> capture(WindowHandle target, const WindowHandle* excluded,
                                         int count);
  WindowHandle serverWindow() const { return ipc_ ? ipc_->childWindow() : 0; }
  pid_t childProcessId() const { return child_.pid(); }
  int lastExitStatus() const { return child_.lastExitStatus(); }
  int failureCount() const { return failureCount_; }

 private:
  void send(const ControlMessage& message) {
    if (settings_.onSend) settings_.onSend(message);
    if (ipc_) ipc_->sendMessage(message, kMessageTimeoutMs);  // its answer is not acted on
  }
  std::shared_ptr<CaptureResult> failed() {
    if (++failureCount_ == kFailuresBeforeStop) stop(true);
    return nullptr;
  }

  int failureCount_ = 0;  // since the last success; a restart does not reset it
  std::shared_ptr<IPC> ipc_;
  CaptureChild child_;
  WindowHandle lastTarget_ = 0;
  std::vector<WindowHandle> excluded_;
  bool sync_;
  PictarSettings settings_;
};

bool PictarManagerImpl::start() {
  lastTarget_ = 0;
  excluded_.clear();
  std::string folder =
      settings_.ringFolder.empty() ? IpcQueue::segmentFolder() : settings_.ringFolder;
  ipc_ = std::make_shared<IPC>(true, sync_, folder, settings_.clock);
  if (folder.empty() || ipc_->create(sync_ ? 1 : 2) != 0) return false;

  sp::SpawnRequest request;
  request.program = settings_.program;
  if (sync_) request.arguments = {"-sync"};
  request.handOver = {{ipc_->childChannel(), 3}};
  request.extraEnvironment = {std::string(kRingFolderVariable) + "=" + folder,
                              std::string(sp::kControlChannelVariable) + "=3"};
  request.extraEnvironment.insert(request.extraEnvironment.end(),
                                  settings_.extraEnvironment.begin(),
                                  settings_.extraEnvironment.end());
  bool started = child_.start(request);
  ipc_->closeChildChannel();
  if (!started) return false;
  if (ipc_->waitForChild(child_.pid()) != 0) {
    std::printf("waitForChild failed!!!\n");
    return false;
  }
  return true;
}

bool PictarManagerImpl::stop(bool force) {
  bool result = false;
  if (child_.known()) {
    bool ended = false;
    if (!force && ipc_ && ipc_->requestClose() == 0) ended = child_.waitForEnd(kStopWaitMs);
    result = ended || child_.kill();
    child_.forget();
  }
  ipc_.reset();  // frames still held keep the mapping until they are released
  lastTarget_ = 0;
  excluded_.clear();
  return result;
}

std::shared_ptr<CaptureResult> PictarManagerImpl::capture(WindowHandle target,
                                                          const WindowHandle* excluded,
                                                          int count) {
  if (excluded == nullptr || count < 0) count = 0;
  if (!child_.running() && !start()) return nullptr;
  if (target != lastTarget_) send({kTargetWindow, 4, {target, 0, 0}});

  bool same = static_cast<size_t>(count) == excluded_.size() &&
              std::all_of(excluded, excluded + count, [&](WindowHandle window) {
                return std::find(excluded_.begin(), excluded_.end(), window) != excluded_.end();
              });
  if (!same) {
    if (count > MAX_EXCLUDED_HWNDS) throw std::runtime_error(kTooManyExcludedText);
    excluded_.assign(excluded, excluded + count);
    ControlMessage message{kExcludedWindows, 12, {0, 0, 0}};
    std::copy(excluded_.begin(), excluded_.end(), message.windows);
    send(message);
  }

  try {
    if (sync_) {
      ipc_->discardFrames();
      send({kCaptureNow, 0, {0, 0, 0}});
    }
    std::shared_ptr<IPCQueueItem> item = ipc_->nextFrame();
    FrameHeader header;
    std::memcpy(&header, item->slot(), sizeof header);  // read once: the child may change it
    if (!frameHeaderFits(header, item->slotSize())) {
      item->release();
      return failed();
    }
    std::weak_ptr<PictarManagerImpl> self = weak_from_this();
    auto result = std::make_shared<CaptureResultInterprocess>(std::move(item), header, [self] {
      std::shared_ptr<PictarManagerImpl> manager = self.lock();
      return manager && manager->stop(true);
    });
    lastTarget_ = target;
    failureCount_ = 0;
    return result;
  } catch (const IPCException&) {
    return failed();
  }
}

PictarManager::PictarManager(bool sync, PictarSettings settings)
    : impl_(std::make_shared<PictarManagerImpl>(sync, std::move(settings))) {
  impl_->start();
}

PictarManager::~PictarManager() = default;

std::shared_ptr<CaptureResult> PictarManager::capture(WindowHandle target,
                                                      const WindowHandle* excluded,
                                                      int hwndsToExcludeLen) {
  return impl_->capture(target, excluded, hwndsToExcludeLen);
}

WindowHandle PictarManager::serverWindow() const { return impl_->serverWindow(); }
pid_t PictarManager::childProcessId() const { return impl_->childProcessId(); }
int PictarManager::lastExitStatus() const { return impl_->lastExitStatus(); }
int PictarManager::failureCount() const { return impl_->failureCount(); }

}  // namespace Pictar
