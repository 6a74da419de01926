// The other process of the ipc tests.
//   ipc_peer echo <channel> [period]   reads "say" calls on <channel>, answers "heard" on
//                              <channel>_Back; sets no disconnect callback; ends on "quit";
//                              [period]: the watchdog period of both its ends, in ms
//   ipc_peer answer <channel>  answers blocking calls (isEven, add, slow) on <channel>; ends on
//                              "quit"; slow answers once the test signals the named event
//                              <channel>_release (60 s at most)
//   ipc_peer event-wait <name> <ms>   prints "ready"; exits 0 when the named event came, 1 if not
// Prints "connected" once its channels are connected; echo prints "waiting" before, once both
// its connects wait for this process. Exit codes above 1 are failures.
#include "IpcTestSupport.h"

#include "common/NamedEvent.h"
#include "ipc/IPCBlocked.h"
#include "ipc/IPCReceiver.h"
#include "ipc/IPCSender.h"
#include "WaitUntil.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

int echo(const std::string& channel, unsigned watchdogPeriodMs) {
  std::atomic<bool> quit{false};
  ipc::IPCSender back(channel + "_Back", nullptr, 4096, 4);
  ipc::IPCReceiver in(channel, nullptr);
  if (watchdogPeriodMs) {
    back.queue().setWatchdogPeriod(watchdogPeriodMs);
    in.queue().setWatchdogPeriod(watchdogPeriodMs);
  }
  in.registerHandler<const std::string&, int32_t, bool, std::array<int32_t, 6>>(
      ipctest::sayKey(),
      [&](const std::string& text, int32_t n, bool flag, std::array<int32_t, 6> six) {
        int32_t sum = 0;
        for (int32_t v : six) sum += v;
        back.send(ipctest::heardKey(), text, n + 1, !flag, sum);
      },
      nullptr);
  // Quit ends the receiving, which also ends when the test's end goes.
  in.registerHandler<>(ipctest::quitKey(), std::function<void()>([&] {
                         quit = true;
                         in.stop();
                       }),
                       nullptr);
  std::thread backConnect([&] { back.connect(20000); });
  std::atomic<uint32_t> result{99};
  std::thread inConnect([&] { result = in.connect(20000); });
  if (testclock::waitUntil(
          [&] { return back.queue().connectsBegun() > 0 && in.queue().connectsBegun() > 0; }))
    say("waiting");
  backConnect.join();
  inConnect.join();
  if (result != 0 || !back.queue().isConnected()) return 3;
  say("connected");
  in.waitUntilStopped();
  return quit ? 0 : 4;
}

int answer(const std::string& channel) {
  std::promise<void> quit;
  NamedEvent release;
  if (!release.open(true, channel + ipctest::kReleaseSuffix)) return 3;
  ipc::IPCBlockedReceiver link(channel, nullptr);
  link.registerHandler<bool, int32_t>(
      ipctest::isEvenKey(),
      [](int, bool& even, std::tuple<int32_t>& a) { even = std::get<0>(a) % 2 == 0; }, nullptr);
  link.registerHandler<uint32_t, uint32_t, uint32_t>(
      ipctest::addKey(),
      [](int, uint32_t& sum, std::tuple<uint32_t, uint32_t>& a) {
        sum = std::get<0>(a) + std::get<1>(a);
      },
      nullptr);
  link.registerHandler<uint32_t, uint32_t>(
      ipctest::slowKey(),
      [&release](int, uint32_t& back, std::tuple<uint32_t>& a) {
        release.wait(60000);
        back = std::get<0>(a);
      },
      nullptr);
  std::atomic<bool> quitting{false};
  link.receiver().registerHandler<>(ipctest::quitKey(), std::function<void()>([&] {
                                      if (!quitting.exchange(true)) quit.set_value();
                                    }),
                                    nullptr);
  link.connect();
  if (!link.awaitConnected(20s)) return 3;
  say("connected");
  quit.get_future().wait();
  return 0;
}

int eventWait(const std::string& name, unsigned ms) {
  NamedEvent event;
  if (!event.open(true, name)) return 3;
  say("ready");
  return event.wait(ms) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ipctest::prepareProcess();
  if (argc >= 3 && std::strcmp(argv[1], "echo") == 0)
    return echo(argv[2], argc >= 4 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 0);
  if (argc >= 3 && std::strcmp(argv[1], "answer") == 0) return answer(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "event-wait") == 0)
    return eventWait(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
  return 2;
}
