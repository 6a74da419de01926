#include "PageMessages.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace renderer {

std::vector<std::string> splitTokens(std::string_view text) {
  std::vector<std::string> tokens;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find(';', start);
    if (end == std::string_view::npos) {
      tokens.emplace_back(text.substr(start));
      break;
    }
    tokens.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

std::optional<int32_t> parsePlayerId(const std::string& token) {
  const char* begin = token.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE || value > INT32_MAX || value < INT32_MIN || value < 0)
    return std::nullopt;
  return static_cast<int32_t>(value);
}

PageMessage readPageMessage(std::string_view text) {
  PageMessage message;
  message.tokens = splitTokens(text);
  if (message.tokens.empty()) return message;
  const std::string& first = message.tokens[0];
  if (first == "connectToPlayer" && message.tokens.size() == 2)
    message.command = PageCommand::connect;
  else if (first == "disconnectFromPlayer")
    message.command = PageCommand::disconnect;
  else if (first == "play")
    message.command = PageCommand::play;
  else if (first == "heartbeat")
    message.command = PageCommand::heartbeat;
  else if (first == "stop")
    message.command = PageCommand::stop;
  else
    message.command = PageCommand::unrecognized;
  return message;
}

std::string errorMessage(int32_t code, const std::string& text) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%02x", static_cast<unsigned>(code));
  return std::string("error;") + number + ";" + text;
}

std::string frameSizeMessage(int32_t width, int32_t height) {
  return "frameSizeChanged;" + std::to_string(width) + ";" + std::to_string(height);
}

}  // namespace renderer
