// The windows of other programs over X11: stacking from XQueryTree, titles from _NET_WM_NAME
// or WM_NAME, classes from WM_CLASS, visibility and minimised state from the map state,
// WM_STATE and _NET_WM_STATE, rectangles from XTranslateCoordinates, monitors from RandR,
// pixels through platform/X11Capture.h. Under a window manager a top-level window is a frame
// holding the program's window (the one with WM_STATE); the program's window stands for its
// frame here, as the frame is what the stacking order holds.
#include "platform/WindowSystem.h"
#include "platform/X11Capture.h"
#include "platform/X11Display.h"
#include "platform/X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

namespace sentrava::platform {
namespace {

constexpr long kIconicState = 3;  // WM_STATE's IconicState (ICCCM 4.1.3.1)

class X11WindowSystem final : public WindowSystem {
 public:
  explicit X11WindowSystem(std::unique_ptr<X11Display> display)
      : display_(std::move(display)), reader_(*display_) {
    Display* d = display_->get();
    netWmName_ = XInternAtom(d, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(d, "UTF8_STRING", False);
    wmState_ = XInternAtom(d, "WM_STATE", False);
    netWmState_ = XInternAtom(d, "_NET_WM_STATE", False);
    hidden_ = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
    above_ = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    pid_ = XInternAtom(d, "_NET_WM_PID", False);
    windowType_ = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    typeNormal_ = XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    typeDialog_ = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  }

  std::vector<WindowHandle> topLevelWindows() override {
    std::vector<X11Window> stack = x11StackedChildren(*display_, display_->root());
    std::vector<WindowHandle> windows;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) windows.push_back(programWindow(*it));
    return windows;
  }

  WindowHandle windowAbove(WindowHandle window) override {
    X11Window node = stackedNode(window);
    X11Window parent = x11Parent(*display_, node);
    if (node == 0 || parent == 0) return 0;
    std::vector<X11Window> siblings = x11StackedChildren(*display_, parent);
    auto at = std::find(siblings.begin(), siblings.end(), node);
    if (at == siblings.end() || at + 1 == siblings.end()) return 0;
    return parent == display_->root() ? programWindow(*(at + 1)) : *(at + 1);
  }

  // One XQueryTree of the parent and one attributes request a sibling: the sibling's map
  // state and its rectangle as a child of the root (a framed window's is its frame's). The
  // program's window is looked for only in windows a window manager may have framed.
  std::vector<StackedWindow> windowsAbove(WindowHandle window) override {
    std::vector<StackedWindow> above;
    X11Window node = stackedNode(window);
    X11Window parent = x11Parent(*display_, node);
    if (node == 0 || parent == 0) return above;
    std::vector<X11Window> siblings = x11StackedChildren(*display_, parent);
    auto at = std::find(siblings.begin(), siblings.end(), node);
    if (at == siblings.end()) return above;
    const bool topLevel = parent == display_->root();
    for (++at; at != siblings.end(); ++at) {
      XWindowAttributes attributes;
      if (!attributesOf(*at, attributes)) continue;
      StackedWindow entry;
      entry.window = topLevel && !attributes.override_redirect ? programWindow(*at) : *at;
      entry.visible = attributes.map_state == IsViewable || isMinimized(entry.window);
      if (topLevel) {
        const int x = attributes.x + attributes.border_width, y = attributes.y + attributes.border_width;
        entry.rect = {x, y, x + attributes.width, y + attributes.height};
      } else {
        windowRect(*at, entry.rect);
      }
      above.push_back(entry);
    }
    return above;
  }

  bool stackingChanged() override {
    Display* d = display_->get();
    if (!watchingRoot_) {
      XSelectInput(d, display_->root(), SubstructureNotifyMask);
      XSync(d, False);
      watchingRoot_ = true;
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
      }
      return true;
    }
    bool changed = false;
    while (XPending(d) > 0) {  // reads what the socket holds; no round trip
      XEvent event;
      XNextEvent(d, &event);
      changed = true;
    }
    return changed;
  }

  bool exists(WindowHandle window) override {
    XWindowAttributes attributes;
    return attributesOf(window, attributes);
  }

  std::string title(WindowHandle window) override {
    std::string text;
    if (property(window, netWmName_, utf8_, 8, text)) return text;
    X11ErrorTrap trap(*display_);
    XTextProperty name{};
    if (window != 0 && XGetWMName(display_->get(), window, &name) && name.value != nullptr) {
      text.assign(reinterpret_cast<const char*>(name.value), name.nitems);
      XFree(name.value);
    }
    return trap.failed() ? std::string() : text;
  }

