#pragma once
// Names of the server library that the design leaves to us.

namespace kestrixnames {

// The brand that selects the light server mode (mode 0).
inline constexpr const char* kModeBrand = "ArvencoBasic";

// The player library's base name: the server loads "lib" + name + ".so" from its own folder.
inline constexpr const char* kPlayerLibrary = "Lumetta";

// Setting: how long (milliseconds) a seek waits for the player's completion event before it
// answers with a failure.
inline constexpr const char* kSeekTimeoutKey = "player.seek.timeout";
inline constexpr int kDefaultSeekTimeoutMs = 10000;

// The server library's log group and the loggers of its parts, in registration order
// ("" marks an empty instance).
inline constexpr const char* kLogGroup = "varn";
struct LoggerName {
  const char* name;
  const char* instance;
};
inline constexpr LoggerName kSubComponentLoggers[] = {
    {"le", ""},      {"ipc", ""},      {"player", ""},   {"player", "1"}, {"player", "2"},
    {"player", "3"}, {"player", "4"},  {"TSB", ""},      {"ipc", ""},     {"api", ""},
    {"session", ""}, {"download", ""}, {"catalog", ""},  {"gateway", ""}, {"upnp", ""},
    {"overlay", ""}, {"capture", ""},  {"PAL", ""},      {"proxy", ""},   {"power", ""},
    {"config", ""},  {"csm", ""},      {"Renderer", ""},
};

}  // namespace kestrixnames
