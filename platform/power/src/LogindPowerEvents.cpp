#include "platform/PowerEvents.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace sentrava::platform {

namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kInhibitWho = "Sentrava";
constexpr const char* kInhibitWhy = "Stopping its servers before the system sleeps";
// The wait limit in GLib's units: connecting (the socket and the authentication) and each
// call give up after it, so a bus that never answers cannot hold a start or the loop.
int glibMs(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  return ms < 1 ? 1 : ms > G_MAXINT ? G_MAXINT : static_cast<int>(ms);
}

struct Connecting {
  GDBusConnection* connection = nullptr;
  bool done = false;
};

void onConnected(GObject*, GAsyncResult* result, gpointer data) {
  auto* connecting = static_cast<Connecting*>(data);
  connecting->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
  connecting->done = true;
}

gboolean cancelConnect(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

gboolean quitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// A private connection to `address`, made on `context` (owned by the caller, its thread
// default) and given up after `limitMs`.
GDBusConnection* connectBounded(const char* address, GMainContext* context, int limitMs) {
  GCancellable* cancellable = g_cancellable_new();
  GSource* timeout = g_timeout_source_new(static_cast<guint>(limitMs));
  g_source_set_callback(timeout, cancelConnect, cancellable, nullptr);
  g_source_attach(timeout, context);
  Connecting connecting;
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, onConnected, &connecting);
  while (!connecting.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timeout);
  g_source_unref(timeout);
  g_object_unref(cancellable);
  if (connecting.connection) g_dbus_connection_set_exit_on_close(connecting.connection, FALSE);
  return connecting.connection;
}

// The counts of a source, shared by its runs (a run may outlive its source).
struct Counters {
  std::atomic<unsigned> taken{0}, released{0}, returned{0}, lost{0};
  PowerEventCounts snapshot() const {
    return {taken.load(), released.load(), returned.load(), lost.load()};
  }
};

