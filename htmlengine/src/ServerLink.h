#pragma once
// The server link's channels, owned by the client while the link is open.

namespace htmlengine {

class ServerLink {};

}  // namespace htmlengine
