#include "platform/cef/CefApp.h"
#include "platform/cef/NetError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

bool has(const std::vector<std::string>& args, const std::string& a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

}  // namespace

TEST(NetError, TextsMapToTheNetworkLayersCodes) {
  EXPECT_EQ(-3, cef::netErrorCode("net::ERR_ABORTED"));
  EXPECT_EQ(-105, cef::netErrorCode("net::ERR_NAME_NOT_RESOLVED"));
  EXPECT_EQ(-102, cef::netErrorCode("ERR_CONNECTION_REFUSED"));
  EXPECT_EQ(-2, cef::netErrorCode("net::ERR_SOMETHING_NEW"));
  EXPECT_EQ(0, cef::netErrorCode(""));
}

TEST(CefLayer, ChromiumStartsHeadlessOnThePipeInItsProfileWithTheLogLevelAsked) {
  cef::CefSettings settings;
  settings.cache_path = "/tmp/profile/localStorage/";
  settings.log_severity = cef::LOGSEVERITY_DISABLE;
  auto quiet = cef::cef_browser_arguments(settings);
  for (const char* a : {"--headless", "--disable-gpu", "--no-first-run",
                        "--disable-background-networking", "--disable-component-update",
                        "--disable-sync", "--remote-debugging-pipe",
                        "--user-data-dir=/tmp/profile/localStorage/", "--log-level=3"})
    EXPECT_TRUE(has(quiet, a)) << a;
  EXPECT_FALSE(std::any_of(quiet.begin(), quiet.end(), [](const std::string& a) {
    return a.find("remote-debugging-port") != std::string::npos;
  }));
  // The sandbox is off only for root.
  EXPECT_EQ(geteuid() == 0, has(quiet, "--no-sandbox"));
  settings.log_severity = cef::LOGSEVERITY_DEFAULT;
  auto loud = cef::cef_browser_arguments(settings);
  EXPECT_TRUE(has(loud, "--log-level=0"));
  EXPECT_TRUE(has(loud, "--enable-logging=stderr"));
}

TEST(CefLayer, TasksRunInOrderOnTheUiThreadUntilQuit) {
  EXPECT_EQ(-1, cef::cef_execute_process(cef::CefMainArgs(), nullptr, nullptr));
  cef::CefSettings settings;
  settings.cache_path = testing::TempDir() + "/loop-profile/";
  settings.browser_program = "/bin/true";  // a program that answers nothing: no Chromium needed
  ASSERT_TRUE(cef::cef_initialize(cef::CefMainArgs(), settings, nullptr, nullptr));
  EXPECT_TRUE(cef::cef_currently_on(cef::TID_UI));
  std::vector<int> order;
  std::atomic<bool> offUi{false};
  std::thread other([&] {
    offUi = !cef::cef_currently_on(cef::TID_UI);
    cef::cef_post_task(cef::TID_UI, [&] { order.push_back(2); });
    cef::cef_post_task(cef::TID_UI, [&] {
      order.push_back(3);
      cef::cef_quit_message_loop();
    });
    cef::cef_post_task(cef::TID_UI, [&] { order.push_back(4); });
  });
  cef::cef_post_task(cef::TID_UI, [&] { order.push_back(1); });
  other.join();
  cef::cef_run_message_loop();
  EXPECT_TRUE(offUi);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
  cef::cef_post_task(cef::TID_UI, [] { cef::cef_quit_message_loop(); });
  cef::cef_run_message_loop();  // the task left over ran before this quit
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), order);
  cef::cef_shutdown();
  EXPECT_FALSE(cef::cef_post_task(cef::TID_UI, [] {}));
}
