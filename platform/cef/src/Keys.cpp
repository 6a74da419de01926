#include "Keys.h"

namespace cef::detail {

KeyNames keyNames(int vk, bool shift, bool keypad) {
  if (vk >= 'A' && vk <= 'Z') {
    char letter = static_cast<char>(shift ? vk : vk - 'A' + 'a');
    return {std::string(1, letter), std::string("Key") + static_cast<char>(vk)};
  }
  if (vk >= '0' && vk <= '9') return {std::string(1, static_cast<char>(vk)), std::string("Digit") + static_cast<char>(vk)};
  if (vk >= 0x60 && vk <= 0x69) {
    char digit = static_cast<char>('0' + vk - 0x60);
    return {std::string(1, digit), std::string("Numpad") + digit};
  }
  if (vk >= 0x70 && vk <= 0x7B) {
    std::string name = "F" + std::to_string(vk - 0x6F);
    return {name, name};
  }
  switch (vk) {
    case 0x08: return {"Backspace", "Backspace"};
    case 0x09: return {"Tab", "Tab"};
    case 0x0D: return {"Enter", keypad ? "NumpadEnter" : "Enter"};
    case 0x10: return {"Shift", "ShiftLeft"};
    case 0x11: return {"Control", "ControlLeft"};
    case 0x12: return {"Alt", "AltLeft"};
    case 0x1B: return {"Escape", "Escape"};
    case 0x20: return {" ", "Space"};
    case 0x21: return {"PageUp", "PageUp"};
    case 0x22: return {"PageDown", "PageDown"};
    case 0x23: return {"End", "End"};
    case 0x24: return {"Home", "Home"};
    case 0x25: return {"ArrowLeft", "ArrowLeft"};
    case 0x26: return {"ArrowUp", "ArrowUp"};
    case 0x27: return {"ArrowRight", "ArrowRight"};
    case 0x28: return {"ArrowDown", "ArrowDown"};
    case 0x2D: return {"Insert", "Insert"};
    case 0x2E: return {"Delete", "Delete"};
    case 0x6A: return {"*", "NumpadMultiply"};
    case 0x6B: return {"+", "NumpadAdd"};
    case 0x6D: return {"-", "NumpadSubtract"};
    case 0x6E: return {".", "NumpadDecimal"};
    case 0x6F: return {"/", "NumpadDivide"};
    default: return {};
  }
}

}  // namespace cef::detail
