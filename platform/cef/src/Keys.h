#pragma once
// The DOM names of a key for its virtual-key code: what the DevTools protocol's key events
// carry beside the code.

#include <cstdint>
#include <string>

namespace cef::detail {

struct KeyNames {
  std::string key;   // "a", "A", "Enter", "ArrowLeft", ...; empty when unknown
  std::string code;  // "KeyA", "NumpadEnter", ...
};

KeyNames keyNames(int windowsKeyCode, bool shift, bool keypad);

}  // namespace cef::detail
