#include "platform/FakeWindowSystem.h"

#include <algorithm>

namespace sentrava::platform {

FakeWindowSystem::FakeWindowSystem() : monitors_{{0, 0, 1920, 1080}} {}

std::vector<WindowHandle>& FakeWindowSystem::siblingsOf(WindowHandle parent) { return stacks_[parent]; }

WindowHandle FakeWindowSystem::add(const FakeWindow& window) {
  std::lock_guard lock(mutex_);
  WindowHandle handle = next_++;
  windows_[handle] = window;
  siblingsOf(window.parent).push_back(handle);
  return handle;
}

void FakeWindowSystem::remove(WindowHandle window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  auto& siblings = siblingsOf(it->second.parent);
  siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
  windows_.erase(it);
}

void FakeWindowSystem::change(WindowHandle window, const std::function<void(FakeWindow&)>& edit) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it != windows_.end()) edit(it->second);
}

void FakeWindowSystem::raise(WindowHandle window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  auto& siblings = siblingsOf(it->second.parent);
  siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
  siblings.push_back(window);
}

void FakeWindowSystem::setMonitors(std::vector<WindowRect> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

int FakeWindowSystem::reads(PixelSource source) const {
  std::lock_guard lock(mutex_);
  auto it = reads_.find(source);
  return it == reads_.end() ? 0 : it->second;
}

std::vector<WindowHandle> FakeWindowSystem::topLevelWindows() {
  std::lock_guard lock(mutex_);
  std::vector<WindowHandle> top(stacks_[kNoWindow].rbegin(), stacks_[kNoWindow].rend());
  return top;
}

WindowHandle FakeWindowSystem::windowAbove(WindowHandle window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return 0;
  auto& siblings = siblingsOf(it->second.parent);
  auto at = std::find(siblings.begin(), siblings.end(), window);
  return at == siblings.end() || at + 1 == siblings.end() ? 0 : *(at + 1);
}

bool FakeWindowSystem::exists(WindowHandle window) {
  std::lock_guard lock(mutex_);
  return windows_.count(window) != 0;
}

template <class T, class Get>
T FakeWindowSystem::field(WindowHandle window, T fallback, Get get) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it == windows_.end() ? fallback : get(it->second);
}

std::string FakeWindowSystem::title(WindowHandle window) {
  return field<std::string>(window, {}, [](const FakeWindow& w) { return w.title; });
}
std::string FakeWindowSystem::className(WindowHandle window) {
  return field<std::string>(window, {}, [](const FakeWindow& w) { return w.className; });
}
bool FakeWindowSystem::hasCaption(WindowHandle window) {
  return field(window, false, [](const FakeWindow& w) { return (w.style & 0xC00000) != 0; });
}
bool FakeWindowSystem::isVisible(WindowHandle window) {
  return field(window, false, [](const FakeWindow& w) { return w.visible; });
}
bool FakeWindowSystem::isMinimized(WindowHandle window) {
  return field(window, false, [](const FakeWindow& w) { return w.minimized; });
}
bool FakeWindowSystem::isTopmost(WindowHandle window) {
  return field(window, false, [](const FakeWindow& w) { return w.topmost; });
}
uint32_t FakeWindowSystem::ownerProcess(WindowHandle window) {
  return field(window, 0u, [](const FakeWindow& w) { return w.process; });
}

bool FakeWindowSystem::setPosition(WindowHandle window, WindowHandle insertAfter, int x, int y,
                                   int width, int height, uint32_t flags) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  FakeWindow& w = it->second;
  if (!(flags & swp::kNoZOrder)) {
    auto& siblings = siblingsOf(w.parent);
    std::vector<WindowHandle> order = siblings;  // bottom to top
    order.erase(std::remove(order.begin(), order.end(), window), order.end());
    if (insertAfter == kInsertBottom) {
      order.insert(order.begin(), window);
    } else if (insertAfter == kInsertTop || insertAfter == kInsertTopmost ||
               insertAfter == kInsertNoTopmost) {
      order.push_back(window);
    } else {
      auto sibling = std::find(order.begin(), order.end(), insertAfter);
      if (sibling == order.end()) return false;
      order.insert(sibling, window);  // right below the sibling
    }
    siblings = std::move(order);
    if (insertAfter == kInsertTopmost) w.topmost = true;
    if (insertAfter == kInsertNoTopmost) w.topmost = false;
  }
  if (!(flags & swp::kNoMove)) {
    w.rect = WindowRect{x, y, x + w.rect.width(), y + w.rect.height()};
  }
  if (!(flags & swp::kNoSize)) {
    w.rect.right = w.rect.left + std::max(0, width);
    w.rect.bottom = w.rect.top + std::max(0, height);
  }
  return true;
}

bool FakeWindowSystem::windowRect(WindowHandle window, WindowRect& rect) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  rect = it->second.rect;
  return true;
}

WindowHandle FakeWindowSystem::findChild(WindowHandle parent, const std::string& wanted) {
  std::lock_guard lock(mutex_);
  auto& children = siblingsOf(parent);
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (windows_[*it].className == wanted) return *it;
  return 0;
}

std::vector<WindowRect> FakeWindowSystem::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

WindowRect FakeWindowSystem::screen() {
  std::lock_guard lock(mutex_);
  WindowRect all = monitors_.empty() ? WindowRect{} : monitors_[0];
  for (const WindowRect& m : monitors_) {
    all.left = std::min(all.left, m.left);
    all.top = std::min(all.top, m.top);
    all.right = std::max(all.right, m.right);
    all.bottom = std::max(all.bottom, m.bottom);
  }
  return all;
}

uint32_t FakeWindowSystem::pixelOf(const FakeWindow& window, int x, int y) const {
  if (window.pixels.empty()) return window.color;
  return window.pixels[static_cast<size_t>(y) * window.rect.width() + x];
}

bool FakeWindowSystem::copyPixels(WindowHandle window, PixelSource source, const WindowRect& rect,
                                  const PixelView& target) {
  std::lock_guard lock(mutex_);
  ++reads_[source];
  auto it = windows_.find(window);
  if (it == windows_.end() || !it->second.visible || it->second.minimized) return false;
  if (target.empty() || target.width != rect.width() || target.height != rect.height()) return false;
  const FakeWindow& w = it->second;
  if (source != PixelSource::kScreen) {
    if (rect.left < 0 || rect.top < 0 || rect.right > w.rect.width() || rect.bottom > w.rect.height())
      return false;
    for (int y = 0; y < rect.height(); ++y)
      for (int x = 0; x < rect.width(); ++x)
        target.pixels[static_cast<size_t>(y) * target.stride + x] = pixelOf(w, rect.left + x, rect.top + y);
    return true;
  }
  // The screen: the shown top-level windows from the bottom up, over black.
  for (int y = 0; y < rect.height(); ++y)
    for (int x = 0; x < rect.width(); ++x) target.pixels[static_cast<size_t>(y) * target.stride + x] = 0xFF000000;
  for (WindowHandle handle : stacks_[kNoWindow]) {
    const FakeWindow& shown = windows_[handle];
    if (!shown.visible || shown.minimized) continue;
    for (int y = 0; y < rect.height(); ++y)
      for (int x = 0; x < rect.width(); ++x) {
        int sx = rect.left + x - shown.rect.left, sy = rect.top + y - shown.rect.top;
        if (sx >= 0 && sy >= 0 && sx < shown.rect.width() && sy < shown.rect.height())
          target.pixels[static_cast<size_t>(y) * target.stride + x] = pixelOf(shown, sx, sy);
      }
  }
  return true;
}

}  // namespace sentrava::platform