// One started run: the connection, the loop and the inhibitor. Opened on the starting
// thread, then run by the loop thread, which holds a reference of its own, so a run
// outlives its PowerEvents when that is destroyed from its own callback.
class Session {
 public:
  Session(PowerEvents::Callback callback, int limitMs, std::shared_ptr<Counters> counters)
      : callback_(std::move(callback)),
        limitMs_(limitMs),
        counters_(std::move(counters)),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)) {}

  ~Session() {
    close();
    if (haltHandle_) g_object_unref(haltHandle_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects, finds logind and takes the first inhibitor. False when there is no bus or no
  // logind on it; a refused inhibitor is no failure.
  bool open(const std::string& busAddress) {
    gchar* address = busAddress.empty()
                         ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr)
                         : g_strdup(busAddress.c_str());
    if (!address) return false;
    // Signal subscriptions deliver to the thread-default context of the subscribing thread.
    g_main_context_push_thread_default(context_);
    connection_ = connectBounded(address, context_, limitMs_);
    g_free(address);
    bool found = false;
    if (connection_) {
      haltHandle_ = G_DBUS_CONNECTION(g_object_ref(connection_));
      g_signal_connect(connection_, "closed", G_CALLBACK(&Session::onClosed), this);
      // Owner changes first, so none is missed between the look-up and the subscription.
      ownerSubscription_ = g_dbus_connection_signal_subscribe(
          connection_, kBusName, kBusName, "NameOwnerChanged", kBusPath, kLogindName,
          G_DBUS_SIGNAL_FLAGS_NONE, &Session::onOwnerChanged, this, nullptr);
      found = lookUpOwner();
    }
    if (found) {
      sleepSubscription_ = g_dbus_connection_signal_subscribe(
          connection_, kLogindName, kManagerInterface, "PrepareForSleep", kLogindPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &Session::onPrepareForSleep, this, nullptr);
      takeInhibitor();
    }
    g_main_context_pop_thread_default(context_);
    return found;
  }

  // The loop thread.
  void run() {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    close();
    g_main_context_pop_thread_default(context_);
  }

  // Any thread: no callback starts after this, a pending call fails and the loop ends.
  void halt() {
    if (halted_.exchange(true)) return;
    // Closing fails a call in flight at once. A cancellable would too, but when it comes
    // just as the reply arrives, GDBus keeps that reply (and the inhibitor it carries) in a
    // source of its own that is never run, so logind would wait for us forever.
    if (haltHandle_) g_dbus_connection_close_sync(haltHandle_, nullptr, nullptr);
    // Through the context rather than g_main_loop_quit, which is lost on a loop not yet running.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(source, quitLoop, loop_, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }

 private:
  bool lookUpOwner() {
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, kBusName, kBusPath, kBusName, "GetNameOwner",
                                    g_variant_new("(s)", kLogindName), G_VARIANT_TYPE("(s)"),
                                    G_DBUS_CALL_FLAGS_NONE, limitMs_, nullptr, nullptr);
    if (!reply) return false;
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    owner_ = owner;
    g_variant_unref(reply);
    return !owner_.empty();
  }

  // Blocks the loop for one call at most; halt ends it.
  void takeInhibitor() {
    if (inhibitor_ >= 0 || halted_) return;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection_, kLogindName, kLogindPath, kManagerInterface, "Inhibit",
        g_variant_new("(ssss)", "sleep", kInhibitWho, kInhibitWhy, "delay"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, limitMs_, nullptr, &fds, nullptr, nullptr);
    if (reply) {
      gint32 index = -1;
      g_variant_get(reply, "(h)", &index);
      if (fds && index >= 0 && index < g_unix_fd_list_get_length(fds))
        inhibitor_ = g_unix_fd_list_get(fds, index, nullptr);
      if (inhibitor_ >= 0) ++counters_->taken;
      g_variant_unref(reply);
    }
    if (fds) g_object_unref(fds);
  }

  void releaseInhibitor() {
    if (inhibitor_ < 0) return;
    ::close(inhibitor_);
    inhibitor_ = -1;
    ++counters_->released;
  }

  // Ends the run on the thread that owns the context; safe to repeat.
  void close() {
    if (!connection_) return;
    if (sleepSubscription_) g_dbus_connection_signal_unsubscribe(connection_, sleepSubscription_);
    if (ownerSubscription_) g_dbus_connection_signal_unsubscribe(connection_, ownerSubscription_);
    sleepSubscription_ = ownerSubscription_ = 0;
    g_signal_handlers_disconnect_by_data(connection_, this);
    releaseInhibitor();
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    // Signals already queued here hold the connection; they see the subscription gone.
    while (g_main_context_iteration(context_, FALSE)) {}
    g_object_unref(connection_);
    connection_ = nullptr;
  }

  static void onPrepareForSleep(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<Session*>(data);
    // Only logind's current owner; anyone can send a signal to us naming that interface.
    if (self->halted_ || !sender || self->owner_ != sender) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean suspending = FALSE;
    g_variant_get(parameters, "(b)", &suspending);
    try {
      self->callback_(suspending != FALSE);
    } catch (...) {
      // Nothing of the caller's unwinds through GLib.
    }
    ++self->counters_->returned;
    // The system sleeps once the last delay inhibitor is gone, so only after the callback.
    if (suspending)
      self->releaseInhibitor();
    else
      self->takeInhibitor();
  }

  static void onClosed(GDBusConnection*, gboolean remotePeerVanished, GError*, gpointer data) {
    if (remotePeerVanished) ++static_cast<Session*>(data)->counters_->lost;
  }

  static void onOwnerChanged(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<Session*>(data);
    if (!sender || g_strcmp0(sender, kBusName) != 0) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const gchar* name = nullptr;
    const gchar* oldOwner = nullptr;
    const gchar* newOwner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
    if (g_strcmp0(name, kLogindName) != 0 || self->owner_ == newOwner) return;
    self->owner_ = newOwner;
    // A logind that started again may not know our inhibitor; take one from the new owner.
    if (self->owner_.empty() || self->halted_) return;
    self->releaseInhibitor();
    self->takeInhibitor();
  }

  PowerEvents::Callback callback_;
  const int limitMs_;
  const std::shared_ptr<Counters> counters_;
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* connection_ = nullptr;
  // The same connection for halt, on any thread: set before the loop thread starts and kept
  // until the run is destroyed (connection_ is the loop thread's, cleared when it closes).
  GDBusConnection* haltHandle_ = nullptr;
  guint ownerSubscription_ = 0;
  guint sleepSubscription_ = 0;
  // Loop thread only, once running: logind's unique name ("" while it has none) and the
  // inhibitor's descriptor (-1: none held).
  std::string owner_;
  int inhibitor_ = -1;
  std::atomic<bool> halted_{false};
};

