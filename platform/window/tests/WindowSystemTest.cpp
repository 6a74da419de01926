// The window system over X11, with xwininfo and xprop (x11-utils) as the oracles for what the
// X server holds, and the in-memory one the logic tests use.
#include "FixtureWindows.h"
#include "VirtualScreen.h"
#include "platform/FakeWindowSystem.h"
#include "platform/WindowSystem.h"
#include "platform/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace sp = sentrava::platform;

namespace {

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  pclose(pipe);
  return output;
}

std::string hex(sp::WindowHandle window) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", window);
  return text;
}

// The number after "<label>:" in xwininfo's report of the window.
int xwininfoValue(const std::string& display, sp::WindowHandle window, const std::string& label) {
  std::string report = run("DISPLAY=" + display + " xwininfo -id " + hex(window));
  size_t at = report.find(label + ":");
  return at == std::string::npos ? -99999 : std::atoi(report.c_str() + at + label.size() + 1);
}

class WindowSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.started()) << screen_.failure();
    display_ = sp::X11Display::open(screen_.display());
    ASSERT_NE(nullptr, display_);
    system_ = sp::makeX11WindowSystem(screen_.display());
    ASSERT_NE(nullptr, system_);
  }
  void setCardinal(sp::WindowHandle window, const char* name, long value, const char* type = nullptr) {
    Atom atom = XInternAtom(display_->get(), name, False);
    Atom kind = type ? XInternAtom(display_->get(), type, False) : XA_CARDINAL;
    XChangeProperty(display_->get(), window, atom, kind, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    XSync(display_->get(), False);
  }

  x11test::VirtualScreen screen_{640, 480};
  std::unique_ptr<sp::X11Display> display_;
  std::unique_ptr<sp::WindowSystem> system_;
};

}  // namespace

TEST_F(WindowSystemTest, StackingTitlesClassesAndRectanglesAsXwininfoAndXpropSeeThem) {
  sp::X11Display& d = *display_;
  sp::WindowHandle browser = x11test::makeFixtureWindow(d, 10, 20, 300, 200, x11test::solidPattern(1),
                                                        {"Évening news – Chromium", "Chromium"});
  sp::WindowHandle other = x11test::makeFixtureWindow(d, 200, 100, 100, 100, x11test::solidPattern(2),
                                                      {"Terminal", "XTerm"});
  sp::WindowHandle child = x11test::makeFixtureWindow(d, 5, 5, 50, 50, x11test::solidPattern(3),
                                                      {"", "Chrome_RenderWidgetHostHWND", true, browser});

  std::vector<sp::WindowHandle> top = system_->topLevelWindows();
  ASSERT_EQ((std::vector<sp::WindowHandle>{other, browser}), top) << "from the top down";
  std::string tree = run("DISPLAY=" + screen_.display() + " xwininfo -root -children");
  EXPECT_LT(tree.find(hex(other)), tree.find(hex(browser))) << tree;  // xwininfo lists the top first
  EXPECT_EQ(other, system_->windowAbove(browser));
  EXPECT_EQ(0u, system_->windowAbove(other));

  EXPECT_EQ("Évening news – Chromium", system_->title(browser));
  EXPECT_NE(std::string::npos,
            run("DISPLAY=" + screen_.display() + " xprop -id " + hex(browser) + " _NET_WM_NAME")
                .find("\"Évening news – Chromium\""));
  EXPECT_EQ("Chromium", system_->className(browser));
  EXPECT_NE(std::string::npos,
            run("DISPLAY=" + screen_.display() + " xprop -id " + hex(browser) + " WM_CLASS")
                .find("\"Chromium\""));
  EXPECT_EQ("", system_->title(child));
  EXPECT_EQ(child, system_->findChild(browser, "Chrome_RenderWidgetHostHWND"));
  EXPECT_EQ(0u, system_->findChild(browser, "Chrome_Render"));

  sp::WindowRect rect;
  ASSERT_TRUE(system_->windowRect(child, rect));
  EXPECT_EQ(xwininfoValue(screen_.display(), child, "Absolute upper-left X"), rect.left);
  EXPECT_EQ(xwininfoValue(screen_.display(), child, "Absolute upper-left Y"), rect.top);
  EXPECT_EQ(xwininfoValue(screen_.display(), child, "Width"), rect.width());
  EXPECT_EQ(xwininfoValue(screen_.display(), child, "Height"), rect.height());
  EXPECT_EQ((sp::WindowRect{15, 25, 65, 75}), rect);

  setCardinal(browser, "_NET_WM_PID", 4242);
  EXPECT_EQ(4242u, system_->ownerProcess(browser));
  EXPECT_TRUE(system_->hasCaption(browser));
  XSetWindowAttributes popup{};
  popup.override_redirect = True;
  XChangeWindowAttributes(d.get(), other, CWOverrideRedirect, &popup);
  XSync(d.get(), False);
  EXPECT_FALSE(system_->hasCaption(other)) << "a popup is no window the user works with";

  XDestroyWindow(d.get(), other);
  XSync(d.get(), False);
  EXPECT_FALSE(system_->exists(other));
  EXPECT_FALSE(system_->windowRect(other, rect));
  EXPECT_EQ("", system_->title(other));
}

