#pragma once
// Our own windows: a top-level window with a premultiplied ARGB32 picture (per-pixel alpha),
// a position and size on the screen, visibility, an owner, a place in the stacking order,
// keyboard focus and the input events it receives.
//
// Where a display is set (DISPLAY, Xvfb in tests) the window is an X11 window of a 32-bit
// ARGB visual, override-redirect (a tool popup: no frame, no task-bar entry) until it is made
// a managed top-level window (`setManaged`), and its events
// come from the X server. Without a display it lives in memory: it keeps what it was given
// and what it shows, and events reach it only by `inject`. Either way the window is also the
// layered window sink that `LayeredSurface::updateLayeredWindow` presents into.
//
// A window is used from one thread (the one that runs its owner's event loop); `handle` and
// the flags named below may be read from others.

#include "platform/LayeredWindowSink.h"
#include "platform/WindowEvents.h"
#include "platform/WindowHandle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sentrava::platform {

struct WindowRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

// SetWindowPos-like flags and stacking places.
namespace swp {
inline constexpr uint32_t kNoSize = 0x0001;
inline constexpr uint32_t kNoMove = 0x0002;
inline constexpr uint32_t kNoZOrder = 0x0004;
inline constexpr uint32_t kNoActivate = 0x0010;
inline constexpr uint32_t kShowWindow = 0x0040;
inline constexpr uint32_t kHideWindow = 0x0080;
}  // namespace swp
inline constexpr WindowHandle kInsertTop = 0;                   // top of the non-topmost windows
inline constexpr WindowHandle kInsertBottom = 1;
inline constexpr WindowHandle kInsertTopmost = 0xFFFFFFFFu;     // -1
inline constexpr WindowHandle kInsertNoTopmost = 0xFFFFFFFEu;   // -2

struct OwnWindowOptions {
  std::string className;  // the window's class (X11: WM_CLASS)
  std::string title;
  WindowHandle owner = kNoWindow;  // stays above its owner (X11: WM_TRANSIENT_FOR)
  WindowRect rect{0, 0, 1, 1};
  bool topmost = false;
  // Clicks go through to the windows below (X11: an empty input shape, XFixes).
  bool clickThrough = false;
  // Where the window lives: on the display named by DISPLAY when one is reachable, else in
  // memory; `inMemory` forces memory.
  bool inMemory = false;
};

class OwnWindow : public LayeredWindowSink {
 public:
  // The window procedure: every event of the window, its result answered to the sender.
  using Procedure = std::function<int64_t(OwnWindow& window, const WindowEvent& event)>;

  // Makes the window, hidden; `procedure` receives kCreate first. Null when it cannot be
  // made (the X server refuses, no ARGB visual).
  static std::unique_ptr<OwnWindow> create(const OwnWindowOptions& options, Procedure procedure);
  // Sends kDestroy to the procedure, then destroys the window.
  ~OwnWindow() override;
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;

  WindowHandle handle() const { return handle_; }
  bool onDisplay() const { return onDisplay_; }
  const OwnWindowOptions& options() const { return options_; }

  // Geometry, on the screen.
  virtual WindowRect bounds() const = 0;
  WindowRect clientRect() const;  // (0, 0, width, height)
  // SetWindowPos: moves and sizes (unless kNoMove / kNoSize), restacks after `insertAfter`
  // (a sibling's handle or one of the kInsert places, unless kNoZOrder), shows or hides.
  // False when the window is gone or the stacking sibling is unknown. A stacking place of
  // kInsertTopmost or kInsertNoTopmost also sets or clears the kept-on-top state (X11:
  // _NET_WM_STATE_ABOVE), which other programs read.
  virtual bool setPosition(WindowHandle insertAfter, int x, int y, int width, int height,
                           uint32_t flags) = 0;
  // Shows the window at its place in the stacking order (SW_SHOWNOACTIVATE); with
  // `activate` it is also raised and given the focus (bringToFront).
  virtual bool show(bool activate) = 0;
  virtual bool hide() = 0;
  virtual bool isVisible() const = 0;
  bool isTopmost() const { return topmost_; }
  // Raises the window and gives it the keyboard focus; true when it then has the focus.
  virtual bool bringToFront() = 0;
  // Whether the window has the keyboard focus (is the foreground window).
  virtual bool isForeground() const = 0;
  virtual void setTitle(const std::string& title) = 0;
  std::string title() const { return title_; }
  // The cursor shape over the window (an id of the caller's; X11 takes a cursor-font shape).
  virtual void setCursor(int shape) = 0;
  int cursor() const { return cursor_; }
  // Clicks the left button at the screen point and moves the pointer back to `restore`,
  // through XTest; the events this makes arrive marked kSyntheticClickMark. False (nothing
  // done) without a display or without the extension.
  virtual bool syntheticClick(int x, int y, int restoreX, int restoreY) = 0;
  // The pointer's screen position; false when unknown.
  virtual bool cursorPosition(int& x, int& y) const = 0;

