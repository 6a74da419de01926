#include "platform/IdleNudger.h"

#include <gio/gio.h>

#include <mutex>

namespace sentrava::platform {

namespace {

constexpr int kCallTimeoutMs = 2000;

class ScreenSaverNudger : public IdleNudger {
 public:
  ~ScreenSaverNudger() override {
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

  void nudge() override {
    std::lock_guard lock(mutex_);
    if (!connect()) return;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, kScreenSaverService, kScreenSaverPath, kScreenSaverInterface,
        kScreenSaverMethod, nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
        nullptr, &error);
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
  }

 private:
  // A private connection of our own, so closing it never touches other users of the bus.
  bool connect() {
    if (connection_ && g_dbus_connection_is_closed(connection_)) {
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    if (connection_) return true;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return false;
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return connection_ != nullptr;
  }

  std::mutex mutex_;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace

std::shared_ptr<IdleNudger> makeIdleNudger() { return std::make_shared<ScreenSaverNudger>(); }

}  // namespace sentrava::platform
