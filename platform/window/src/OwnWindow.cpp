#include "platform/OwnWindow.h"

#include "OwnWindowSides.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace sentrava::platform {

namespace {
std::mutex registryMutex;
std::map<WindowHandle, OwnWindow*>& registry() {
  static std::map<WindowHandle, OwnWindow*> windows;
  return windows;
}
}  // namespace

std::unique_ptr<OwnWindow> OwnWindow::create(const OwnWindowOptions& options, Procedure procedure) {
  const char* display = std::getenv("DISPLAY");
  if (!options.inMemory && display && *display) {
    if (auto window = detail::createX11Window(options, procedure)) return window;
  }
  return detail::createMemoryWindow(options, std::move(procedure));
}

OwnWindow::OwnWindow(const OwnWindowOptions& options, Procedure procedure, bool onDisplay)
    : options_(options),
      topmost_(options.topmost),
      title_(options.title),
      procedure_(std::move(procedure)),
      onDisplay_(onDisplay) {}

OwnWindow::~OwnWindow() { destroyed(); }

void OwnWindow::created(WindowHandle handle) {
  handle_ = handle;
  {
    std::lock_guard lock(registryMutex);
    registry()[handle] = this;
  }
  inject(WindowEvent{wm::kCreate});
}

void OwnWindow::destroyed() {
  if (destroyed_ || handle_ == kNoWindow) return;
  destroyed_ = true;
  inject(WindowEvent{wm::kDestroy});
  std::lock_guard lock(registryMutex);
  registry().erase(handle_);
}

OwnWindow* findOwnWindow(WindowHandle handle) {
  std::lock_guard lock(registryMutex);
  auto found = registry().find(handle);
  return found == registry().end() ? nullptr : found->second;
}

WindowRect OwnWindow::clientRect() const {
  WindowRect outer = bounds();
  return WindowRect{0, 0, outer.width(), outer.height()};
}

bool OwnWindow::setShape(Shape shape) {
  if (!takeShape(shape)) return false;
  shape_ = std::move(shape);
  return true;
}

void OwnWindow::releaseCapture() {
  if (!captured_) return;
  captured_ = false;
  inject(WindowEvent{wm::kCaptureChanged});
}

int64_t OwnWindow::inject(const WindowEvent& event) {
  if (!procedure_) return 0;
  Procedure procedure = procedure_;  // the procedure may replace itself
  return procedure(*this, event);
}

ConstPixelView OwnWindow::picture() const {
  if (pixels_.empty()) return {};
  return ConstPixelView(pixels_.data(), pictureWidth_, pictureHeight_, pictureWidth_);
}

void OwnWindow::storePicture(const ConstPixelView& picture) {
  pictureWidth_ = picture.width;
  pictureHeight_ = picture.height;
  pixels_.resize(static_cast<size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y) {
    const uint32_t* from = picture.pixels + static_cast<size_t>(y) * picture.stride;
    std::copy(from, from + picture.width, pixels_.data() + static_cast<size_t>(y) * picture.width);
  }
  ++presented_;
}

}  // namespace sentrava::platform
