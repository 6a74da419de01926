// Our own windows without a display: everything they were given, kept in memory, and one
// stacking order and one focus for all of them in the process.

#include "OwnWindowSides.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace sentrava::platform::detail {

namespace {

std::atomic<WindowHandle> nextHandle{kFirstMemoryWindow};
std::mutex stackMutex;
std::vector<WindowHandle> stacking;  // bottom first
WindowHandle focused = kNoWindow;

class MemoryWindow : public OwnWindow {
 public:
  MemoryWindow(const OwnWindowOptions& options, Procedure procedure)
      : OwnWindow(options, std::move(procedure), false), rect_(options.rect) {
    WindowHandle handle = nextHandle++;
    {
      std::lock_guard lock(stackMutex);
      stacking.push_back(handle);
    }
    created(handle);
  }
  ~MemoryWindow() override {
    destroyed();
    std::lock_guard lock(stackMutex);
    stacking.erase(std::remove(stacking.begin(), stacking.end(), handle()), stacking.end());
    if (focused == handle()) focused = kNoWindow;
  }

  WindowRect bounds() const override { return rect_; }

  bool setPosition(WindowHandle insertAfter, int x, int y, int width, int height,
                   uint32_t flags) override {
    if (!(flags & swp::kNoZOrder) && !restack(insertAfter)) return false;
    WindowRect before = rect_;
    if (!(flags & swp::kNoMove)) {
      rect_.right = x + before.width();
      rect_.bottom = y + before.height();
      rect_.left = x;
      rect_.top = y;
    }
    if (!(flags & swp::kNoSize)) {
      rect_.right = rect_.left + std::max(0, width);
      rect_.bottom = rect_.top + std::max(0, height);
    }
    if (flags & swp::kShowWindow) show(!(flags & swp::kNoActivate));
    if (flags & swp::kHideWindow) hide();
    announce(before);
    return true;
  }

  bool show(bool activate) override {
    visible_ = true;
    if (activate) bringToFront();
    return true;
  }
  bool hide() override {
    visible_ = false;
    std::lock_guard lock(stackMutex);
    if (focused == handle()) focused = kNoWindow;
    return true;
  }
  bool isVisible() const override { return visible_; }

  bool bringToFront() override {
    restack(kInsertTop);
    bool took = false;
    {
      std::lock_guard lock(stackMutex);
      if (visible_ && focused != handle()) {
        focused = handle();
        took = true;
      }
    }
    if (took) inject(WindowEvent{wm::kSetFocus});
    return isForeground();
  }
  bool isForeground() const override {
    std::lock_guard lock(stackMutex);
    return focused == handle();
  }
  void setTitle(const std::string& title) override { title_ = title; }
  void setCursor(int shape) override { cursor_ = shape; }
  void setManaged(bool managed) override { managed_ = managed; }
  void setFullscreenState(bool on) override { fullscreen_ = on; }
  void setOpacity(uint8_t alpha) override { opacity_ = alpha; }
  void setIcon(const ConstPixelView& icon) override { hasIcon_ = !icon.empty(); }
  bool syntheticClick(int, int, int, int) override { return false; }
  bool cursorPosition(int&, int&) const override { return false; }

  bool present(const ConstPixelView& picture, const Point* position) override {
    if (picture.empty()) return false;
    WindowRect before = rect_;
    if (position) {
      rect_.left = position->x;
      rect_.top = position->y;
    }
    rect_.right = rect_.left + picture.width;
    rect_.bottom = rect_.top + picture.height;
    storePicture(picture);
    announce(before);
    return true;
  }

 protected:
  bool takeShape(const Shape&) override { return true; }

 private:
  bool restack(WindowHandle insertAfter) {
    std::lock_guard lock(stackMutex);
    auto self = std::find(stacking.begin(), stacking.end(), handle());
    if (self == stacking.end()) return false;
    if (insertAfter == kInsertTopmost) topmost_ = true;
    if (insertAfter == kInsertNoTopmost) topmost_ = false;
    std::vector<WindowHandle> order = stacking;
    order.erase(order.begin() + (self - stacking.begin()));
    if (insertAfter == kInsertBottom) {
      order.insert(order.begin(), handle());
    } else if (insertAfter == kInsertTop || insertAfter == kInsertTopmost ||
               insertAfter == kInsertNoTopmost) {
      order.push_back(handle());
    } else {
      auto sibling = std::find(order.begin(), order.end(), insertAfter);
      if (sibling == order.end()) return false;
      order.insert(sibling, handle());  // below the sibling: after it in the top-down order
    }
    stacking = order;
    return true;
  }
  void announce(const WindowRect& before) {
    if (before.left != rect_.left || before.top != rect_.top)
      inject(WindowEvent{wm::kMove, 0, packPoint(rect_.left, rect_.top)});
    if (before.width() != rect_.width() || before.height() != rect_.height())
      inject(WindowEvent{wm::kSize, kSizeRestored, packPoint(rect_.width(), rect_.height())});
  }

  WindowRect rect_;
  bool visible_ = false;
};

}  // namespace

std::unique_ptr<OwnWindow> createMemoryWindow(const OwnWindowOptions& options,
                                              OwnWindow::Procedure procedure) {
  return std::make_unique<MemoryWindow>(options, std::move(procedure));
}

}  // namespace sentrava::platform::detail
