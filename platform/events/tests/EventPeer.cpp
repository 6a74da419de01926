// A second process for the event tests.
//   platform_event_peer <folder> <name> wait <ms>   prints "ready", exits 0 when signalled, 1 on time-out
//   platform_event_peer <folder> <name> signal      exits 0 when the signal was given
#include "platform/SharedEvent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  sentrava::platform::SharedEvent event;
  if (event.open(argv[1], argv[2], true) != 0) return 3;
  if (std::strcmp(argv[3], "signal") == 0) return event.signal() ? 0 : 4;
  if (std::strcmp(argv[3], "wait") != 0 || argc < 5) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  switch (event.wait(static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)))) {
    case sentrava::platform::SharedEvent::WaitResult::Signalled: return 0;
    case sentrava::platform::SharedEvent::WaitResult::TimedOut: return 1;
    default: return 5;
  }
}
