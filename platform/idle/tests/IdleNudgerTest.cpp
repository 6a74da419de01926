#include "platform/IdleNudger.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace sp = sentrava::platform;

namespace {

bool haveDbusDaemon() { return std::system("command -v dbus-daemon >/dev/null 2>&1") == 0; }

// A screen saver service of our own on a private session bus, counting the activity calls.
class FakeScreenSaver {
 public:
  FakeScreenSaver() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!connection_) {
      g_main_context_pop_thread_default(context_);
      return;
    }
    static const char* xml =
        "<node><interface name='org.freedesktop.ScreenSaver'>"
        "<method name='SimulateUserActivity'/></interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeScreenSaver::onCall, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(
        connection_, sp::kScreenSaverPath, info_->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", sp::kScreenSaverService, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
      named_ = true;
      g_variant_unref(reply);
    }
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~FakeScreenSaver() {
    if (thread_.joinable()) {
      g_main_loop_quit(loop_);
      thread_.join();
    }
    if (connection_) {
      g_dbus_connection_unregister_object(connection_, registration_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (info_) g_dbus_node_info_unref(info_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool ready() const { return connection_ && named_; }
  std::atomic<int> calls{0};

 private:
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                     gpointer self) {
    if (std::string(method) == sp::kScreenSaverMethod) ++static_cast<FakeScreenSaver*>(self)->calls;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  bool named_ = false;
  std::thread thread_;
};

}  // namespace

TEST(IdleNudger, CallsTheScreenSaverOnTheSessionBus) {
  if (!haveDbusDaemon())
    GTEST_FAIL() << "dbus-daemon is not installed (scripts/setup.sh installs it)";
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  {
    FakeScreenSaver service;
    ASSERT_TRUE(service.ready());
    auto nudger = sp::makeIdleNudger();
    nudger->nudge();
    nudger->nudge();
    EXPECT_EQ(2, service.calls.load());
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

TEST(IdleNudger, WithoutASessionBusNothingHappens) {
  if (!haveDbusDaemon())
    GTEST_FAIL() << "dbus-daemon is not installed (scripts/setup.sh installs it)";
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string old = saved ? saved : "";
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  {
    FakeScreenSaver service;  // a screen saver that a nudge without a bus must not reach
    ASSERT_TRUE(service.ready());
    std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sentrava-bus", 1);
    auto nudger = sp::makeIdleNudger();
    nudger->nudge();  // returns, neither blocking nor failing
    nudger->nudge();
    EXPECT_EQ(0, service.calls.load());
    // The missing bus left nothing behind: once there is one, the same nudger reaches it.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    nudger->nudge();
    EXPECT_EQ(1, service.calls.load());
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
  if (saved)
    setenv("DBUS_SESSION_BUS_ADDRESS", old.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
