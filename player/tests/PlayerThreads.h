#pragma once
// The player's threads in this process, counted by name (they all begin "plr-"): for the
// tests of the player object and of the library from outside alike.

namespace playertest {

// The number of this process's threads whose name begins "plr-"; -1 when /proc cannot be read.
int playerThreadCount();

}  // namespace playertest
