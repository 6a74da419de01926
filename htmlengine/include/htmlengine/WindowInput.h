#pragma once
// The host window's input rules as pure functions over window events: the click sequence
// (double and triple clicks), the modifier flags of mouse and key events, and the key events
// the browser receives.

#include "platform/WindowEvents.h"
#include "platform/cef/CefTypes.h"

namespace htmlengine {

// The double-click rectangle and time (settings; the system's defaults).
struct DoubleClickSettings {
  unsigned timeMs = 500;
  int width = 4;
  int height = 4;
};

// The input state of the host window (one per window; the engine has one).
struct InputState {
  bool mouseTracking = false;
  int lastClickX = 0, lastClickY = 0;
  int lastClickButton = 0;
  int lastClickCount = 0;
  double lastClickTime = 0;
  bool lastMouseDownOnView = false;
};

// Whether the event at (x, y) (logical units) and `time` ends the current click sequence.
bool cancelsPreviousClick(const InputState& state, int x, int y, uint32_t time,
                          const DoubleClickSettings& settings);
// A mouse move or leave that ends the sequence forgets it.
void forgetClickOnMove(InputState& state, bool cancel);
// A button-down: the click count it sends (1, 2, 3, ...), the state advanced.
int countClick(InputState& state, cef::MouseButtonType button, int x, int y, uint32_t time,
               bool cancel);

uint32_t mouseModifiers(uint64_t wParam, const sentrava::platform::KeyboardState& keyboard);
uint32_t keyboardModifiers(uint32_t key, int64_t lParam,
                           const sentrava::platform::KeyboardState& keyboard);
// The key event of a key or character message.
cef::CefKeyEvent keyEventOf(const sentrava::platform::WindowEvent& event,
                            const sentrava::platform::KeyboardState& keyboard);
bool isKeyMessage(uint32_t message);

}  // namespace htmlengine
