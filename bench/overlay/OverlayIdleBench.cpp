// The idle cost of the overlay controller's own threads: its 20 ms timer (a repaint every
// 101st tick when nothing changes), its window thread and, detached, the 10 ms watcher over
// the stacking order, on an X screen of its own. The process's CPU time over a few seconds in
// which nothing changes, as a share of one core (aim: below 1 %).

#include "server/overlay/OverlayController.h"

#include "VirtualScreen.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace ro = renderer;
namespace sp = sentrava::platform;

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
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

// The share of one core the process used over `seconds` of wall time.
double idleShare(double seconds) {
  const auto start = std::chrono::steady_clock::now();
  const double before = cpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return (cpuSeconds() - before) / wall * 100.0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
  x11test::VirtualScreen screen(1280, 720, 24);
  if (!screen.started()) {
    std::fprintf(stderr, "no virtual screen: %s\n", screen.failure().c_str());
    return 1;
  }
  setenv("DISPLAY", screen.display().c_str(), 1);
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
  sp::OwnWindowOptions popupOptions;
  popupOptions.clickThrough = true;
  auto popup = sp::OwnWindow::create(popupOptions,
                                     [](sp::OwnWindow&, const sp::WindowEvent&) -> int64_t { return 0; });
  popup->show(false);
  overlay->setPartnerWindow(popup->handle());

  overlay->attach();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // styles applied, first paint
  const double attached = idleShare(seconds);
  const int paintsAttached = overlay->paintCount();
  overlay->detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int paintsBefore = overlay->paintCount();
  const double detached = idleShare(seconds);
  const int paintsDetached = overlay->paintCount() - paintsBefore;
  std::printf("overlay idle, attached (timer, window thread): %.3f %% of one core over %.1f s\n",
              attached, seconds);
  std::printf("overlay idle, detached (timer, window thread, 10 ms watcher): %.3f %% of one core, "
              "%d repaints (one every 2.02 s expected)\n",
              detached, paintsDetached);
  std::printf("aim: below 1 %% of one core; %d paints in all while attached\n", paintsAttached);
  overlay.reset();
  popup.reset();
  unsetenv("DISPLAY");
  return detached < 1.0 && attached < 1.0 ? 0 : 2;
}
