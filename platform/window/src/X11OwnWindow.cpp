// Our own windows on an X display: an override-redirect window of a 32-bit ARGB visual
// (premultiplied, as a compositing manager reads it), its picture put with XPutImage, its
// events translated into the window messages of WindowEvents.h.

#include "OwnWindowSides.h"
#include "X11Shape.h"

#include "platform/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace sentrava::platform::detail {

namespace {

// The virtual-key code and whether the key is an extended one, for a key symbol.
struct KeyCode {
  uint32_t vk = 0;
  bool extended = false;
};

KeyCode virtualKeyOf(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return {static_cast<uint32_t>('A' + (sym - XK_a))};
  if (sym >= XK_A && sym <= XK_Z) return {static_cast<uint32_t>('A' + (sym - XK_A))};
  if (sym >= XK_0 && sym <= XK_9) return {static_cast<uint32_t>('0' + (sym - XK_0))};
  if (sym >= XK_F1 && sym <= XK_F12) return {static_cast<uint32_t>(vk::kF1 + (sym - XK_F1))};
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return {static_cast<uint32_t>(vk::kNumpad0 + (sym - XK_KP_0))};
  switch (sym) {
    case XK_BackSpace: return {vk::kBack};
    case XK_Tab: return {vk::kTab};
    case XK_Return: return {vk::kReturn};
    case XK_KP_Enter: return {vk::kReturn, true};
    case XK_Escape: return {vk::kEscape};
    case XK_space: return {vk::kSpace};
    case XK_Pause: return {vk::kPause};
    case XK_Caps_Lock: return {vk::kCapital};
    case XK_Num_Lock: return {vk::kNumLock, true};
    case XK_Shift_L: return {vk::kShift};
    case XK_Shift_R: return {vk::kShift};
    case XK_Control_L: return {vk::kControl};
    case XK_Control_R: return {vk::kControl, true};
    case XK_Alt_L: return {vk::kMenu};
    case XK_Alt_R: return {vk::kMenu, true};
    case XK_Super_L: return {vk::kLWin, true};
    case XK_Super_R: return {vk::kRWin, true};
    case XK_Prior: return {vk::kPrior, true};
    case XK_Next: return {vk::kNext, true};
    case XK_End: return {vk::kEnd, true};
    case XK_Home: return {vk::kHome, true};
    case XK_Left: return {vk::kLeft, true};
    case XK_Up: return {vk::kUp, true};
    case XK_Right: return {vk::kRight, true};
    case XK_Down: return {vk::kDown, true};
    case XK_Insert: return {vk::kInsert, true};
    case XK_Delete: return {vk::kDelete, true};
    case XK_KP_Prior: return {vk::kPrior};
    case XK_KP_Next: return {vk::kNext};
    case XK_KP_End: return {vk::kEnd};
    case XK_KP_Home: return {vk::kHome};
    case XK_KP_Left: return {vk::kLeft};
    case XK_KP_Up: return {vk::kUp};
    case XK_KP_Right: return {vk::kRight};
    case XK_KP_Down: return {vk::kDown};
    case XK_KP_Insert: return {vk::kInsert};
    case XK_KP_Delete: return {vk::kDelete};
    case XK_KP_Begin: return {vk::kClear};
    case XK_KP_Multiply: return {vk::kMultiply};
    case XK_KP_Add: return {vk::kAdd};
    case XK_KP_Subtract: return {vk::kSubtract};
    case XK_KP_Decimal: return {vk::kDecimal};
    case XK_KP_Divide: return {vk::kDivide, true};
    case XK_minus: return {0xBD};
    case XK_equal: return {0xBB};
    case XK_comma: return {0xBC};
    case XK_period: return {0xBE};
    case XK_slash: return {0xBF};
    case XK_semicolon: return {0xBA};
    default: return {};
  }
}

uint64_t mouseKeys(unsigned state) {
  uint64_t keys = 0;
  if (state & Button1Mask) keys |= mk::kLButton;
  if (state & Button2Mask) keys |= mk::kMButton;
  if (state & Button3Mask) keys |= mk::kRButton;
  if (state & ShiftMask) keys |= mk::kShift;
  if (state & ControlMask) keys |= mk::kControl;
  return keys;
}

class X11OwnWindow : public OwnWindow {
 public:
  X11OwnWindow(const OwnWindowOptions& options, Procedure procedure,
               std::unique_ptr<X11Display> display, const XVisualInfo& visual)
      : OwnWindow(options, std::move(procedure), true), display_(std::move(display)) {
    Display* d = display_->get();
    colormap_ = XCreateColormap(d, display_->root(), visual.visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    attributes.border_pixel = 0;
    attributes.colormap = colormap_;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                            KeyReleaseMask | FocusChangeMask | StructureNotifyMask |
                            ExposureMask | LeaveWindowMask;
    const WindowRect& r = options.rect;
    window_ = XCreateWindow(d, display_->root(), r.left, r.top,
                            static_cast<unsigned>(std::max(1, r.width())),
                            static_cast<unsigned>(std::max(1, r.height())), 0, 32, InputOutput,
                            visual.visual,
                            CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap |
                                CWEventMask,
                            &attributes);
    rect_ = WindowRect{r.left, r.top, r.left + std::max(1, r.width()), r.top + std::max(1, r.height())};
    XClassHint hint{};
    std::string className = options.className;
    hint.res_name = className.data();
    hint.res_class = className.data();
    XSetClassHint(d, window_, &hint);
    if (!options.title.empty()) XStoreName(d, window_, options.title.c_str());
    if (options.owner != kNoWindow) XSetTransientForHint(d, window_, options.owner);
    deleteAtom_ = XInternAtom(d, "WM_DELETE_WINDOW", False);
    netWmState_ = XInternAtom(d, "_NET_WM_STATE", False);
    stateAbove_ = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    stateFullscreen_ = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    opacityAtom_ = XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False);
    iconAtom_ = XInternAtom(d, "_NET_WM_ICON", False);
    if (options.topmost) writeState();
    XSetWMProtocols(d, window_, &deleteAtom_, 1);
    gc_ = XCreateGC(d, window_, 0, nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (options.clickThrough && XFixesQueryExtension(d, &event, &error)) {
      XserverRegion none = XFixesCreateRegion(d, nullptr, 0);
      XFixesSetWindowShapeRegion(d, window_, ShapeInput, 0, 0, none);
      XFixesDestroyRegion(d, none);
    }
    hasTest_ = XTestQueryExtension(d, &event, &error, &major, &minor);
    // Screen changes reach the window as kDisplayChange.
    if (XRRQueryExtension(d, &randrEvent_, &error))
      XRRSelectInput(d, window_, RRScreenChangeNotifyMask);
    else
      randrEvent_ = -1;
    XFlush(d);
    created(static_cast<WindowHandle>(window_));
  }

  ~X11OwnWindow() override {
    destroyed();
    Display* d = display_->get();
    X11ErrorTrap trap(*display_);
    if (cursorHandle_) XFreeCursor(d, cursorHandle_);
    XFreeGC(d, gc_);
    XDestroyWindow(d, window_);
    XFreeColormap(d, colormap_);
    trap.failed();
  }

  WindowRect bounds() const override { return rect_; }

  bool setPosition(WindowHandle insertAfter, int x, int y, int width, int height,
                   uint32_t flags) override {
    Display* d = display_->get();
    X11ErrorTrap trap(*display_);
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
    const bool wasTopmost = topmost_;
    if (!(flags & swp::kNoZOrder)) {
      if (insertAfter == kInsertTopmost) topmost_ = true;
      if (insertAfter == kInsertNoTopmost) topmost_ = false;
      if (insertAfter == kInsertBottom) {
        changes.stack_mode = Below;
        mask |= CWStackMode;
      } else if (insertAfter == kInsertTop || insertAfter == kInsertTopmost ||
                 insertAfter == kInsertNoTopmost) {
        changes.stack_mode = Above;
        mask |= CWStackMode;
      } else {
        changes.sibling = insertAfter;
        changes.stack_mode = Below;
        mask |= CWStackMode | CWSibling;
      }
    }
    if (mask) XConfigureWindow(d, window_, mask, &changes);
    if (topmost_ != wasTopmost) writeState();
    if (flags & swp::kShowWindow) show(!(flags & swp::kNoActivate));
    if (flags & swp::kHideWindow) hide();
    if (trap.failed()) return false;
    WindowRect before = rect_;
    if (mask & CWX) {
      rect_.right = x + before.width();
      rect_.bottom = y + before.height();
      rect_.left = x;
      rect_.top = y;
    }
    if (mask & CWWidth) {
      rect_.right = rect_.left + changes.width;
      rect_.bottom = rect_.top + changes.height;
    }
    // As the system's placement does (and the in-memory window): the move and the size are
    // told at once; the ConfigureNotify that follows finds the rectangle known and tells none.
    if (before.left != rect_.left || before.top != rect_.top)
      inject(WindowEvent{wm::kMove, 0, packPoint(rect_.left, rect_.top)});
    if (before.width() != rect_.width() || before.height() != rect_.height()) {
      sized_ = true;
      inject(WindowEvent{wm::kSize, kSizeRestored, packPoint(rect_.width(), rect_.height())});
    }
    return true;
  }

  bool show(bool activate) override {
    Display* d = display_->get();
    // Mapped where it lies in the stacking order (the placement put it there); only an
    // activating show raises it, in bringToFront.
    XMapWindow(d, window_);
    visible_ = true;
    if (activate) return bringToFront();
    XFlush(d);
    return true;
  }
  bool hide() override {
    XUnmapWindow(display_->get(), window_);
    XFlush(display_->get());
    visible_ = false;
    return true;
  }
  bool isVisible() const override { return visible_; }

  bool bringToFront() override {
    if (!visible_) return false;
    Display* d = display_->get();
    X11ErrorTrap trap(*display_);
    XRaiseWindow(d, window_);
    XSetInputFocus(d, window_, RevertToParent, CurrentTime);
    if (trap.failed()) return false;
    return isForeground();
  }
  bool isForeground() const override {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_->get(), &focus, &revert);
    return focus == window_;
  }
  void setTitle(const std::string& title) override {
    title_ = title;
    XStoreName(display_->get(), window_, title.c_str());
    XFlush(display_->get());
  }
  void setCursor(int shape) override {
    cursor_ = shape;
    Display* d = display_->get();
    if (cursorHandle_) XFreeCursor(d, cursorHandle_);
    cursorHandle_ = XCreateFontCursor(d, static_cast<unsigned>(shape) % XC_num_glyphs & ~1u);
    XDefineCursor(d, window_, cursorHandle_);
    XFlush(d);
  }