  // The window's shape, rectangles in window coordinates (none: the whole window): what it
  // shows and where it takes input (X11: the SHAPE bounding and input shapes; a
  // click-through window keeps taking no input). False when refused.
  using Shape = std::optional<std::vector<WindowRect>>;
  bool setShape(Shape shape);
  const Shape& shape() const { return shape_; }
  // A managed top-level window (frame, task-bar entry, placed by the window manager) or, by
  // default, a tool popup without frame (X11: override-redirect). A shown window is hidden,
  // changed and shown again.
  virtual void setManaged(bool managed) = 0;
  bool isManaged() const { return managed_; }
  // Covering its monitor (X11: _NET_WM_STATE_FULLSCREEN).
  virtual void setFullscreenState(bool on) = 0;
  bool isFullscreenState() const { return fullscreen_; }
  // The alpha of the whole window, 255 opaque (X11: _NET_WM_WINDOW_OPACITY, which a
  // compositing manager applies).
  virtual void setOpacity(uint8_t alpha) = 0;
  uint8_t opacity() const { return opacity_; }
  // The window's icon, premultiplied ARGB32 (X11: _NET_WM_ICON).
  virtual void setIcon(const ConstPixelView& icon) = 0;
  bool hasIcon() const { return hasIcon_; }

  // Mouse capture (SetCapture / GetCapture / ReleaseCapture of this window).
  void setCapture() { captured_ = true; }
  bool hasCapture() const { return captured_; }
  void releaseCapture();

  // The last picture presented, premultiplied ARGB32 (empty before the first).
  ConstPixelView picture() const;
  int presentedCount() const { return presented_; }

  // The keyboard as the window's events left it.
  const KeyboardState& keyboard() const { return keyboard_; }
  void setKeyboard(const KeyboardState& state) { keyboard_ = state; }

  // Runs the procedure with the event (tests, and the X11 side's translated events).
  int64_t inject(const WindowEvent& event);
  // The descriptor to poll for events (-1 in memory) and the handling of what is pending.
  virtual int descriptor() const { return -1; }
  virtual void processPending() {}

 protected:
  OwnWindow(const OwnWindowOptions& options, Procedure procedure, bool onDisplay);
  // For the sides' constructors, once the handle is known.
  void created(WindowHandle handle);
  void storePicture(const ConstPixelView& picture);
  void destroyed();
  // What setShape leaves to each side: false when the window refuses it.
  virtual bool takeShape(const Shape& shape) = 0;

  OwnWindowOptions options_;
  bool topmost_ = false;
  bool managed_ = false;
  bool fullscreen_ = false;
  bool hasIcon_ = false;
  uint8_t opacity_ = 255;
  std::string title_;
  int cursor_ = 0;
  KeyboardState keyboard_;

 private:
  Procedure procedure_;
  WindowHandle handle_ = kNoWindow;
  bool onDisplay_;
  bool captured_ = false;
  bool destroyed_ = false;
  Shape shape_;
  std::vector<uint32_t> pixels_;
  int pictureWidth_ = 0;
  int pictureHeight_ = 0;
  int presented_ = 0;
};

// The window with this handle among our own windows of this process (null when none).
OwnWindow* findOwnWindow(WindowHandle handle);

}  // namespace sentrava::platform
