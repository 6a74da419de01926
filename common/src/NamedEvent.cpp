#include "common/NamedEvent.h"

#include "common/ConfigNames.h"
#include "common/FileUtil.h"
#include "common/WindowsHelpers.h"
#include "platform/SharedEvent.h"

#include <chrono>
#include <thread>

namespace {
constexpr char kNamespace[] = "Local\\";
}  // namespace

std::string namedObjectFolder() {
  std::string root = getUserDataRoot();
  if (root.empty() || root.front() != '/') return {};
  return root + "/" + sentrava::names::kNamedObjectFolder;
}

struct NamedEventImpl::Handle {
  explicit Handle(sentrava::platform::MonotonicClock& clock) : event(clock) {}
  sentrava::platform::SharedEvent event;
};

NamedEventImpl::NamedEventImpl(std::string name, sentrava::platform::MonotonicClock& clock)
    : name_(std::move(name)), clock_(clock) {}

NamedEventImpl::~NamedEventImpl() { closeHandle(); }

bool NamedEventImpl::createOrOpen(bool& existed) {
  closeHandle();
  existed = false;
  std::string folder = namedObjectFolder();
  if (folder.empty()) return false;
  auto handle = std::make_unique<Handle>(clock_);
  if (handle->event.open(folder, name_, true, &existed) != 0) return false;
  handle_ = std::move(handle);
  return true;
}

void NamedEventImpl::closeHandle() { handle_.reset(); }

bool NamedEventImpl::hasHandle() const { return handle_ != nullptr; }

bool NamedEventImpl::signal() { return handle_ && handle_->event.signal(); }

const void* NamedEventImpl::handle() const { return handle_ ? &handle_->event : nullptr; }

NamedEventImpl::WaitResult NamedEventImpl::wait(unsigned milliseconds) {
  if (!handle_) return WaitResult::failed;
  using Result = sentrava::platform::SharedEvent::WaitResult;
  switch (handle_->event.wait(milliseconds)) {
    case Result::Signalled: return WaitResult::signalled;
    case Result::TimedOut: return WaitResult::timedOut;
    default: return WaitResult::failed;
  }
}

NamedEvent::NamedEvent(Pause pause, sentrava::platform::MonotonicClock& clock)
    : pause_(std::move(pause)), clock_(clock) {}
NamedEvent::~NamedEvent() = default;

bool NamedEvent::open(bool create, const std::string& name) {
  impl_ = std::make_unique<NamedEventImpl>(kNamespace + name, clock_);
  bool existed = false;
  if (!impl_->createOrOpen(existed)) return false;
  if (!create) return true;
  if (existed) impl_->createOrOpen(existed);
  if (impl_->hasHandle()) setLowIntegrityLabel(impl_->handle(), kKernelObject);
  return impl_->hasHandle();
}

void NamedEvent::signal() {
  if (impl_) impl_->signal();
}

bool NamedEvent::wait(unsigned milliseconds) {
  using WaitResult = NamedEventImpl::WaitResult;
  const WaitResult result = impl_ ? impl_->wait(milliseconds) : WaitResult::failed;
  if (result == WaitResult::signalled) return true;
  if (result == WaitResult::failed && milliseconds != 0) {
    if (pause_)
      pause_(kFailurePause);
    else
      std::this_thread::sleep_for(kFailurePause);
  }
  return false;
}
