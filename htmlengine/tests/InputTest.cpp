// The host window's input tables: click counts, modifiers, key pad and side flags, the wheel
// and the dropped synthetic click.
#include "FakeBrowser.h"

#include "platform/Dpi.h"

#include <gtest/gtest.h>

namespace sp = sentrava::platform;
namespace wm = sentrava::platform::wm;
namespace vk = sentrava::platform::vk;
using htmlengine::keyboardModifiers;
using htmlengine::mouseModifiers;

namespace {

struct Host {
  Host() {
    source.handler = std::make_shared<htmlengine::ClientHandler>("");
    window = std::make_shared<htmlengine::HtmlOverlayWindow>(&source);
    EXPECT_TRUE(window->create(0, sp::WindowRect{100, 100, 400, 300}, "TEST", true));
    source.handler->setHostWindow(window->handle());
  }
  ~Host() { window->OnBeforeClose(nullptr); }  // the window's reference on its object goes
  int64_t send(uint32_t message, uint64_t wParam, int64_t lParam, uint32_t time = 0,
               uint64_t extra = 0) {
    return window->window()->inject(sp::WindowEvent{message, wParam, lParam, time, extra});
  }
  std::vector<int> clickCounts() const {
    std::vector<int> counts;
    for (const auto& m : source.browser->mice)
      if (m.kind == "click" && !m.up) counts.push_back(m.clickCount);
    return counts;
  }
  enginetest::FakeSource source;
  std::shared_ptr<htmlengine::HtmlOverlayWindow> window;
};

}  // namespace

TEST(HostWindowInput, DoubleAndTripleClicksInsideTheRectangleAndTimeAndResetsOutside) {
  Host host;
  host.send(wm::kLButtonDown, sp::mk::kLButton, sp::packPoint(10, 10), 1000);
  host.send(wm::kLButtonUp, 0, sp::packPoint(10, 10), 1010);
  host.send(wm::kLButtonDown, sp::mk::kLButton, sp::packPoint(11, 12), 1200);  // within 2 px, 500 ms
  host.send(wm::kLButtonDown, sp::mk::kLButton, sp::packPoint(10, 10), 1600);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), host.clickCounts());
  // Too late: a new sequence.
  host.send(wm::kLButtonDown, sp::mk::kLButton, sp::packPoint(10, 10), 2101);
  // A move farther than half the rectangle forgets the sequence.
  host.send(wm::kMouseMove, 0, sp::packPoint(30, 30), 2150);
  host.send(wm::kLButtonDown, sp::mk::kLButton, sp::packPoint(10, 10), 2200);
  // Another button within the time: count 1.
  host.send(wm::kRButtonDown, sp::mk::kRButton, sp::packPoint(10, 10), 2250);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 1, 1, 1}), host.clickCounts());
  // The button-up carries the sequence's count.
  host.send(wm::kLButtonDown, sp::mk::kLButton, sp::packPoint(10, 10), 2300);
  host.send(wm::kLButtonUp, 0, sp::packPoint(10, 10), 2310);
  EXPECT_TRUE(host.source.browser->mice.back().up);
  EXPECT_EQ(1, host.source.browser->mice.back().clickCount);
}

TEST(HostWindowInput, TheSyntheticClickNeverReachesThePage) {
  Host host;
  for (uint32_t m : {wm::kMouseMove, wm::kLButtonDown, wm::kLButtonUp})
    EXPECT_EQ(0, host.send(m, 0, sp::packPoint(5, 5), 10, sp::kSyntheticClickMark));
  EXPECT_TRUE(host.source.browser->mice.empty());
  host.send(wm::kLButtonDown, sp::mk::kLButton, sp::packPoint(5, 5), 20);
  ASSERT_EQ(1u, host.source.browser->mice.size());
  EXPECT_EQ(5, host.source.browser->mice[0].event.x);
}

