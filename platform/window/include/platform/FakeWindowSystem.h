#pragma once
// A window system in memory, for the tests of the code above the window layer: windows with
// the properties WindowSystem asks about, a stacking order per parent, monitors, and a
// picture each (the screen is their composition, bottom to top). A window's caption is its
// style word: it has one when either of the bits 0xC00000 is set, as a caption or border
// style bit would mark it.

#include "platform/WindowSystem.h"

#include <functional>
#include <map>
#include <mutex>

namespace sentrava::platform {

struct FakeWindow {
  WindowHandle parent = kNoWindow;  // kNoWindow: a top-level window
  std::string title;
  std::string className;
  uint32_t style = 0xC00000;
  bool visible = true;
  bool minimized = false;
  bool topmost = false;
  WindowRect rect;
  uint32_t process = 0;
  uint32_t color = 0xFF000000;  // the picture, premultiplied ARGB, unless `pixels` is set
  std::vector<uint32_t> pixels;  // rect.width() × rect.height(), rows top first
};

class FakeWindowSystem final : public WindowSystem {
 public:
  FakeWindowSystem();

  // Adds a window on top of its siblings and gives its handle (from 0x100 up).
  WindowHandle add(const FakeWindow& window);
  void remove(WindowHandle window);
  // Changes a window in place (nothing for an unknown one).
  void change(WindowHandle window, const std::function<void(FakeWindow&)>& edit);
  // Moves a window to the top of its siblings.
  void raise(WindowHandle window);
  void setMonitors(std::vector<WindowRect> monitors);
  // How often each source was read.
  int reads(PixelSource source) const;

  std::vector<WindowHandle> topLevelWindows() override;
  WindowHandle windowAbove(WindowHandle window) override;
  bool exists(WindowHandle window) override;
  std::string title(WindowHandle window) override;
  std::string className(WindowHandle window) override;
  bool hasCaption(WindowHandle window) override;
  bool isVisible(WindowHandle window) override;
  bool isMinimized(WindowHandle window) override;
  bool isTopmost(WindowHandle window) override;
  bool windowRect(WindowHandle window, WindowRect& rect) override;
  WindowHandle findChild(WindowHandle parent, const std::string& className) override;
  uint32_t ownerProcess(WindowHandle window) override;
  std::vector<WindowRect> monitors() override;
  WindowRect screen() override;
  bool copyPixels(WindowHandle window, PixelSource source, const WindowRect& rect,
                  const PixelView& target) override;
  bool setPosition(WindowHandle window, WindowHandle insertAfter, int x, int y, int width,
                   int height, uint32_t flags) override;

 private:
  template <class T, class Get>
  T field(WindowHandle window, T fallback, Get get) const;
  uint32_t pixelOf(const FakeWindow& window, int x, int y) const;
  std::vector<WindowHandle>& siblingsOf(WindowHandle parent);

  mutable std::mutex mutex_;
  std::map<WindowHandle, FakeWindow> windows_;
  std::map<WindowHandle, std::vector<WindowHandle>> stacks_;  // per parent, bottom to top
  std::vector<WindowRect> monitors_;
  WindowHandle next_ = 0x100;
  std::map<PixelSource, int> reads_;
};

}  // namespace sentrava::platform
