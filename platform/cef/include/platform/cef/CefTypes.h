#pragma once
// The browser layer's value types, shaped as the embedding framework's: shared references,
// rectangles, the input events, the paint and key types and the flag words.
//
// The layer runs Chromium headless under the engine and drives it through its DevTools
// protocol on a pipe (see CefApp.h); these are the values the engine and the layer exchange.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cef {

// Objects of the layer are shared: a reference keeps its object alive.
template <class T>
using CefRefPtr = std::shared_ptr<T>;

using CefString = std::string;  // UTF-8

struct CefRect {
  int x = 0, y = 0, width = 0, height = 0;
  CefRect() = default;
  CefRect(int x_, int y_, int w, int h) : x(x_), y(y_), width(w), height(h) {}
  bool isEmpty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const CefRect&, const CefRect&) = default;
};
using RectList = std::vector<CefRect>;

struct CefPoint {
  int x = 0, y = 0;
};

struct CefScreenInfo {
  float device_scale_factor = 1.0f;
  int depth = 0;
  CefRect rect, available_rect;
};

enum PaintElementType { PET_VIEW = 0, PET_POPUP = 1 };

enum MouseButtonType { MBT_LEFT = 0, MBT_MIDDLE = 1, MBT_RIGHT = 2 };

enum KeyEventType { KEYEVENT_RAWKEYDOWN = 0, KEYEVENT_KEYDOWN, KEYEVENT_KEYUP, KEYEVENT_CHAR };

// Event flags.
enum EventFlags : uint32_t {
  EVENTFLAG_NONE = 0,
  EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
  EVENTFLAG_SHIFT_DOWN = 1 << 1,
  EVENTFLAG_CONTROL_DOWN = 1 << 2,
  EVENTFLAG_ALT_DOWN = 1 << 3,
  EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
  EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
  EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
  EVENTFLAG_COMMAND_DOWN = 1 << 7,
  EVENTFLAG_NUM_LOCK_ON = 1 << 8,
  EVENTFLAG_IS_KEY_PAD = 1 << 9,
  EVENTFLAG_IS_LEFT = 1 << 10,
  EVENTFLAG_IS_RIGHT = 1 << 11,
};

struct CefMouseEvent {
  int x = 0, y = 0;  // logical units of the view
  uint32_t modifiers = 0;
};

struct CefKeyEvent {
  KeyEventType type = KEYEVENT_RAWKEYDOWN;
  uint32_t modifiers = 0;
  int windows_key_code = 0;
  int64_t native_key_code = 0;
  int is_system_key = 0;
  char16_t character = 0;
  char16_t unmodified_character = 0;
  bool focus_on_editable_field = false;
};

enum TerminationStatus {
  TS_ABNORMAL_TERMINATION = 0,
  TS_PROCESS_WAS_KILLED,
  TS_PROCESS_CRASHED,
  TS_PROCESS_OOM,
};

enum CefProcessId { PID_BROWSER = 0, PID_RENDERER = 1 };

enum CefThreadId { TID_UI = 0 };

enum cef_log_severity_t {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE = 1,
  LOGSEVERITY_INFO = 2,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  LOGSEVERITY_FATAL = 5,
  LOGSEVERITY_DISABLE = 99,
};

// Context menu type flags and the separator.
enum ContextMenuTypeFlags : uint32_t {
  CM_TYPEFLAG_NONE = 0,
  CM_TYPEFLAG_PAGE = 1 << 0,
  CM_TYPEFLAG_FRAME = 1 << 1,
  CM_TYPEFLAG_LINK = 1 << 2,
  CM_TYPEFLAG_MEDIA = 1 << 3,
  CM_TYPEFLAG_SELECTION = 1 << 4,
  CM_TYPEFLAG_EDITABLE = 1 << 5,
};

// The settings of the layer (`cef_initialize`): every field the engine does not set keeps
// its default.
struct CefSettings {
  bool multi_threaded_message_loop = false;
  bool windowless_rendering_enabled = false;
  std::string cache_path;  // Chromium's profile folder (--user-data-dir)
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
  // The browser program; empty takes /usr/bin/chromium.
  std::string browser_program;
};

// How a browser is shown: the engine's browsers are windowless, painted into `parent_window`.
struct CefWindowInfo {
  uint32_t parent_window = 0;
  bool windowless_rendering_enabled = false;
  bool transparent_painting_enabled = false;
  uint32_t style = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::string window_name;
};

struct CefBrowserSettings {};

}  // namespace cef