  bool syntheticClick(int x, int y, int restoreX, int restoreY) override {
    if (!hasTest_) return false;
    Display* d = display_->get();
    syntheticPending_ = true;
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XTestFakeMotionEvent(d, -1, restoreX, restoreY, CurrentTime);
    XSync(d, False);
    return true;
  }

  bool cursorPosition(int& x, int& y) const override {
    ::Window root = 0, child = 0;
    int winX = 0, winY = 0;
    unsigned mask = 0;
    return XQueryPointer(display_->get(), display_->root(), &root, &child, &x, &y, &winX, &winY,
                         &mask);
  }

  bool present(const ConstPixelView& picture, const Point* position) override {
    if (picture.empty()) return false;
    Display* d = display_->get();
    X11ErrorTrap trap(*display_);
    WindowRect before = rect_;
    int x = position ? position->x : rect_.left, y = position ? position->y : rect_.top;
    if (before.width() != picture.width || before.height() != picture.height || position) {
      XMoveResizeWindow(d, window_, x, y, static_cast<unsigned>(picture.width),
                        static_cast<unsigned>(picture.height));
      rect_ = WindowRect{x, y, x + picture.width, y + picture.height};
    }
    XImage* image = XCreateImage(
        d, visual_.visual ? visual_.visual : DefaultVisual(d, DefaultScreen(d)), 32, ZPixmap, 0,
        reinterpret_cast<char*>(const_cast<uint32_t*>(picture.pixels)),
        static_cast<unsigned>(picture.width), static_cast<unsigned>(picture.height), 32,
        picture.stride * 4);
    if (image) {
      image->byte_order = LSBFirst;
      XPutImage(d, window_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(picture.width),
                static_cast<unsigned>(picture.height));
      image->data = nullptr;  // the pixels stay the caller's
      XDestroyImage(image);
    }
    XFlush(d);
    storePicture(picture);
    return image && !trap.failed();
  }

