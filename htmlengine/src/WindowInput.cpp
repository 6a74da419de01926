#include "htmlengine/WindowInput.h"

#include <cstdlib>

namespace htmlengine {

namespace wm = sentrava::platform::wm;
namespace vk = sentrava::platform::vk;
namespace mk = sentrava::platform::mk;

bool cancelsPreviousClick(const InputState& state, int x, int y, uint32_t time,
                          const DoubleClickSettings& settings) {
  return std::abs(state.lastClickX - x) > settings.width / 2 ||
         std::abs(state.lastClickY - y) > settings.height / 2 ||
         static_cast<double>(time) - state.lastClickTime > static_cast<double>(settings.timeMs);
}

void forgetClickOnMove(InputState& state, bool cancel) {
  if (!cancel) return;
  state.lastClickCount = 0;
  state.lastClickX = 0;
  state.lastClickY = 0;
  state.lastClickTime = 0;
}

int countClick(InputState& state, cef::MouseButtonType button, int x, int y, uint32_t time,
               bool cancel) {
  if (!cancel && button == state.lastClickButton) {
    ++state.lastClickCount;
  } else {
    state.lastClickX = x;
    state.lastClickY = y;
    state.lastClickCount = 1;
  }
  state.lastClickButton = button;
  state.lastClickTime = time;
  return state.lastClickCount;
}

uint32_t mouseModifiers(uint64_t wParam, const sentrava::platform::KeyboardState& keyboard) {
  uint32_t flags = 0;
  if (wParam & mk::kControl) flags |= cef::EVENTFLAG_CONTROL_DOWN;
  if (wParam & mk::kShift) flags |= cef::EVENTFLAG_SHIFT_DOWN;
  if (keyboard.alt) flags |= cef::EVENTFLAG_ALT_DOWN;
  if (wParam & mk::kLButton) flags |= cef::EVENTFLAG_LEFT_MOUSE_BUTTON;
  if (wParam & mk::kMButton) flags |= cef::EVENTFLAG_MIDDLE_MOUSE_BUTTON;
  if (wParam & mk::kRButton) flags |= cef::EVENTFLAG_RIGHT_MOUSE_BUTTON;
  if (keyboard.numLock) flags |= cef::EVENTFLAG_NUM_LOCK_ON;
  if (keyboard.capsLock) flags |= cef::EVENTFLAG_CAPS_LOCK_ON;
  return flags;
}

uint32_t keyboardModifiers(uint32_t key, int64_t lParam,
                           const sentrava::platform::KeyboardState& keyboard) {
  uint32_t flags = 0;
  if (keyboard.shift) flags |= cef::EVENTFLAG_SHIFT_DOWN;
  if (keyboard.control) flags |= cef::EVENTFLAG_CONTROL_DOWN;
  if (keyboard.alt) flags |= cef::EVENTFLAG_ALT_DOWN;
  if (keyboard.numLock) flags |= cef::EVENTFLAG_NUM_LOCK_ON;
  if (keyboard.capsLock) flags |= cef::EVENTFLAG_CAPS_LOCK_ON;
  bool extended = lParam & sentrava::platform::kExtendedKeyBit;
  switch (key) {
    case vk::kReturn:
      if (extended) flags |= cef::EVENTFLAG_IS_KEY_PAD;
      break;
    case vk::kPrior: case vk::kNext: case vk::kEnd: case vk::kHome: case vk::kLeft:
    case vk::kUp: case vk::kRight: case vk::kDown: case vk::kInsert: case vk::kDelete:
      if (!extended) flags |= cef::EVENTFLAG_IS_KEY_PAD;
      break;
    case vk::kClear: case vk::kMultiply: case vk::kAdd: case vk::kSubtract: case vk::kDecimal:
    case vk::kDivide: case vk::kNumLock:
      flags |= cef::EVENTFLAG_IS_KEY_PAD;
      break;
    case vk::kShift:
      if (keyboard.leftShift) flags |= cef::EVENTFLAG_IS_LEFT;
      else if (keyboard.rightShift) flags |= cef::EVENTFLAG_IS_RIGHT;
      break;
    case vk::kControl:
      if (keyboard.leftControl) flags |= cef::EVENTFLAG_IS_LEFT;
      else if (keyboard.rightControl) flags |= cef::EVENTFLAG_IS_RIGHT;
      break;
    case vk::kMenu:
      if (keyboard.leftAlt) flags |= cef::EVENTFLAG_IS_LEFT;
      else if (keyboard.rightAlt) flags |= cef::EVENTFLAG_IS_RIGHT;
      break;
    case vk::kLWin:
      flags |= cef::EVENTFLAG_IS_LEFT;
      break;
    case vk::kRWin:
      flags |= cef::EVENTFLAG_IS_RIGHT;
      break;
    default:
      if (key >= vk::kNumpad0 && key <= vk::kNumpad9) flags |= cef::EVENTFLAG_IS_KEY_PAD;
      break;
  }
  return flags;
}

bool isKeyMessage(uint32_t message) {
  switch (message) {
    case wm::kKeyDown: case wm::kKeyUp: case wm::kChar:
    case wm::kSysKeyDown: case wm::kSysKeyUp: case wm::kSysChar:
      return true;
    default:
      return false;
  }
}

cef::CefKeyEvent keyEventOf(const sentrava::platform::WindowEvent& event,
                            const sentrava::platform::KeyboardState& keyboard) {
  cef::CefKeyEvent key;
  switch (event.message) {
    case wm::kKeyDown: case wm::kSysKeyDown: key.type = cef::KEYEVENT_RAWKEYDOWN; break;
    case wm::kKeyUp: case wm::kSysKeyUp: key.type = cef::KEYEVENT_KEYUP; break;
    default: key.type = cef::KEYEVENT_CHAR; break;
  }
  key.windows_key_code = static_cast<int>(event.wParam);
  key.native_key_code = event.lParam;
  key.is_system_key = event.message == wm::kSysKeyDown || event.message == wm::kSysKeyUp ||
                      event.message == wm::kSysChar;
  // The character fields stay 0 as the window procedure sets them; the layer takes the
  // character of a character message from its key code.
  if (key.type == cef::KEYEVENT_CHAR) key.character = static_cast<char16_t>(event.wParam);
  key.modifiers = keyboardModifiers(static_cast<uint32_t>(event.wParam), event.lParam, keyboard);
  return key;
}

}  // namespace htmlengine
