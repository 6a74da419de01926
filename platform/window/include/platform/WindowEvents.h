#pragma once
// The events of our own windows, in the form the system's window procedures know: a message
// number, two parameters packed the same way, the message time and its extra information.
// The numbers are those of the system's window messages, so that code written as window
// procedures (the HTML engine's input tables) stays a set of pure functions over them. The X11
// side translates its events into these; tests inject them directly.

#include <cstdint>

namespace sentrava::platform {

struct WindowEvent {
  uint32_t message = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  uint32_t time = 0;       // milliseconds, the clock of the window system
  uint64_t extraInfo = 0;  // 0x123456 marks the engine's own synthetic click
};

// Message numbers.
namespace wm {
inline constexpr uint32_t kCreate = 0x0001;
inline constexpr uint32_t kDestroy = 0x0002;
inline constexpr uint32_t kMove = 0x0003;
inline constexpr uint32_t kSize = 0x0005;
inline constexpr uint32_t kSetFocus = 0x0007;
inline constexpr uint32_t kKillFocus = 0x0008;
inline constexpr uint32_t kPaint = 0x000F;
inline constexpr uint32_t kClose = 0x0010;
inline constexpr uint32_t kEraseBackground = 0x0014;
inline constexpr uint32_t kCancelMode = 0x001F;
inline constexpr uint32_t kStyleChanging = 0x007C;
inline constexpr uint32_t kStyleChanged = 0x007D;
inline constexpr uint32_t kDisplayChange = 0x007E;  // X11: a RandR screen change
inline constexpr uint32_t kMoving = 0x0216;
inline constexpr uint32_t kCaptureChanged = 0x0215;
inline constexpr uint32_t kKeyDown = 0x0100;
inline constexpr uint32_t kKeyUp = 0x0101;
inline constexpr uint32_t kChar = 0x0102;
inline constexpr uint32_t kSysKeyDown = 0x0104;
inline constexpr uint32_t kSysKeyUp = 0x0105;
inline constexpr uint32_t kSysChar = 0x0106;
inline constexpr uint32_t kMouseMove = 0x0200;
inline constexpr uint32_t kLButtonDown = 0x0201;
inline constexpr uint32_t kLButtonUp = 0x0202;
inline constexpr uint32_t kRButtonDown = 0x0204;
inline constexpr uint32_t kRButtonUp = 0x0205;
inline constexpr uint32_t kRButtonDoubleClick = 0x0206;
inline constexpr uint32_t kMButtonDown = 0x0207;
inline constexpr uint32_t kMButtonUp = 0x0208;
inline constexpr uint32_t kMouseWheel = 0x020A;
inline constexpr uint32_t kMouseLeave = 0x02A3;
inline constexpr uint32_t kHotKey = 0x0312;
}  // namespace wm

// Mouse-key flags of a mouse message's wParam.
namespace mk {
inline constexpr uint64_t kLButton = 0x0001;
inline constexpr uint64_t kRButton = 0x0002;
inline constexpr uint64_t kShift = 0x0004;
inline constexpr uint64_t kControl = 0x0008;
inline constexpr uint64_t kMButton = 0x0010;
}  // namespace mk

// The wParam of kSize.
inline constexpr uint64_t kSizeRestored = 0;
inline constexpr uint64_t kSizeMinimized = 1;

// The extra information of the engine's synthetic click.
inline constexpr uint64_t kSyntheticClickMark = 0x123456;

// Virtual-key codes (the numbers of the system's key codes).
namespace vk {
inline constexpr uint32_t kBack = 0x08;
inline constexpr uint32_t kTab = 0x09;
inline constexpr uint32_t kClear = 0x0C;
inline constexpr uint32_t kReturn = 0x0D;
inline constexpr uint32_t kShift = 0x10;
inline constexpr uint32_t kControl = 0x11;
inline constexpr uint32_t kMenu = 0x12;
inline constexpr uint32_t kPause = 0x13;
inline constexpr uint32_t kCapital = 0x14;
inline constexpr uint32_t kEscape = 0x1B;
inline constexpr uint32_t kSpace = 0x20;
inline constexpr uint32_t kPrior = 0x21;
inline constexpr uint32_t kNext = 0x22;
inline constexpr uint32_t kEnd = 0x23;
inline constexpr uint32_t kHome = 0x24;
inline constexpr uint32_t kLeft = 0x25;
inline constexpr uint32_t kUp = 0x26;
inline constexpr uint32_t kRight = 0x27;
inline constexpr uint32_t kDown = 0x28;
inline constexpr uint32_t kInsert = 0x2D;
inline constexpr uint32_t kDelete = 0x2E;
inline constexpr uint32_t kLWin = 0x5B;
inline constexpr uint32_t kRWin = 0x5C;
inline constexpr uint32_t kNumpad0 = 0x60;
inline constexpr uint32_t kNumpad9 = 0x69;
inline constexpr uint32_t kMultiply = 0x6A;
inline constexpr uint32_t kAdd = 0x6B;
inline constexpr uint32_t kSeparator = 0x6C;
inline constexpr uint32_t kSubtract = 0x6D;
inline constexpr uint32_t kDecimal = 0x6E;
inline constexpr uint32_t kDivide = 0x6F;
inline constexpr uint32_t kF1 = 0x70;
inline constexpr uint32_t kF12 = 0x7B;
inline constexpr uint32_t kNumLock = 0x90;
inline constexpr uint32_t kLShift = 0xA0;
inline constexpr uint32_t kRShift = 0xA1;
inline constexpr uint32_t kLControl = 0xA2;
inline constexpr uint32_t kRControl = 0xA3;
inline constexpr uint32_t kLMenu = 0xA4;
inline constexpr uint32_t kRMenu = 0xA5;
}  // namespace vk

// The lParam of a key message: repeat count 1, the scan code, bit 24 for an extended key.
inline constexpr int64_t kExtendedKeyBit = int64_t{1} << 24;

// A point packed as the mouse messages pack it: x in the low 16 bits, y in the next 16, each
// a signed 16-bit number.
inline int64_t packPoint(int x, int y) {
  return static_cast<int64_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                              static_cast<uint16_t>(x));
}
inline int pointX(int64_t lParam) { return static_cast<int16_t>(lParam & 0xFFFF); }
inline int pointY(int64_t lParam) { return static_cast<int16_t>((lParam >> 16) & 0xFFFF); }
// The wheel's wParam: its signed delta in the high word of the low 32 bits, key flags below.
inline uint64_t packWheel(int delta, uint64_t keys) {
  return (static_cast<uint64_t>(static_cast<uint16_t>(delta)) << 16) | (keys & 0xFFFF);
}
inline int wheelDelta(uint64_t wParam) { return static_cast<int16_t>((wParam >> 16) & 0xFFFF); }

// The state of the keyboard as the window's events left it (GetKeyState's questions).
struct KeyboardState {
  bool shift = false, control = false, alt = false;
  bool leftShift = false, rightShift = false;
  bool leftControl = false, rightControl = false;
  bool leftAlt = false, rightAlt = false;
  bool numLock = false, capsLock = false;
};

}  // namespace sentrava::platform