  std::string className(WindowHandle window) override {
    X11ErrorTrap trap(*display_);
    XClassHint hint{};
    std::string text;
    if (window != 0 && XGetClassHint(display_->get(), window, &hint)) {
      if (hint.res_class) text = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    return trap.failed() ? std::string() : text;
  }

  bool hasCaption(WindowHandle window) override {
    XWindowAttributes attributes;
    if (!attributesOf(window, attributes) || attributes.override_redirect) return false;
    std::vector<unsigned long> types = atoms(window, windowType_);
    return types.empty() || std::find(types.begin(), types.end(), typeNormal_) != types.end() ||
           std::find(types.begin(), types.end(), typeDialog_) != types.end();
  }

  bool isVisible(WindowHandle window) override {
    XWindowAttributes attributes;
    if (!attributesOf(window, attributes)) return false;
    return attributes.map_state == IsViewable || isMinimized(window);
  }

  bool isMinimized(WindowHandle window) override {
    std::vector<unsigned long> state = longs(window, wmState_, wmState_);
    if (!state.empty() && static_cast<long>(state[0]) == kIconicState) return true;
    std::vector<unsigned long> net = atoms(window, netWmState_);
    return std::find(net.begin(), net.end(), hidden_) != net.end();
  }

  bool isTopmost(WindowHandle window) override {
    std::vector<unsigned long> net = atoms(window, netWmState_);
    return std::find(net.begin(), net.end(), above_) != net.end();
  }

  bool windowRect(WindowHandle window, WindowRect& rect) override {
    X11Rect r;
    if (!x11WindowRect(*display_, window, r)) return false;
    rect = {r.x, r.y, r.right(), r.bottom()};
    return true;
  }

  WindowHandle findChild(WindowHandle parent, const std::string& wanted) override {
    std::vector<X11Window> children = x11StackedChildren(*display_, parent);
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      if (className(*it) == wanted) return *it;
    return 0;
  }

  uint32_t ownerProcess(WindowHandle window) override {
    std::vector<unsigned long> pid = longs(window, pid_, XA_CARDINAL);
    return pid.empty() ? 0 : static_cast<uint32_t>(pid[0]);
  }

  std::vector<WindowRect> monitors() override {
    std::vector<WindowRect> list;
    for (const X11Rect& m : x11Monitors(*display_)) list.push_back({m.x, m.y, m.right(), m.bottom()});
    return list;
  }

  WindowRect screen() override { return {0, 0, display_->screenWidth(), display_->screenHeight()}; }

  bool copyPixels(WindowHandle window, PixelSource source, const WindowRect& rect,
                  const PixelView& target) override {
    const int width = rect.width(), height = rect.height();
    if (target.empty() || target.width != width || target.height != height) return false;
    bool read = false;
    switch (source) {
      case PixelSource::kShown: read = reader_.readShown(window, rect.left, rect.top, width, height); break;
      case PixelSource::kContents: read = reader_.readContents(window, rect.left, rect.top, width, height); break;
      case PixelSource::kScreen: read = reader_.readScreen(rect.left, rect.top, width, height); break;
    }
    if (!read) return false;
    const X11Picture& picture = reader_.picture();
    const uint32_t opaque = picture.depth == 32 ? 0 : 0xFF000000u;
    for (int y = 0; y < height; ++y) {
      const uint8_t* from = picture.pixels + static_cast<size_t>(y) * picture.pitch;
      uint32_t* to = target.pixels + static_cast<size_t>(y) * target.stride;
      std::memcpy(to, from, static_cast<size_t>(width) * 4);
      if (opaque)
        for (int x = 0; x < width; ++x) to[x] |= opaque;
    }
    return true;
  }

  bool setPosition(WindowHandle window, WindowHandle insertAfter, int x, int y, int width,
                   int height, uint32_t flags) override {
    if (window == 0) return false;
    X11Window node = stackedNode(window);
    if (node == 0) return false;
    XWindowChanges changes{};
    unsigned mask = 0;
    if (!(flags & swp::kNoMove)) {
      changes.x = x;
      changes.y = y;
      mask |= CWX | CWY;
    }
    if (!(flags & swp::kNoSize)) {
      changes.width = std::max(1, width);
      changes.height = std::max(1, height);
      mask |= CWWidth | CWHeight;
    }
    if (!(flags & swp::kNoZOrder)) {
      mask |= CWStackMode;
      if (insertAfter == kInsertBottom) {
        changes.stack_mode = Below;
      } else if (insertAfter == kInsertTop || insertAfter == kInsertTopmost ||
                 insertAfter == kInsertNoTopmost) {
        changes.stack_mode = Above;
      } else {
        X11Window sibling = stackedNode(insertAfter);
        if (sibling == 0) return false;
        changes.sibling = sibling;
        changes.stack_mode = Below;
        mask |= CWSibling;
      }
    }
    X11ErrorTrap trap(*display_);
    // Size and place belong to the window itself; the stacking to the node the root holds.
    if (mask & ~(CWStackMode | CWSibling))
      XConfigureWindow(display_->get(), window, mask & ~(CWStackMode | CWSibling), &changes);
    if (mask & CWStackMode)
      XConfigureWindow(display_->get(), node, mask & (CWStackMode | CWSibling), &changes);
    if (!(flags & swp::kNoZOrder) && (insertAfter == kInsertTopmost || insertAfter == kInsertNoTopmost))
      setKeptOnTop(window, insertAfter == kInsertTopmost);
    return !trap.failed();
  }

 private:
  bool attributesOf(WindowHandle window, XWindowAttributes& attributes) {
    if (window == 0) return false;
    X11ErrorTrap trap(*display_);
    return XGetWindowAttributes(display_->get(), window, &attributes) && !trap.failed();
  }

  // A property's items (of `format` bits) as raw bytes or longs; false when it is missing.
  bool rawProperty(WindowHandle window, Atom name, Atom type, std::vector<unsigned char>& bytes,
                   int& format, unsigned long& count) {
    if (window == 0) return false;
    X11ErrorTrap trap(*display_);
    Atom actual = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display_->get(), window, name, 0, 1 << 16, False, type,
                                    &actual, &format, &count, &after, &data);
    bool ok = status == Success && !trap.failed() && data != nullptr && actual != None;
    if (ok) {
      size_t itemBytes = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
      bytes.assign(data, data + count * itemBytes);
    }
    if (data) XFree(data);
    return ok;
  }
  bool property(WindowHandle window, Atom name, Atom type, int wantFormat, std::string& text) {
    std::vector<unsigned char> bytes;
    int format = 0;
    unsigned long count = 0;
    if (!rawProperty(window, name, type, bytes, format, count) || format != wantFormat) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
  }
  std::vector<unsigned long> longs(WindowHandle window, Atom name, Atom type) {
    std::vector<unsigned char> bytes;
    int format = 0;
    unsigned long count = 0;
    std::vector<unsigned long> values;
    if (!rawProperty(window, name, type, bytes, format, count) || format != 32) return values;
    values.resize(count);
    if (count) std::memcpy(values.data(), bytes.data(), count * sizeof(unsigned long));
    return values;
  }
  std::vector<unsigned long> atoms(WindowHandle window, Atom name) {
    return longs(window, name, XA_ATOM);
  }

