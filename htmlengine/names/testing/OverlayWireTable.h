#pragma once
// The bodies of every call between the server and the HTML engine, written out byte for byte:
// the method key as text, then the arguments (4-byte little-endian numbers, 1-byte bools,
// texts as a 4-byte length and their bytes). The engine's tests and the server's tests both
// check their ends against this one table over real channels.

#include <optional>
#include <string>
#include <vector>

namespace overlaywire {

inline std::string le32(uint32_t v) {
  return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                     char((v >> 24) & 0xFF)};
}
inline std::string text(const std::string& s) { return le32(static_cast<uint32_t>(s.size())) + s; }
// The body as the channel carries it: the key as a text, then the arguments.
inline std::string body(const std::string& key, const std::string& arguments) {
  return text(key) + arguments;
}

struct Call {
  std::string method;
  std::string key;
  std::string arguments;             // the bytes after the key
  std::string decoded;               // the call as the receiving end's target sees it
  std::optional<std::string> value;  // the answer's value bytes; none: no "_Ret" message
};

inline const std::string kPageMessage = R"({"jsonrpc":"2.0","method":"Init","id":1})";

// ServerToHtmlOverlayInterface, in its order. The values are those the answering end gives.
inline std::vector<Call> serverCalls() {
  const std::string k = "HtmlOvl::ServerToHtmlOverlayInterface::";
  return {
      {"getHwnd", "unsigned int#" + k + "getHwnd", "", "getHwnd", le32(0x00A0B0C1)},
      {"setUrl", "bool#" + k + "setUrl", text("http://127.0.0.1:8/page"),
       "setUrl http://127.0.0.1:8/page", std::string("\x01", 1)},
      {"showWindow", "bool#" + k + "showWindow", "", "showWindow", std::string("\x01", 1)},
      {"hideWindow", "bool#" + k + "hideWindow", "", "hideWindow", std::string("\x00", 1)},
      {"setWindowRect", "bool#" + k + "setWindowRect",
       le32(10) + le32(20) + le32(110) + le32(220) + le32(0xFFFFFFFF) + le32(0x10),
       "setWindowRect 10 20 110 220 -1 16", std::string("\x01", 1)},
      {"callScript", "bool#" + k + "callScript", text(R"({"a":1})"), R"(callScript {"a":1})",
       std::string("\x01", 1)},
      {"setFocus", "bool#" + k + "setFocus", "", "setFocus", std::string("\x01", 1)},
      {"setBrowserHwnd", "void#" + k + "setBrowserHwnd", le32(0x1234), "setBrowserHwnd 4660",
       std::nullopt},
      {"setAttachedMode", "void#" + k + "setAttachedMode", std::string("\x01", 1) + le32(0x5678),
       "setAttachedMode 1 22136", std::nullopt},
      // The engine closes its link inside the call: no answer (the server sends it one-way).
      {"shutdown", "bool#" + k + "shutdown", "", "shutdown", std::nullopt},
  };
}

// HtmlOverlayToServerInterface.
inline std::vector<Call> engineCalls() {
  const std::string k = "void#HtmlOvl::HtmlOverlayToServerInterface::";
  return {
      {"sendMessageCallback", k + "sendMessageCallback", text(kPageMessage),
       "sendMessageCallback " + kPageMessage, std::nullopt},
      // Ctrl+Shift+A; then Alt+F4 as a system key (the int 1 read as true).
      {"onKeyDownEvent", k + "onKeyDownEvent", le32(65) + le32(0) + std::string("\x01\x01\x00", 3),
       "onKeyDownEvent 65 0 1 1 0", std::nullopt},
      {"onKeyDownEvent", k + "onKeyDownEvent", le32(115) + le32(1) + std::string("\x00\x00\x01", 3),
       "onKeyDownEvent 115 1 0 0 1", std::nullopt},
  };
}

}  // namespace overlaywire