TEST(HostWindowInput, MouseAndKeyboardModifiers) {
  sp::KeyboardState none;
  sp::KeyboardState alt;
  alt.alt = true;
  alt.numLock = true;
  alt.capsLock = true;
  EXPECT_EQ(cef::EVENTFLAG_CONTROL_DOWN | cef::EVENTFLAG_SHIFT_DOWN | cef::EVENTFLAG_LEFT_MOUSE_BUTTON,
            mouseModifiers(sp::mk::kControl | sp::mk::kShift | sp::mk::kLButton, none));
  EXPECT_EQ(cef::EVENTFLAG_MIDDLE_MOUSE_BUTTON | cef::EVENTFLAG_RIGHT_MOUSE_BUTTON,
            mouseModifiers(sp::mk::kMButton | sp::mk::kRButton, none));
  EXPECT_EQ(cef::EVENTFLAG_ALT_DOWN | cef::EVENTFLAG_NUM_LOCK_ON | cef::EVENTFLAG_CAPS_LOCK_ON,
            mouseModifiers(0, alt));

  struct Case {
    uint32_t key;
    bool extended;
    uint32_t flags;
  } cases[] = {
      {vk::kReturn, true, cef::EVENTFLAG_IS_KEY_PAD},  // the key pad's Enter
      {vk::kReturn, false, 0},
      {vk::kLeft, false, cef::EVENTFLAG_IS_KEY_PAD},  // the key pad's arrows
      {vk::kLeft, true, 0},
      {vk::kHome, false, cef::EVENTFLAG_IS_KEY_PAD},
      {vk::kDelete, true, 0},
      {vk::kNumpad0 + 5, false, cef::EVENTFLAG_IS_KEY_PAD},
      {vk::kAdd, false, cef::EVENTFLAG_IS_KEY_PAD},
      {vk::kSeparator, false, 0},
      {vk::kLWin, true, cef::EVENTFLAG_IS_LEFT},
      {vk::kRWin, true, cef::EVENTFLAG_IS_RIGHT},
      {'A', false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.flags, keyboardModifiers(c.key, c.extended ? sp::kExtendedKeyBit : 0, none)) << c.key;
  sp::KeyboardState leftShift;
  leftShift.shift = leftShift.leftShift = true;
  EXPECT_EQ(cef::EVENTFLAG_SHIFT_DOWN | cef::EVENTFLAG_IS_LEFT, keyboardModifiers(vk::kShift, 0, leftShift));
  sp::KeyboardState rightControl;
  rightControl.control = rightControl.rightControl = true;
  EXPECT_EQ(cef::EVENTFLAG_CONTROL_DOWN | cef::EVENTFLAG_IS_RIGHT,
            keyboardModifiers(vk::kControl, 0, rightControl));
  sp::KeyboardState leftAlt;
  leftAlt.alt = leftAlt.leftAlt = true;
  EXPECT_EQ(cef::EVENTFLAG_ALT_DOWN | cef::EVENTFLAG_IS_LEFT, keyboardModifiers(vk::kMenu, 0, leftAlt));
}

TEST(HostWindowInput, KeysWheelFocusAndSizeReachTheBrowser) {
  Host host;
  auto& browser = *host.source.browser;
  host.send(wm::kSysKeyDown, 'F', 1);
  host.send(wm::kKeyUp, 'F', 1);
  host.send(wm::kChar, 'f', 1);
  ASSERT_EQ(3u, browser.keys.size());
  EXPECT_EQ(cef::KEYEVENT_RAWKEYDOWN, browser.keys[0].type);
  EXPECT_EQ(1, browser.keys[0].is_system_key);
  EXPECT_EQ('F', browser.keys[0].windows_key_code);
  EXPECT_EQ(cef::KEYEVENT_KEYUP, browser.keys[1].type);
  EXPECT_EQ(cef::KEYEVENT_CHAR, browser.keys[2].type);
  EXPECT_EQ(0, browser.keys[2].is_system_key);

  // The wheel's point is on the screen; the window is at (100, 100).
  host.send(wm::kMouseWheel, sp::packWheel(120, 0), sp::packPoint(150, 160));
  ASSERT_EQ("wheel", browser.mice.back().kind);
  EXPECT_EQ(50, browser.mice.back().event.x);
  EXPECT_EQ(60, browser.mice.back().event.y);
  EXPECT_EQ(0, browser.mice.back().deltaX);
  EXPECT_EQ(120, browser.mice.back().deltaY);
  sp::KeyboardState shift;
  shift.shift = true;
  host.window->window()->setKeyboard(shift);
  host.send(wm::kMouseWheel, sp::packWheel(-120, sp::mk::kShift), sp::packPoint(150, 160));
  EXPECT_EQ(-120, browser.mice.back().deltaX);  // Shift: horizontal
  EXPECT_EQ(0, browser.mice.back().deltaY);
  size_t sent = browser.mice.size();
  host.send(wm::kMouseWheel, sp::packWheel(120, 0), sp::packPoint(10, 10));  // over another window
  EXPECT_EQ(sent, browser.mice.size());

  host.send(wm::kSize, sp::kSizeMinimized, 0);
  host.send(wm::kSize, sp::kSizeMinimized, 0);
  host.send(wm::kSize, sp::kSizeRestored, 0);
  EXPECT_EQ((std::vector<bool>{true, false}), browser.hiddenCalls);
  EXPECT_EQ(3, browser.resized);
  host.send(wm::kSetFocus, 0, 0);
  host.send(wm::kKillFocus, 0, 0);
  EXPECT_EQ((std::vector<bool>{true, false}), browser.focus);
  // Close: the browser is asked to close (the window goes when it has closed).
  host.send(wm::kClose, 0, 0);
  EXPECT_EQ((std::vector<bool>{false}), browser.closes);
}