  // The kept-on-top state as `_NET_WM_STATE_ABOVE`: a window manager is asked for it (it keeps
  // the property of the windows it manages), an unmanaged window's property is written here.
  void setKeptOnTop(WindowHandle window, bool on) {
    Display* d = display_->get();
    std::vector<unsigned long> state = atoms(window, netWmState_);
    const bool has = std::find(state.begin(), state.end(), above_) != state.end();
    if (has == on) return;
    if (hasWmState(window)) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = netWmState_;
      event.xclient.format = 32;
      event.xclient.data.l[0] = on ? 1 : 0;
      event.xclient.data.l[1] = static_cast<long>(above_);
      event.xclient.data.l[3] = 1;  // a normal application
      XSendEvent(d, display_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &event);
      return;
    }
    if (on) state.push_back(above_);
    else state.erase(std::remove(state.begin(), state.end(), above_), state.end());
    std::vector<Atom> items(state.begin(), state.end());
    if (items.empty())
      XDeleteProperty(d, window, netWmState_);
    else
      XChangeProperty(d, window, netWmState_, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(items.data()), static_cast<int>(items.size()));
  }

  bool hasWmState(X11Window window) {
    std::vector<unsigned char> bytes;
    int format = 0;
    unsigned long count = 0;
    return rawProperty(window, wmState_, wmState_, bytes, format, count);
  }
  // The program's window of a top-level window: itself, or under a window manager the
  // descendant that has WM_STATE.
  X11Window programWindow(X11Window top) {
    if (hasWmState(top)) return top;
    std::vector<X11Window> pending = x11StackedChildren(*display_, top);
    for (size_t i = 0; i < pending.size() && i < 256; ++i) {
      if (hasWmState(pending[i])) return pending[i];
      std::vector<X11Window> more = x11StackedChildren(*display_, pending[i]);
      pending.insert(pending.end(), more.begin(), more.end());
    }
    return top;
  }
  // What the stacking order holds for the window: its frame when a window manager framed it.
  X11Window stackedNode(X11Window window) {
    X11Window top = x11TopLevelOf(*display_, window);
    if (top != 0 && top != window && programWindow(top) == window) return top;
    return window;
  }

  std::unique_ptr<X11Display> display_;
  X11PixelReader reader_;
  bool watchingRoot_ = false;  // the root's structure events are selected on this connection
  Atom netWmName_, utf8_, wmState_, netWmState_, hidden_, above_, pid_, windowType_, typeNormal_,
      typeDialog_;
};

}  // namespace

std::unique_ptr<WindowSystem> makeX11WindowSystem(const std::string& display) {
  std::unique_ptr<X11Display> connection = X11Display::open(display);
  if (!connection) return nullptr;
  return std::make_unique<X11WindowSystem>(std::move(connection));
}

}  // namespace sentrava::platform

namespace sentrava::platform {

bool WindowSystem::setPosition(WindowHandle, WindowHandle, int, int, int, int, uint32_t) {
  return false;
}

bool WindowSystem::stackingChanged() { return true; }

std::vector<StackedWindow> WindowSystem::windowsAbove(WindowHandle window) {
  std::vector<StackedWindow> above;
  for (WindowHandle h = windowAbove(window); h != 0 && above.size() < 4096; h = windowAbove(h)) {
    StackedWindow entry{h, isVisible(h), {}};
    windowRect(h, entry.rect);
    above.push_back(entry);
  }
  return above;
}

}  // namespace sentrava::platform
