// ArvencoSentrava: hosts the server library. The monitor starts it with the brand and the
// two ports; it initialises the server, tells the monitor through the start-up event that
// the server is up, and runs the main thread's message loop until it is told to stop.

#include "CommandLine.h"
#include "ShutdownManager.h"

#include "apps/LaunchNames.h"
#include "common/Exceptions.h"
#include "common/Log.h"
#include "common/MoxConfig.h"
#include "common/NamedEvent.h"
#include "kestrix/KestrixServer.h"
#include "platform/SignalForwarder.h"
#include "platform/ThreadMessages.h"
#include "rpc/WebSocketIPCManager.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>

namespace {

// Made before main runs, on the thread that runs main.
ShutdownManager shutdownManager;

enum ConsoleEvent { kCtrlCEvent = 0, kCtrlBreakEvent = 1, kCtrlCloseEvent = 2 };

// Ctrl-C and a closed console stop the program at once; other events are not ours.
bool consoleCtrlHandler(ConsoleEvent event) {
  if (event != kCtrlCEvent && event != kCtrlCloseEvent) return false;
  shutdownManager.postQuit();
  return true;
}

// On the signal thread: the monitor's stop request joins the message queue; the console
// signals are console events.
void onSignal(int signal) {
  if (signal == SIGUSR1)
    sentrava::platform::postThreadMessage(shutdownManager.mainThread(), launchnames::kStopMessage);
  else
    consoleCtrlHandler(signal == SIGINT ? kCtrlCEvent : kCtrlCloseEvent);
}

void pumpMessages() {
  sentrava::platform::ThreadMessage message;
  while (sentrava::platform::getMessage(message))
    if (message.message == launchnames::kStopMessage) shutdownManager.onStopMessage();
}

int runServer(CommandLine& line) {
  try {
    registerLogGroup("varn");
    registerLogger("varn", "", "X", "");
    registerLogger("varn", "", "sf", "");

    std::shared_ptr<KestrixServer> server(new KestrixServer());
    server->init(line.port, line.securePort, line.brand, line.flag);

    auto upEvent = std::make_unique<NamedEvent>();
    upEvent->open(false, launchnames::kServerUpEventPrefix + line.brand);
    upEvent->signal();
    upEvent.reset();
    SV_LOG(HI, "X", "server of brand %s is up on port %d", line.brand.c_str(), line.port);

    pumpMessages();

    SV_LOG(HI, "X", "stopping the server");
    server->terminate();
    server.reset();
    return 0;
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    SV_LOG(ERR, "X", "start-up failed with status 0x%08x", error.getStatus().first.value());
    std::cout << "orbel::mox::util::MoxStatusExceptionWrapper" << std::endl;
  } catch (const FaldrinRPC::TransportStartException& error) {
    SV_LOG(ERR, "X", "cannot listen on port %d (result %d)", line.port, error.code());
    std::cout << "unknown error" << std::endl;
  } catch (...) {
    SV_LOG(ERR, "X", "start-up failed");
    std::cout << "unknown error" << std::endl;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  sentrava::platform::SignalForwarder signals;
  signals.start({SIGINT, SIGTERM, SIGHUP, SIGUSR1}, onSignal);

  CommandLine line = parseCommandLine(argc, argv);
  if (!line.complete()) {
    std::fputs(kMissingParametersText, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return -1;
  }
  MoxConfig::setActiveBrand(line.brand);

  int code = runServer(line);
  signals.stop();
  return code;
}
