#pragma once
// The well-known folders of the user and of the running program.

#include <string>

namespace sentrava::platform {

// The user's local application data folder: $XDG_DATA_HOME/sentrava/Local, with
// XDG_DATA_HOME defaulting to ~/.local/share. Empty when no home folder is known.
// The folder is not created.
std::string localAppDataFolder();

// The user's videos folder: $XDG_VIDEOS_DIR, else ~/Videos. Empty when no home is known.
std::string videosFolder();

// The folder of the running executable, without a final separator. Empty when unknown.
std::string programFolder();

// Tests run from the build tree; they point the program folder somewhere of their own
// before the first query of the storage layer. An empty text restores the real folder.
void overrideProgramFolder(const std::string& folder);

// The home folder: $HOME, else the password database entry of the effective user.
std::string homeFolder();

}  // namespace sentrava::platform
