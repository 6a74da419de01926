// Compiled only by the test server_include_boundaries, which expects the compile to fail at
// the third include: a library that links the server library finds the server library's
// headers and the headers they need, never a src/ folder of another module.
#include "kestrix/PlayerManagerApi.h"
#include "server/api/ResultStatus.h"
#include "PlayerTables.h"  // kestrix/src: private to the server library

int main() { return playertables::playerState(1); }