TEST_F(WindowSystemTest, VisibilityMinimisedAndKeptOnTop) {
  sp::X11Display& d = *display_;
  sp::WindowHandle window = x11test::makeFixtureWindow(d, 0, 0, 50, 50, x11test::solidPattern(1), {"a", "A"});
  auto mapState = [&] {
    std::string report = run("DISPLAY=" + screen_.display() + " xwininfo -id " + hex(window));
    return report.find("IsViewable") != std::string::npos ? "viewable" : "unmapped";
  };
  EXPECT_TRUE(system_->isVisible(window));
  EXPECT_FALSE(system_->isMinimized(window));
  EXPECT_STREQ("viewable", mapState());

  XUnmapWindow(d.get(), window);
  XSync(d.get(), False);
  EXPECT_FALSE(system_->isVisible(window));
  EXPECT_STREQ("unmapped", mapState());

  // Iconic by WM_STATE, as a window manager marks a minimised window: unmapped but shown.
  long state[2] = {3, 0};
  Atom wmState = XInternAtom(d.get(), "WM_STATE", False);
  XChangeProperty(d.get(), window, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(state), 2);
  XSync(d.get(), False);
  EXPECT_TRUE(system_->isMinimized(window));
  EXPECT_TRUE(system_->isVisible(window));

  // Mapped again, with _NET_WM_STATE_HIDDEN and _ABOVE.
  state[0] = 1;
  XChangeProperty(d.get(), window, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(state), 2);
  XMapWindow(d.get(), window);
  XSync(d.get(), False);
  EXPECT_FALSE(system_->isMinimized(window));
  EXPECT_FALSE(system_->isTopmost(window));
  Atom netState[2] = {XInternAtom(d.get(), "_NET_WM_STATE_HIDDEN", False),
                      XInternAtom(d.get(), "_NET_WM_STATE_ABOVE", False)};
  XChangeProperty(d.get(), window, XInternAtom(d.get(), "_NET_WM_STATE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(netState), 2);
  XSync(d.get(), False);
  EXPECT_TRUE(system_->isMinimized(window));
  EXPECT_TRUE(system_->isTopmost(window));

  std::vector<sp::WindowRect> monitors = system_->monitors();
  ASSERT_EQ(1u, monitors.size());
  EXPECT_EQ((sp::WindowRect{0, 0, 640, 480}), monitors[0]);
  EXPECT_EQ((sp::WindowRect{0, 0, 640, 480}), system_->screen());
}

// Put on top as kept on top, the window says so in _NET_WM_STATE (other states stay); put on
// top as not kept on top it no longer does. Without a window manager the property is ours to
// write (xprop reads it back).
TEST_F(WindowSystemTest, TopmostAndNoTopmostPlacesSetAndClearTheKeptOnTopState) {
  sp::X11Display& d = *display_;
  sp::WindowHandle window = x11test::makeFixtureWindow(d, 0, 0, 50, 50, x11test::solidPattern(1), {"a", "A"});
  sp::WindowHandle other = x11test::makeFixtureWindow(d, 20, 20, 50, 50, x11test::solidPattern(2), {"b", "B"});
  Atom hidden = XInternAtom(d.get(), "_NET_WM_STATE_HIDDEN", False);
  XChangeProperty(d.get(), window, XInternAtom(d.get(), "_NET_WM_STATE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&hidden), 1);
  XSync(d.get(), False);
  auto state = [&] {
    return run("DISPLAY=" + screen_.display() + " xprop -id " + hex(window) + " _NET_WM_STATE");
  };
  const uint32_t keepPlace = sp::swp::kNoMove | sp::swp::kNoSize;
  ASSERT_TRUE(system_->setPosition(window, sp::kInsertTopmost, 0, 0, 0, 0, keepPlace));
  XSync(d.get(), False);
  EXPECT_TRUE(system_->isTopmost(window));
  EXPECT_NE(std::string::npos, state().find("_NET_WM_STATE_ABOVE")) << state();
  EXPECT_NE(std::string::npos, state().find("_NET_WM_STATE_HIDDEN")) << state();
  EXPECT_EQ(window, system_->topLevelWindows().front());
  EXPECT_FALSE(system_->isTopmost(other));

  ASSERT_TRUE(system_->setPosition(other, sp::kInsertTop, 0, 0, 0, 0, keepPlace));
  XSync(d.get(), False);
  EXPECT_TRUE(system_->isTopmost(window)) << "a plain restack of another window keeps it";
  ASSERT_TRUE(system_->setPosition(window, sp::kInsertNoTopmost, 0, 0, 0, 0, keepPlace));
  XSync(d.get(), False);
  EXPECT_FALSE(system_->isTopmost(window));
  EXPECT_EQ(std::string::npos, state().find("_NET_WM_STATE_ABOVE")) << state();
  EXPECT_NE(std::string::npos, state().find("_NET_WM_STATE_HIDDEN")) << state();
  // A place that keeps the stacking changes nothing of the state.
  ASSERT_TRUE(system_->setPosition(window, sp::kInsertTopmost, 5, 5, 0, 0,
                                   sp::swp::kNoSize | sp::swp::kNoZOrder));
  XSync(d.get(), False);
  EXPECT_FALSE(system_->isTopmost(window));
}

// The one-go read of the windows above another gives what the window-by-window walk gives:
// the same windows, nearest first, their visibility and rectangles (a bordered, an unmapped and
// an override-redirect window among them), and xwininfo's rectangles.
TEST_F(WindowSystemTest, TheWindowsAboveAWindowReadInOneGoAreThoseOfTheWalk) {
  sp::X11Display& d = *display_;
  sp::WindowHandle bottom = x11test::makeFixtureWindow(d, 0, 0, 300, 200, x11test::solidPattern(1), {"a", "A"});
  sp::WindowHandle bordered = x11test::makeFixtureWindow(d, 40, 30, 100, 80, x11test::solidPattern(2), {"b", "B"});
  XSetWindowBorderWidth(d.get(), bordered, 3);
  sp::WindowHandle hidden = x11test::makeFixtureWindow(d, 10, 10, 50, 50, x11test::solidPattern(3), {"c", "C"});
  XUnmapWindow(d.get(), hidden);
  sp::WindowHandle popup = x11test::makeFixtureWindow(d, 200, 150, 60, 40, x11test::solidPattern(4), {"d", "D"});
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  XChangeWindowAttributes(d.get(), popup, CWOverrideRedirect, &attributes);
  XSync(d.get(), False);

  const std::vector<sp::StackedWindow> fast = system_->windowsAbove(bottom);
  const std::vector<sp::StackedWindow> walk = system_->sp::WindowSystem::windowsAbove(bottom);
  ASSERT_EQ(3u, fast.size());
  ASSERT_EQ(walk.size(), fast.size());
  const sp::WindowHandle order[] = {bordered, hidden, popup};
  for (size_t i = 0; i < fast.size(); ++i) {
    EXPECT_EQ(order[i], fast[i].window) << i;
    EXPECT_EQ(walk[i].window, fast[i].window) << i;
    EXPECT_EQ(walk[i].visible, fast[i].visible) << i;
    EXPECT_EQ(walk[i].rect, fast[i].rect) << i;
  }
  EXPECT_FALSE(fast[1].visible);
  EXPECT_TRUE(fast[2].visible);
  // xwininfo gives the border's outer corner; the rectangle is the inside's.
  const int border = xwininfoValue(screen_.display(), bordered, "Border width");
  EXPECT_EQ(3, border);
  EXPECT_EQ(xwininfoValue(screen_.display(), bordered, "Absolute upper-left X") + border, fast[0].rect.left);
  EXPECT_EQ(xwininfoValue(screen_.display(), bordered, "Absolute upper-left Y") + border, fast[0].rect.top);
  EXPECT_EQ(100, fast[0].rect.width());
  EXPECT_TRUE(system_->windowsAbove(popup).empty());
}

TEST_F(WindowSystemTest, PixelsAsShownAsDrawnAndFromTheScreen) {
  sp::X11Display& d = *display_;
  x11test::Pattern pattern = x11test::placePattern(9);
  sp::WindowHandle window = x11test::makeFixtureWindow(d, 30, 40, 120, 90, pattern);
  x11test::makeFixtureWindow(d, 100, 80, 100, 100, x11test::solidPattern(0x00FF00));
  std::vector<uint32_t> pixels(120 * 90);
  sp::PixelView view{pixels.data(), 120, 90, 120};
  auto opaque = [](uint32_t rgb) { return 0xFF000000u | rgb; };

  ASSERT_TRUE(system_->copyPixels(window, sp::PixelSource::kContents, {0, 0, 120, 90}, view));
  EXPECT_EQ(opaque(pattern(119, 89)), pixels[89 * 120 + 119]) << "covered, and still its own";
  // As shown: the uncovered part is the pattern (what X gives for a covered part of a window
  // is undefined).
  ASSERT_TRUE(system_->copyPixels(window, sp::PixelSource::kShown, {0, 0, 120, 90}, view));
  EXPECT_EQ(opaque(pattern(0, 0)), pixels[0]);
  EXPECT_EQ(opaque(pattern(60, 30)), pixels[30 * 120 + 60]);
  ASSERT_TRUE(system_->copyPixels(window, sp::PixelSource::kScreen, {30, 40, 150, 130}, view));
  EXPECT_EQ(opaque(pattern(5, 5)), pixels[5 * 120 + 5]);
  EXPECT_EQ(opaque(0x00FF00), pixels[89 * 120 + 119]);
  EXPECT_FALSE(system_->copyPixels(window, sp::PixelSource::kContents, {0, 0, 121, 90}, view))
      << "a size other than the target's";
}

TEST(FakeWindowSystem, StacksComposesAndAnswersLikeTheRealOne) {
  sp::FakeWindowSystem system;
  sp::FakeWindow low;
  low.title = "low";
  low.rect = {0, 0, 10, 10};
  low.color = 0xFF111111;
  sp::WindowHandle a = system.add(low);
  sp::FakeWindow high = low;
  high.title = "high";
  high.rect = {5, 5, 15, 15};
  high.color = 0xFF222222;
  high.style = 0x800000;  // only the border bit: still a window with a caption
  sp::WindowHandle b = system.add(high);
  EXPECT_EQ((std::vector<sp::WindowHandle>{b, a}), system.topLevelWindows());
  EXPECT_EQ(b, system.windowAbove(a));
  EXPECT_TRUE(system.hasCaption(b));
  system.change(b, [](sp::FakeWindow& w) { w.style = 0x80000000; });
  EXPECT_FALSE(system.hasCaption(b));

  std::vector<uint32_t> pixels(100);
  sp::PixelView view{pixels.data(), 10, 10, 10};
  ASSERT_TRUE(system.copyPixels(a, sp::PixelSource::kScreen, {0, 0, 10, 10}, view));
  EXPECT_EQ(0xFF111111u, pixels[0]);
  EXPECT_EQ(0xFF222222u, pixels[99]);
  ASSERT_TRUE(system.copyPixels(a, sp::PixelSource::kContents, {0, 0, 10, 10}, view));
  EXPECT_EQ(0xFF111111u, pixels[99]);
  EXPECT_EQ(1, system.reads(sp::PixelSource::kScreen));
  system.raise(a);
  EXPECT_EQ((std::vector<sp::WindowHandle>{a, b}), system.topLevelWindows());
  system.remove(a);
  EXPECT_FALSE(system.exists(a));
  EXPECT_EQ(std::vector<sp::WindowHandle>{b}, system.topLevelWindows());
}
