// The idle cost of the overlay controller's own threads on an X screen of its own: its 20 ms
// timer (a repaint every 101st tick when nothing changes), its window thread and, detached,
// the 10 ms watcher over the stacking order. Counted is the CPU time of this process and of
// the X server (the watcher's queries cost the server too) over a few seconds in which nothing
// changes, as a share of one core (aim: below 1 %).
//
// The reference is the floor of that design: the same timers (20 ms, and 10 ms for the
// detached case) with callbacks that do nothing, on the same screen. Each round measures the
// controller attached, the bare 20 ms timer, the controller detached and the two bare timers,
// in that order; before the figures count, every round checks that the controller painted
// only as an idle overlay does and that the bare timers ticked at their periods. Prints the
// medians and the ratios (ours / bare timers).
//
//   overlay_idle [seconds per measurement] [rounds]

#include "server/overlay/OverlayController.h"

#include "Median.h"
#include "VirtualScreen.h"
#include "common/MultimediaTimer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ro = renderer;
namespace sp = sentrava::platform;

namespace {

double ownCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// User and system time of another process from /proc/<pid>/stat (fields 14 and 15).
double processCpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct NoOwner : ro::OverlayOwner {
  void onLayerEvent(int32_t, int32_t, int32_t) override {}
  std::string queryValue(int32_t) override { return {}; }
  void onFullscreenLayerChanged(int32_t, int32_t) override {}
  void onWindowEvent(int32_t) override {}
  void onTopLayerText(std::string) override {}
  void onWindowRect(const Rect&, bool) override {}
  void runPlacement(const std::function<void()>& function) override { function(); }
};

// The share of one core this process and the X server used over `seconds` of wall time.
double idleShare(double seconds, pid_t server) {
  const auto start = std::chrono::steady_clock::now();
  const double before = ownCpuSeconds() + processCpuSeconds(server);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double used = ownCpuSeconds() + processCpuSeconds(server) - before;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return used / wall * 100.0;
}

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

// An idle overlay paints once every 101 ticks of 20 ms.
bool idlePaints(int paints, double seconds) {
  const double expected = seconds / 2.02;
  return paints >= int(std::floor(expected)) && paints <= int(std::ceil(expected)) + 1;
}

struct Bare {
  std::atomic<int> ticks{0};
  static void tick(void* context) {
    static_cast<Bare*>(context)->ticks.fetch_add(1, std::memory_order_relaxed);
  }
};

bool tickedAtPeriod(int ticks, double seconds, unsigned periodMs) {
  const double expected = seconds * 1000.0 / periodMs;
  return std::abs(ticks - expected) <= expected * 0.1 + 1;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  x11test::VirtualScreen screen(1280, 720, 24);
  if (!screen.started()) {
    std::fprintf(stderr, "no virtual screen: %s\n", screen.failure().c_str());
    return 1;
  }
  setenv("DISPLAY", screen.display().c_str(), 1);
  const pid_t server = screen.pid();

  sp::OwnWindowOptions popupOptions;
  popupOptions.clickThrough = true;
  auto popup = sp::OwnWindow::create(
      popupOptions, [](sp::OwnWindow&, const sp::WindowEvent&) -> int64_t { return 0; });
  popup->show(false);

  std::vector<double> attached, detached, bare20, bare20and10;
  for (int round = 0; round < rounds; ++round) {
    {
      auto owner = std::make_shared<NoOwner>();
      ro::OverlayControllerOptions options;
      options.driverProfile = false;
      options.companion = [](std::weak_ptr<ro::HtmlOverlayListener>, ro::WindowHandle) {
        return std::make_shared<ro::NullHtmlOverlay>();
      };
      auto overlay = ro::createOverlayController(owner, options);
      if (!overlay || !overlay->window() || !overlay->window()->onDisplay()) {
        std::fprintf(stderr, "the overlay window is not on the screen\n");
        return 1;
      }
      overlay->setPartnerWindow(popup->handle());

      overlay->attach();
      settle();
      int before = overlay->paintCount();
      attached.push_back(idleShare(seconds, server));
      const int paintsAttached = overlay->paintCount() - before;
      if (!overlay->isAttached() || !overlay->window()->isVisible() ||
          !idlePaints(paintsAttached, seconds)) {
        std::fprintf(stderr, "attached: %d paints in %.1f s (visible %d), not an idle overlay\n",
                     paintsAttached, seconds, int(overlay->window()->isVisible()));
        return 1;
      }

      overlay->detach();
      settle();
      before = overlay->paintCount();
      detached.push_back(idleShare(seconds, server));
      const int paintsDetached = overlay->paintCount() - before;
      if (!overlay->watcherRunning() || !overlay->window()->isVisible() ||
          !idlePaints(paintsDetached, seconds)) {
        std::fprintf(stderr, "detached: %d paints in %.1f s (watcher %d), not an idle overlay\n",
                     paintsDetached, seconds, int(overlay->watcherRunning()));
        return 1;
      }
    }
    settle();
    {
      Bare a;
      MultimediaTimer timer;
      timer.start(20, true, &Bare::tick, &a);
      settle();
      const int before = a.ticks.load();
      bare20.push_back(idleShare(seconds, server));
      const int ticks = a.ticks.load() - before;
      timer.stop();
      if (!tickedAtPeriod(ticks, seconds, 20)) {
        std::fprintf(stderr, "the bare 20 ms timer ticked %d times in %.1f s\n", ticks, seconds);
        return 1;
      }
    }
    {
      Bare a, b;
      MultimediaTimer timer, watcher;
      timer.start(20, true, &Bare::tick, &a);
      watcher.start(10, true, &Bare::tick, &b);
      settle();
      const int beforeA = a.ticks.load(), beforeB = b.ticks.load();
      bare20and10.push_back(idleShare(seconds, server));
      const int ticksA = a.ticks.load() - beforeA, ticksB = b.ticks.load() - beforeB;
      timer.stop();
      watcher.stop();
      if (!tickedAtPeriod(ticksA, seconds, 20) || !tickedAtPeriod(ticksB, seconds, 10)) {
        std::fprintf(stderr, "the bare timers ticked %d and %d times in %.1f s\n", ticksA, ticksB,
                     seconds);
        return 1;
      }
    }
  }
  popup.reset();
  unsetenv("DISPLAY");

  using sentrava::bench::median;
  const double a = median(attached), d = median(detached), r20 = median(bare20),
               r2010 = median(bare20and10);
  std::printf("overlay idle, share of one core (this process and the X server), medians of %d "
              "rounds of %.1f s; paints checked idle (one every 2.02 s)\n",
              rounds, seconds);
  std::printf("  attached (timer, window thread):            %7.3f %%   bare 20 ms timer:        "
              "%7.3f %%   ratio %.2f\n",
              a, r20, r20 > 0 ? a / r20 : 0.0);
  std::printf("  detached (timer, window thread, watcher):   %7.3f %%   bare 20 + 10 ms timers:  "
              "%7.3f %%   ratio %.2f\n",
              d, r2010, r2010 > 0 ? d / r2010 : 0.0);
  std::printf("aim: below 1 %% of one core\n");
  return a < 1.0 && d < 1.0 ? 0 : 2;
}