  void setManaged(bool managed) override {
    if (managed == managed_) return;
    Display* d = display_->get();
    const bool wasVisible = visible_;
    if (wasVisible) XUnmapWindow(d, window_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = managed ? False : True;
    XChangeWindowAttributes(d, window_, CWOverrideRedirect, &attributes);
    managed_ = managed;
    if (wasVisible) XMapRaised(d, window_);
    XFlush(d);
  }

  void setFullscreenState(bool on) override {
    if (on == fullscreen_) return;
    fullscreen_ = on;
    writeState();
  }

  void setOpacity(uint8_t alpha) override {
    opacity_ = alpha;
    Display* d = display_->get();
    if (alpha == 255) {
      XDeleteProperty(d, window_, opacityAtom_);
    } else {
      unsigned long value = alpha * 0x01010101ul;  // 0xFFFFFFFF is opaque
      XChangeProperty(d, window_, opacityAtom_, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&value), 1);
    }
    XFlush(d);
  }

  void setIcon(const ConstPixelView& icon) override {
    if (icon.empty()) return;
    // Width, height, then the rows of non-premultiplied ARGB, one 32-bit value per long.
    std::vector<unsigned long> data;
    data.reserve(2 + static_cast<size_t>(icon.width) * icon.height);
    data.push_back(static_cast<unsigned long>(icon.width));
    data.push_back(static_cast<unsigned long>(icon.height));
    for (int y = 0; y < icon.height; ++y)
      for (int x = 0; x < icon.width; ++x) {
        uint32_t p = icon.pixels[static_cast<size_t>(y) * icon.stride + x];
        uint32_t a = p >> 24;
        auto straight = [a](uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
        data.push_back((a << 24) | (straight((p >> 16) & 0xFF) << 16) |
                       (straight((p >> 8) & 0xFF) << 8) | straight(p & 0xFF));
      }
    Display* d = display_->get();
    XChangeProperty(d, window_, iconAtom_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
    XFlush(d);
    hasIcon_ = true;
  }

  int descriptor() const override { return display_->descriptor(); }

  void processPending() override {
    Display* d = display_->get();
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      translate(event);
    }
  }

  void setVisual(const XVisualInfo& visual) { visual_ = visual; }

 protected:
  bool takeShape(const Shape& shape) override {
    return applyX11Shape(*display_, window_, shape, !options_.clickThrough);
  }

 private:
  // _NET_WM_STATE as the window's flags say: the property itself (what other programs and a
  // window manager read at the next map) and, for a managed window that is shown, the
  // window manager's request (EWMH: _NET_WM_STATE_ADD or _REMOVE, sent to the root).
  void writeState() {
    Display* d = display_->get();
    std::vector<Atom> states;
    if (topmost_) states.push_back(stateAbove_);
    if (fullscreen_) states.push_back(stateFullscreen_);
    if (states.empty())
      XDeleteProperty(d, window_, netWmState_);
    else
      XChangeProperty(d, window_, netWmState_, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(states.data()),
                      static_cast<int>(states.size()));
    if (managed_ && visible_) {
      for (auto [atom, on] : {std::pair{stateAbove_, topmost_}, std::pair{stateFullscreen_, fullscreen_}}) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window_;
        event.xclient.message_type = netWmState_;
        event.xclient.format = 32;
        event.xclient.data.l[0] = on ? 1 : 0;
        event.xclient.data.l[1] = static_cast<long>(atom);
        event.xclient.data.l[3] = 1;  // a normal application
        XSendEvent(d, display_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
      }
    }
    XFlush(d);
  }

  void keyboardFrom(unsigned state) {
    keyboard_.shift = state & ShiftMask;
    keyboard_.control = state & ControlMask;
    keyboard_.alt = state & Mod1Mask;
    keyboard_.capsLock = state & LockMask;
    keyboard_.numLock = state & Mod2Mask;
  }

  void sideKey(KeySym sym, bool down) {
    switch (sym) {
      case XK_Shift_L: keyboard_.leftShift = down; keyboard_.shift = down || keyboard_.rightShift; break;
      case XK_Shift_R: keyboard_.rightShift = down; keyboard_.shift = down || keyboard_.leftShift; break;
      case XK_Control_L: keyboard_.leftControl = down; keyboard_.control = down || keyboard_.rightControl; break;
      case XK_Control_R: keyboard_.rightControl = down; keyboard_.control = down || keyboard_.leftControl; break;
      case XK_Alt_L: keyboard_.leftAlt = down; keyboard_.alt = down || keyboard_.rightAlt; break;
      case XK_Alt_R: keyboard_.rightAlt = down; keyboard_.alt = down || keyboard_.leftAlt; break;
      default: break;
    }
  }

  uint64_t mark() const { return syntheticPending_ ? kSyntheticClickMark : 0; }

  void translate(XEvent& event) {
    if (randrEvent_ >= 0 && event.type == randrEvent_ + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&event);
      inject(WindowEvent{wm::kDisplayChange});
      return;
    }
    switch (event.type) {
      case ButtonPress:
      case ButtonRelease: {
        XButtonEvent& b = event.xbutton;
        keyboardFrom(b.state);
        bool down = event.type == ButtonPress;
        WindowEvent e{0, mouseKeys(b.state), packPoint(b.x, b.y), static_cast<uint32_t>(b.time)};
        if (b.button == 4 || b.button == 5) {
          if (!down) return;
          e.message = wm::kMouseWheel;
          e.wParam = packWheel(b.button == 4 ? 120 : -120, e.wParam);
          e.lParam = packPoint(b.x_root, b.y_root);  // the wheel's point is on the screen
          inject(e);
          return;
        }
        if (b.button == 1) {
          e.message = down ? wm::kLButtonDown : wm::kLButtonUp;
          e.extraInfo = mark();
          if (!down) syntheticPending_ = false;
        } else if (b.button == 2) {
          e.message = down ? wm::kMButtonDown : wm::kMButtonUp;
        } else if (b.button == 3) {
          e.message = down ? wm::kRButtonDown : wm::kRButtonUp;
        } else {
          return;
        }
        inject(e);
        return;
      }
      case MotionNotify: {
        XMotionEvent& m = event.xmotion;
        keyboardFrom(m.state);
        inject(WindowEvent{wm::kMouseMove, mouseKeys(m.state), packPoint(m.x, m.y),
                           static_cast<uint32_t>(m.time), mark()});
        return;
      }
      case LeaveNotify:
        inject(WindowEvent{wm::kMouseLeave, mouseKeys(event.xcrossing.state), 0,
                           static_cast<uint32_t>(event.xcrossing.time)});
        return;
      case KeyPress:
      case KeyRelease: {
        XKeyEvent& k = event.xkey;
        char text[8] = {};
        KeySym sym = 0;
        int length = XLookupString(&k, text, sizeof text - 1, &sym, nullptr);
        keyboardFrom(k.state);
        bool down = event.type == KeyPress;
        sideKey(sym, down);
        KeyCode code = virtualKeyOf(sym);
        if (code.vk == 0) return;
        int64_t lParam = 1 | (static_cast<int64_t>(k.keycode & 0xFF) << 16) |
                         (code.extended ? kExtendedKeyBit : 0);
        if (!down) lParam |= int64_t{3} << 30;
        bool system = keyboard_.alt && code.vk != vk::kMenu;
        uint32_t message = down ? (system ? wm::kSysKeyDown : wm::kKeyDown)
                                : (system ? wm::kSysKeyUp : wm::kKeyUp);
        inject(WindowEvent{message, code.vk, lParam, static_cast<uint32_t>(k.time)});
        if (down && length > 0 && !keyboard_.control) {
          for (int i = 0; i < length; ++i)
            inject(WindowEvent{system ? wm::kSysChar : wm::kChar,
                               static_cast<uint8_t>(text[i]), lParam,
                               static_cast<uint32_t>(k.time)});
        }
        return;
      }
      case FocusIn:
        inject(WindowEvent{wm::kSetFocus});
        return;
      case FocusOut:
        inject(WindowEvent{wm::kKillFocus});
        return;
      case Expose:
        if (event.xexpose.count == 0) inject(WindowEvent{wm::kPaint});
        return;
      case ConfigureNotify: {
        XConfigureEvent& c = event.xconfigure;
        WindowRect before = rect_;
        rect_ = WindowRect{c.x, c.y, c.x + c.width, c.y + c.height};
        if (before.left != rect_.left || before.top != rect_.top)
          inject(WindowEvent{wm::kMove, 0, packPoint(c.x, c.y)});
        if (before.width() != rect_.width() || before.height() != rect_.height() || !sized_)
          inject(WindowEvent{wm::kSize, kSizeRestored, packPoint(c.width, c.height)});
        sized_ = true;
        return;
      }
      case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == deleteAtom_)
          inject(WindowEvent{wm::kClose});
        return;
      default:
        return;
    }
  }

  std::unique_ptr<X11Display> display_;
  XVisualInfo visual_{};
  Colormap colormap_ = 0;
  ::Window window_ = 0;
  GC gc_ = nullptr;
  Atom deleteAtom_ = 0;
  Atom netWmState_ = 0, stateAbove_ = 0, stateFullscreen_ = 0, opacityAtom_ = 0, iconAtom_ = 0;
  Cursor cursorHandle_ = 0;
  WindowRect rect_;
  bool visible_ = false;
  bool hasTest_ = false;
  int randrEvent_ = -1;
  bool syntheticPending_ = false;
  bool sized_ = false;
};

}  // namespace

std::unique_ptr<OwnWindow> createX11Window(const OwnWindowOptions& options,
                                           OwnWindow::Procedure procedure) {
  auto display = X11Display::open();
  if (!display) return nullptr;
  XVisualInfo visual{};
  if (!XMatchVisualInfo(display->get(), DefaultScreen(display->get()), 32, TrueColor, &visual))
    return nullptr;
  auto window = std::make_unique<X11OwnWindow>(options, std::move(procedure), std::move(display),
                                               visual);
  window->setVisual(visual);
  return window;
}

}  // namespace sentrava::platform::detail
