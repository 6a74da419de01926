#pragma once
// A connection to an X server, and the trap for its protocol errors.
//
// Every thread that talks to X has a connection of its own (Xlib's thread locks are turned on
// all the same, once, before the first connection). Xlib's default error handler ends the
// process; ours records the error instead, so a window that goes away between two requests
// is a failed call, never the end of the program. Xlib's names stay out of this header (its
// macros clash with ordinary words): the connection is handed out as Xlib's `Display*`.

#include <cstdint>
#include <memory>
#include <string>

struct _XDisplay;  // Xlib's Display

namespace sentrava::platform {

// An X window id (an XID: 29 bits).
using X11Window = uint32_t;

class X11Display {
 public:
  // Opens a connection to `name` (empty: the DISPLAY variable); nullptr when there is no
  // display to reach.
  static std::unique_ptr<X11Display> open(const std::string& name = std::string());
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  _XDisplay* get() const { return display_; }
  // The root window of the default screen, and that screen's size in pixels.
  X11Window root() const;
  int screenWidth() const;
  int screenHeight() const;
  // The descriptor of the connection, for poll() beside other descriptors.
  int descriptor() const;
  // Sends what Xlib holds and waits until the server has handled it.
  void sync() const;
  // Whether the server has the extension (its protocol name, "Composite", "SHAPE", ...).
  bool hasExtension(const char* name) const;

 private:
  explicit X11Display(_XDisplay* display) : display_(display) {}
  _XDisplay* display_;
};

// Records the protocol errors that requests of one connection cause while it lives (on the
// thread that makes it; traps of one thread nest). `failed()` syncs first, so every request
// made before it has been answered.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(const X11Display& display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  bool failed();
  // The first error's code (BadWindow, BadMatch, ...: Xlib's numbers), 0 when none.
  int errorCode();

 private:
  const X11Display& display_;
  X11ErrorTrap* outer_;
  int code_ = 0;
  friend int recordX11Error(_XDisplay*, void*);
};

}  // namespace sentrava::platform
