#pragma once
// The page's messages to a renderer instance and the instance's answers, as texts: commands
// and their tokens, the player id, and the "error;" and "frameSizeChanged;" forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace renderer {

// Splits at every ";": an empty text gives no token, two separators in a row an empty token
// between them, and a separator at the very end no token after it.
std::vector<std::string> splitTokens(std::string_view text);

// A player id as strtol reads it (leading white space and a sign taken, reading stops at the
// first character that is not a digit); none when no digit was read, the value is outside 32
// bits or it is negative.
std::optional<int32_t> parsePlayerId(const std::string& token);

enum class PageCommand {
  none,         // an empty message: no answer
  connect,      // "connectToPlayer" with exactly two tokens
  disconnect,   // "disconnectFromPlayer"
  play,         // "play"
  heartbeat,    // "heartbeat"
  stop,         // "stop"
  unrecognized  // anything else: error 5 with the first token
};

struct PageMessage {
  PageCommand command = PageCommand::none;
  std::vector<std::string> tokens;
};

// The command of a message (compared exactly, case-sensitively); tokens after those the
// command takes are ignored.
PageMessage readPageMessage(std::string_view text);

// "error;0x" + the code in at least two lower-case hexadecimal digits + ";" + the text.
std::string errorMessage(int32_t code, const std::string& text);
// "frameSizeChanged;" width ";" height.
std::string frameSizeMessage(int32_t width, int32_t height);

// The answers' texts.
namespace pagetext {
inline constexpr const char* kConnected = "connected";
inline constexpr const char* kNoGl = "Unable to initialize GL PPAPI";
inline constexpr const char* kNoContext = "Could not create rendering context";
inline constexpr const char* kConnectNotInitialized =
    "Error in connectToPlayer call - plugin not initialized";
inline constexpr const char* kDisconnectNotInitialized =
    "Error in disconnectFromPlayer call - plugin not initialized";
inline constexpr const char* kInitGlNotInitialized =
    "Error in InitGL call - plugin not initialized";
inline constexpr const char* kNoHeartbeatThread = "failed to start heartbeat thread";
inline constexpr const char* kInvalidPlayerId =
    "Error in connectToPlayer call - invalid playerId: ";
inline constexpr const char* kUnrecognized = "Unrecognized API call: ";
inline constexpr const char* kConnectFailed = "connectToPlayer failed";
inline constexpr const char* kSetupFailed = "Error in InitGL call - setupGL failed";
}  // namespace pagetext

}  // namespace renderer
