// The page's messages: any text splits into tokens that join back into it (less one final
// separator), a player id is taken exactly when strtoll reads a value of 0 to 2^31 - 1 from
// the token's start, and the command follows the first token and the token count.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PageMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const renderer::PageMessage message = renderer::readPageMessage(text);
  std::string joined;
  for (size_t i = 0; i < message.tokens.size(); ++i) joined += (i ? ";" : "") + message.tokens[i];
  const std::string expected =
      !text.empty() && text.back() == ';' ? text.substr(0, text.size() - 1) : text;
  if (joined != expected) std::abort();
  if (message.tokens.empty() != (message.command == renderer::PageCommand::none)) std::abort();
  if (message.command == renderer::PageCommand::connect &&
      (message.tokens.size() != 2 || message.tokens[0] != "connectToPlayer"))
    std::abort();
  for (const std::string& token : message.tokens) {
    const std::optional<int32_t> id = renderer::parsePlayerId(token);
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(token.c_str(), &end, 10);
    const bool valid = end != token.c_str() && errno != ERANGE && value >= 0 && value <= INT32_MAX;
    if (valid != id.has_value() || (id && *id != value)) std::abort();
  }
  return 0;
}