// start after stop is allowed and opens a new connection; from the run's own callback it
// is refused, since that thread ends only after the callback returns.
class LogindPowerEvents : public PowerEvents {
 public:
  LogindPowerEvents(std::string address, std::chrono::milliseconds waitLimit)
      : address_(std::move(address)), limitMs_(glibMs(waitLimit)) {}

  ~LogindPowerEvents() override {
    std::unique_lock lock(mutex_);
    haltSession();
    // Destroyed from its own callback: the thread owns its run and ends when the callback returns.
    if (worker_ == std::this_thread::get_id()) {
      if (thread_.joinable()) thread_.detach();
      return;
    }
    joinWorker(lock);
  }

  LogindPowerEvents(const LogindPowerEvents&) = delete;
  LogindPowerEvents& operator=(const LogindPowerEvents&) = delete;

  bool start(Callback callback) override {
    if (!callback) return false;
    try {
      std::unique_lock lock(mutex_);
      if (session_ || worker_ == std::this_thread::get_id()) return false;
      joinWorker(lock);
      if (session_ || thread_.joinable()) return false;
      auto session = std::make_shared<Session>(std::move(callback), limitMs_, counters_);
      if (!session->open(address_)) return false;
      thread_ = std::thread([session] { session->run(); });
      worker_ = thread_.get_id();
      session_ = std::move(session);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  void stop() override {
    std::unique_lock lock(mutex_);
    haltSession();
    // From the callback the thread cannot wait for itself; the next start, stop or the
    // destructor joins it.
    if (worker_ == std::this_thread::get_id()) return;
    joinWorker(lock);
  }

  PowerEventCounts counts() const override { return counters_->snapshot(); }

 private:
  void haltSession() {
    if (!session_) return;
    session_->halt();
    session_.reset();
  }

  // Joins the loop thread of a halted run without holding the lock, so its callback can
  // still call in; a second caller waits for the first one's join.
  void joinWorker(std::unique_lock<std::mutex>& lock) {
    joined_.wait(lock, [this] { return !joining_; });
    if (!thread_.joinable()) return;
    std::thread worker = std::move(thread_);
    joining_ = true;
    lock.unlock();
    worker.join();
    lock.lock();
    joining_ = false;
    worker_ = {};
    joined_.notify_all();
  }

  const std::string address_;
  const int limitMs_;
  const std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
  std::mutex mutex_;
  std::condition_variable joined_;
  std::shared_ptr<Session> session_;
  std::thread thread_;
  // The loop thread's id while it exists, moved-from thread_ or not.
  std::thread::id worker_;
  bool joining_ = false;
};

}  // namespace

std::unique_ptr<PowerEvents> makeLogindPowerEvents(const std::string& busAddress,
                                                   std::chrono::milliseconds waitLimit) {
  return std::make_unique<LogindPowerEvents>(busAddress, waitLimit);
}

}  // namespace sentrava::platform
