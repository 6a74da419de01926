// ArvencoSentravaMonitor: each user runs it once. It keeps one main program running per
// brand that a page asks for on its endpoint, restarts it after crashes, stops it when no
// page needs it, and follows the machine's sleep and wake-up.

#include "common/Log.h"
#include "common/MoxConfig.h"
#include "monitor/MonitorEndpoint.h"
#include "monitor/MonitorNames.h"
#include "monitor/MonitorWindow.h"
#include "monitor/ServerManager.h"
#include "platform/PowerEvents.h"
#include "platform/SignalForwarder.h"

#include <csignal>
#include <cstdio>
#include <memory>

int main() {
  MoxConfig::setActiveBrand(monitornames::kMonitorBrand);
  MoxConfig::setProcessType(MoxConfig::PlayerManagerProcess);
  registerLogGroup(monitornames::kLogGroup);

  MonitorWindow& window = MonitorWindow::instance();
  if (window.isAnotherInstanceRunning()) {
    std::fputs("Sentrava monitor: another monitor of this user is running\n", stderr);
    return 1;
  }
  // Ctrl-C, a closed terminal and SIGTERM end the loop; the servers are stopped after it.
  sentrava::platform::SignalForwarder signals;
  signals.start({SIGINT, SIGTERM, SIGHUP}, [&window](int) { window.postQuit(); });

  auto manager = std::make_shared<ServerManager>();
  manager->start();
  auto endpoint = std::make_shared<MonitorEndpoint>(manager);
  if (endpoint->startFromConfiguration())
    std::printf("Sentrava monitor: listening on ws://127.0.0.1:%u\n", endpoint->listeningPort());
  else
    std::printf("Sentrava monitor: no endpoint (none of its ports could be opened)\n");
  std::fflush(stdout);
  manager->setEndpoint(endpoint);
  window.addListener(manager);

  // The system waits (up to its limit) for the servers to stop before it sleeps.
  std::unique_ptr<sentrava::platform::PowerEvents> power =
      sentrava::platform::makeLogindPowerEvents();
  if (!power->start([&window](bool suspending) { window.deliverPowerEvent(suspending, 4000); }))
    SV_LOG(HI, monitornames::kLog, "no power events on this system");

  window.runMessageLoop();

  power->stop();
  endpoint->stop();
  window.removeListener(manager);
  endpoint.reset();
  manager.reset();  // stops every server without notifying the pages
  signals.stop();
  std::printf("Sentrava monitor: stopped\n");
  return 0;
}
