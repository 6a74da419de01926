#pragma once
// The windows of other programs as our capture code sees them: the top-level windows in
// stacking order and the window above a given one; a window's title, class, whether it is a
// window the user works with (what a caption marks), shown, minimised or kept on top, its
// rectangle on the screen, a child found by class and the process that owns it; the monitors
// and the screen; and the window's pixels, read as it shows, as it draws itself whatever
// covers it, or from the screen.
//
// Two implementations: over X11 (makeX11WindowSystem, one connection of its own, used from
// one thread at a time), and an in-memory one for the logic tests (FakeWindowSystem.h). Our
// own windows (platform/OwnWindow.h) are X windows too when a display is set, so the X11
// side answers for them as for any other.

#include "platform/OwnWindow.h"
#include "platform/Pixels.h"
#include "platform/WindowHandle.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sentrava::platform {

// Where a window's pixels are read from.
enum class PixelSource {
  kShown,     // as the window shows on the screen (X11: what lies under a cover is
              // undefined); window coordinates
  kContents,  // the window's own drawing, whatever covers it; window coordinates
  kScreen,    // the screen at a rectangle; screen coordinates
};

// A window of the stacking order as one read of it saw it.
struct StackedWindow {
  WindowHandle window = 0;
  bool visible = false;  // as isVisible answers
  WindowRect rect;       // screen coordinates
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The top-level windows from the top of the stacking order down.
  virtual std::vector<WindowHandle> topLevelWindows() = 0;
  // The sibling stacked right above the window; 0 at the top or for a window that has gone.
  virtual WindowHandle windowAbove(WindowHandle window) = 0;
  virtual bool exists(WindowHandle window) = 0;
  virtual std::string title(WindowHandle window) = 0;
  virtual std::string className(WindowHandle window) = 0;
  // A window the user works with: X11, one that is neither override-redirect nor of a type
  // other than a normal window or a dialog.
  virtual bool hasCaption(WindowHandle window) = 0;
  // Shown: mapped with its ancestors, or minimised (which a window can only be when shown).
  virtual bool isVisible(WindowHandle window) = 0;
  virtual bool isMinimized(WindowHandle window) = 0;
  // Kept above the other windows (X11: _NET_WM_STATE_ABOVE).
  virtual bool isTopmost(WindowHandle window) = 0;
  // The rectangle on the screen; false for a window that has gone.
  virtual bool windowRect(WindowHandle window, WindowRect& rect) = 0;
  // The first child of `parent`, from the top of its stacking order down, whose class is
  // exactly `className`; 0 when none.
  virtual WindowHandle findChild(WindowHandle parent, const std::string& className) = 0;
  // The owning process's id (X11: _NET_WM_PID); 0 when unknown.
  virtual uint32_t ownerProcess(WindowHandle window) = 0;
  virtual std::vector<WindowRect> monitors() = 0;
  virtual WindowRect screen() = 0;
  // Reads `rect` (in the source's coordinates) into `target`, which has the rectangle's size,
  // as premultiplied ARGB32 (pixels without alpha become opaque). False, and `target`
  // undefined, when the window has gone, is not shown, or the rectangle leaves it.
  virtual bool copyPixels(WindowHandle window, PixelSource source, const WindowRect& rect,
                          const PixelView& target) = 0;
  // Moves, sizes and restacks a top-level window (ours or another program's) as
  // OwnWindow::setPosition does, on this connection; kInsertTopmost and kInsertNoTopmost
  // restack at the top and set or clear the kept-on-top state. False when nothing was done
  // (a window that has gone, an unknown sibling, or a window system that cannot).
  virtual bool setPosition(WindowHandle window, WindowHandle insertAfter, int x, int y,
                           int width, int height, uint32_t flags);
  // The siblings stacked above the window, nearest first, each as windowAbove names it with
  // its visibility and rectangle, read in one go (a watcher reads this every few
  // milliseconds). Here through windowAbove, isVisible and windowRect; a window system may
  // read it with fewer requests.
  virtual std::vector<StackedWindow> windowsAbove(WindowHandle window);
  // Whether a top-level window may have been mapped, unmapped, moved, sized or restacked since
  // the last call (the first call answers true). Here always true; over X11 the root's
  // structure events of this connection tell, without a request to the server.
  virtual bool stackingChanged();
};

// Over a connection of its own to `display` (empty: the DISPLAY variable); null without one.
std::unique_ptr<WindowSystem> makeX11WindowSystem(const std::string& display = std::string());

}  // namespace sentrava::platform
