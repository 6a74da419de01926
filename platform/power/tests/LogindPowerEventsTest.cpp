#include "platform/PowerEvents.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "WaitUntil.h"

extern char** environ;

namespace sp = sentrava::platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
// RequestName flags.
constexpr guint kAllowReplacement = 1;
constexpr guint kReplaceExisting = 2;
constexpr guint kDoNotQueue = 4;


// How long a test waits for an inhibitor to be let go: a hang guard, never a bound the test
// asserts (the descriptor's last copy closes on the power thread and in the bus library's
// worker, which a loaded machine may run seconds later).
constexpr int kReleaseWaitMs = 30000;

// True once every writer of the pipe whose read end is `fd` has closed it; waits up to `waitMs`.
bool writersGone(int fd, int waitMs = 0) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do ready = poll(&entry, 1, waitMs);
  while (ready < 0 && errno == EINTR);
  return ready == 1 && (entry.revents & POLLHUP);
}

GDBusConnection* connectTo(const std::string& address) {
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

// A round trip to the bus: what this connection sent before has been routed once it returns.
void syncWithBus(GDBusConnection* connection) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

// A message bus of the test's own: dbus-daemon on a socket in a fresh folder.
class PrivateBus {
 public:
  PrivateBus() { launch(); }
  ~PrivateBus() {
    kill();
    if (dir_.empty()) return;
    std::remove((dir_ + "/socket").c_str());
    std::remove((dir_ + "/bus.conf").c_str());
    std::remove((dir_ + "/daemon.log").c_str());
    rmdir(dir_.c_str());
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // Why the bus is not there ("" when it is).
  const std::string& failure() const { return failure_; }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  void launch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/power-bus.XXXXXX";
    if (!mkdtemp(pattern.data())) {
      failure_ = "cannot make a folder for the test bus";
      return;
    }
    dir_ = pattern;
    std::ofstream(dir_ + "/bus.conf") << "<busconfig>\n"
                                      << "  <listen>unix:path=" << dir_ << "/socket</listen>\n"
                                      << "  <auth>EXTERNAL</auth>\n"
                                      << "  <policy context=\"default\">\n"
                                      << "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                      << "    <allow eavesdrop=\"true\"/>\n"
                                      << "    <allow own=\"*\"/>\n"
                                      << "  </policy>\n"
                                      << "</busconfig>\n";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      failure_ = "pipe failed";
      return;
    }
    std::string config = "--config-file=" + dir_ + "/bus.conf";
    char program[] = "dbus-daemon";
    char noFork[] = "--nofork";
    char printAddress[] = "--print-address";
    char* argv[] = {program, config.data(), noFork, printAddress, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Its complaints go to a log, shown only when it does not come up.
    std::string log = dir_ + "/daemon.log";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = posix_spawnp(&pid_, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      close(out[0]);
      failure_ = std::string("dbus-daemon cannot be run (") + std::strerror(rc) +
                 "); the tests need it, scripts/setup.sh installs it";
      return;
    }
    std::string line;
    Clock::time_point end = Clock::now() + 5s;
    while (line.empty() || line.back() != '\n') {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      pollfd entry{out[0], POLLIN, 0};
      if (left <= 0 || poll(&entry, 1, left) <= 0) break;
      char buffer[256];
      ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    if (line.empty() || line.back() != '\n') {
      kill();
      std::ifstream logged(log);
      std::string said((std::istreambuf_iterator<char>(logged)), std::istreambuf_iterator<char>());
      failure_ = "dbus-daemon printed no address: " + said;
      return;
    }
    line.pop_back();
    address_ = line;
  }

  pid_t pid_ = -1;
  std::string dir_;
  std::string address_;
  std::string failure_;
};

// logind as far as the client needs it: the name, Inhibit handing out one end of a pipe
// (the test watches the other end) and PrepareForSleep on demand.
class FakeLogind {
 public:
  FakeLogind(const std::string& address, guint nameFlags = kAllowReplacement | kDoNotQueue) {
    context_ = g_main_context_new();
    connection_ = connectTo(address);
    if (!connection_) return;
    static const char* xml =
        "<node><interface name='org.freedesktop.login1.Manager'>"
        "<method name='Inhibit'>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='h' direction='out'/>"
        "</method>"
        "<signal name='PrepareForSleep'><arg type='b'/></signal>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static GDBusInterfaceVTable vtable{};
    vtable.method_call = &FakeLogind::onCall;
    // Method calls are dispatched on the context that is the thread default here.
    g_main_context_push_thread_default(context_);
    registration_ = g_dbus_connection_register_object(
        connection_, kLogindPath, info_->interfaces[0], &vtable, this, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kLogindName, nameFlags), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    if (reply) {
      guint result = 0;
      g_variant_get(reply, "(u)", &result);
      owner_ = result == 1;
      g_variant_unref(reply);
    }
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      while (!quit_) g_main_context_iteration(context_, TRUE);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~FakeLogind() {
    if (thread_.joinable()) {
      quit_ = true;
      g_main_context_wakeup(context_);
      thread_.join();
    }
    if (connection_) {
      if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      while (g_main_context_iteration(context_, FALSE)) {}
      g_object_unref(connection_);
    }
    if (info_) g_dbus_node_info_unref(info_);
    for (int fd : held_) close(fd);
    g_main_context_unref(context_);
  }

  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  bool ready() const { return connection_ && registration_ && owner_; }

  void emit(GVariant* parameters) {
    g_dbus_connection_emit_signal(connection_, nullptr, kLogindPath, kManagerInterface,
                                  "PrepareForSleep", parameters, nullptr);
  }
  void emitSleep(bool starting) { emit(g_variant_new("(b)", starting)); }
  void sync() { syncWithBus(connection_); }
  // Whether `name` (a unique name) is still on the bus, as the bus answers now.
  bool seesOnBus(const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    gboolean has = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
    }
    return has != FALSE;
  }

  // Inhibitors handed out so far; the read end of the `index`-th one.
  size_t granted() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  int held(size_t index) {
    std::lock_guard lock(mutex_);
    return index < held_.size() ? held_[index] : -1;
  }
  // The unique name of the last caller and the what / mode it asked for.
  std::string client() {
    std::lock_guard lock(mutex_);
    return client_;
  }
  std::string lastRequest() {
    std::lock_guard lock(mutex_);
    return request_;
  }

  std::atomic<int> calls{0};
  std::atomic<bool> refuse{false};

 private:
  static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<FakeLogind*>(data);
    if (g_strcmp0(method, "Inhibit") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation,
                                                 "org.freedesktop.DBus.Error.UnknownMethod", "no");
      return;
    }
    ++self->calls;
    const gchar* what = nullptr;
    const gchar* mode = nullptr;
    g_variant_get(parameters, "(&s&s&s&s)", &what, nullptr, nullptr, &mode);
    {
      std::lock_guard lock(self->mutex_);
      self->client_ = sender ? sender : "";
      self->request_ = std::string(what) + "/" + mode;
    }
    int ends[2];
    if (self->refuse || pipe2(ends, O_CLOEXEC) != 0) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.AccessDenied", "not permitted");
      return;
    }
    GUnixFDList* fds = g_unix_fd_list_new();
    gint index = g_unix_fd_list_append(fds, ends[1], nullptr);
    close(ends[1]);
    {
      std::lock_guard lock(self->mutex_);
      self->held_.push_back(ends[0]);
    }
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index),
                                                            fds);
    g_object_unref(fds);
  }

  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  bool owner_ = false;
  std::atomic<bool> quit_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> held_;
  std::string client_;
  std::string request_;
};

// Another peer sending PrepareForSleep as if it were logind, to everyone and to `destination`.
void spoofSleep(const std::string& address, const std::string& destination, bool starting) {
  GDBusConnection* connection = connectTo(address);
  ASSERT_NE(nullptr, connection);
  GVariant* parameters = g_variant_ref_sink(g_variant_new("(b)", starting));
  g_dbus_connection_emit_signal(connection, nullptr, kLogindPath, kManagerInterface,
                                "PrepareForSleep", parameters, nullptr);
  g_dbus_connection_emit_signal(connection, destination.c_str(), kLogindPath, kManagerInterface,
                                "PrepareForSleep", parameters, nullptr);
  g_variant_unref(parameters);
  syncWithBus(connection);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

// What the callback saw, and on which thread.
class Events {
 public:
  void add(bool suspending) {
    std::lock_guard lock(mutex_);
    seen_.push_back(suspending);
    threads_.push_back(std::this_thread::get_id());
  }
  std::vector<bool> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  bool waitCount(size_t n) {
    return testclock::waitUntil([&] { return count() >= n; });
  }

 private:
  std::mutex mutex_;
  std::vector<bool> seen_;
  std::vector<std::thread::id> threads_;
};

class LogindPowerEvents : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ("", bus.failure()); }
  PrivateBus bus;
};

}  // namespace

TEST_F(LogindPowerEvents, DeliversSleepThenWakeUpOnItsOwnThread) {
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ready());
  Events events;
  auto power = sp::makeLogindPowerEvents(bus.address());
  ASSERT_TRUE(power->start([&](bool suspending) { events.add(suspending); }));
  EXPECT_FALSE(power->start([](bool) {}));
  EXPECT_EQ(1u, logind.granted());
  EXPECT_EQ("sleep/delay", logind.lastRequest());
  logind.emitSleep(true);
  ASSERT_TRUE(events.waitCount(1));
  logind.emitSleep(false);
  ASSERT_TRUE(events.waitCount(2));
  power->stop();
  EXPECT_EQ((std::vector<bool>{true, false}), events.seen());
  std::vector<std::thread::id> threads = events.threads();
  EXPECT_NE(std::this_thread::get_id(), threads[0]);
  EXPECT_EQ(threads[0], threads[1]);
}

TEST_F(LogindPowerEvents, ReleasesTheInhibitorOnlyAfterTheSuspendCallbackAndTakesItAgain) {
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ready());
  Events events;
  std::atomic<bool> heldAtTheEnd{false}, returned{false};
  std::atomic<unsigned> releasedAtTheEnd{99};
  std::unique_ptr<sp::PowerEvents> power = sp::makeLogindPowerEvents(bus.address());
  ASSERT_TRUE(power->start([&](bool suspending) {
    if (suspending) {
      // The last thing the callback does: a release before it returns shows here.
      releasedAtTheEnd = power->counts().inhibitorsReleased;
      heldAtTheEnd = !writersGone(logind.held(0));
      returned = true;
    }
    events.add(suspending);
  }));
  ASSERT_EQ(1u, logind.granted());
  EXPECT_EQ(1u, power->counts().inhibitorsTaken);
  EXPECT_FALSE(writersGone(logind.held(0)));

  logind.emitSleep(true);
  ASSERT_TRUE(writersGone(logind.held(0), kReleaseWaitMs));
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(heldAtTheEnd.load());
  EXPECT_EQ(0u, releasedAtTheEnd.load());
  // Counted just after the descriptor closes, on the power thread.
  EXPECT_TRUE(testclock::waitUntil([&] { return power->counts().inhibitorsReleased == 1; }));

  logind.emitSleep(false);
  // Taken again once the client holds the new descriptor, not merely once logind gave it.
  ASSERT_TRUE(testclock::waitUntil([&] { return power->counts().inhibitorsTaken == 2; }));
  EXPECT_EQ(2u, logind.granted());
  EXPECT_FALSE(writersGone(logind.held(1)));
  EXPECT_TRUE(events.waitCount(2));

  power->stop();
  EXPECT_EQ(2u, power->counts().inhibitorsReleased);
  EXPECT_TRUE(writersGone(logind.held(1), kReleaseWaitMs));
}

// stop while the inhibitor is being taken again: the call in flight fails or completes, and
// either way every descriptor logind handed out is let go (a cancelled call could keep the
// reply, and its descriptor, in the bus library for good).
TEST_F(LogindPowerEvents, StopWhileTakingTheInhibitorLetsEveryDescriptorGo) {
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ready());
  for (int round = 0; round < 50; ++round) {
    std::unique_ptr<sp::PowerEvents> power = sp::makeLogindPowerEvents(bus.address());
    ASSERT_TRUE(power->start([](bool) {}));
    size_t granted = logind.granted();
    logind.emitSleep(true);
    logind.emitSleep(false);
    // Logind has handed out the new descriptor; its reply is on the way to the client.
    ASSERT_TRUE(testclock::waitUntil([&] { return logind.granted() == granted + 1; }));
    power->stop();
    sp::PowerEventCounts counts = power->counts();
    EXPECT_EQ(counts.inhibitorsTaken, counts.inhibitorsReleased) << "round " << round;
    for (size_t index = 0; index < logind.granted(); ++index)
      ASSERT_TRUE(writersGone(logind.held(index), kReleaseWaitMs))
          << "round " << round << ", descriptor " << index;
  }
}

TEST_F(LogindPowerEvents, ARefusedInhibitorDoesNotStopEvents) {
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ready());
  logind.refuse = true;
  Events events;
  auto power = sp::makeLogindPowerEvents(bus.address());
  ASSERT_TRUE(power->start([&](bool suspending) { events.add(suspending); }));
  EXPECT_EQ(1, logind.calls.load());
  logind.emitSleep(true);
  logind.emitSleep(false);
  ASSERT_TRUE(events.waitCount(2));
  EXPECT_EQ((std::vector<bool>{true, false}), events.seen());
  EXPECT_TRUE(testclock::waitUntil([&] { return logind.calls.load() == 2; }));  // asked again after the wake-up
  EXPECT_EQ(0u, logind.granted());
}

TEST_F(LogindPowerEvents, IgnoresSignalsNotFromLogind) {
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ready());
  Events events;
  auto power = sp::makeLogindPowerEvents(bus.address());
  ASSERT_TRUE(power->start([&](bool suspending) { events.add(suspending); }));
  ASSERT_NE("", logind.client());
  spoofSleep(bus.address(), logind.client(), false);
  logind.emit(g_variant_new("(s)", "not a boolean"));
  logind.emitSleep(true);
  // The bus hands the connection its signals in the order it routed them, and the others went
  // before this one: once it is seen, they have been looked at.
  ASSERT_TRUE(events.waitCount(1));
  EXPECT_EQ((std::vector<bool>{true}), events.seen());
}

TEST_F(LogindPowerEvents, FollowsLogindToItsNewOwner) {
  FakeLogind first(bus.address());
  ASSERT_TRUE(first.ready());
  Events events;
  auto power = sp::makeLogindPowerEvents(bus.address());
  ASSERT_TRUE(power->start([&](bool suspending) { events.add(suspending); }));
  ASSERT_EQ(1u, first.granted());

  FakeLogind second(bus.address(), kReplaceExisting | kDoNotQueue);
  ASSERT_TRUE(second.ready());
  ASSERT_TRUE(testclock::waitUntil([&] { return second.granted() == 1; }));
  EXPECT_TRUE(writersGone(first.held(0), kReleaseWaitMs));
  first.emitSleep(false);
  first.sync();
  second.emitSleep(true);
  // The old owner's signal reached the bus first (sync), so it was looked at before this one.
  ASSERT_TRUE(events.waitCount(1));
  EXPECT_EQ((std::vector<bool>{true}), events.seen());
}

TEST_F(LogindPowerEvents, StartIsFalseWithoutLogind) {
  auto power = sp::makeLogindPowerEvents(bus.address());
  EXPECT_FALSE(power->start([](bool) { ADD_FAILURE() << "no event expected"; }));
  power->stop();
  EXPECT_FALSE(power->start(nullptr));
}

// A wait limit far longer than any start or stop here takes: an outcome that came before it
// came from the bus, never from a wait running out.
constexpr auto kLongWaitLimit = std::chrono::milliseconds(120s);
constexpr auto kWellWithinTheLimit = 30s;

TEST_F(LogindPowerEvents, StartIsFalseQuicklyForABusThatIsNotThere) {
  for (const char* address :
       {"unix:path=/nonexistent/sentrava/bus", "not an address", "tcp:host=127.0.0.1,port=1"}) {
    auto power = sp::makeLogindPowerEvents(address, kLongWaitLimit);
    Clock::time_point begin = Clock::now();
    EXPECT_FALSE(power->start([](bool) {})) << address;
    EXPECT_LT(Clock::now() - begin, kWellWithinTheLimit) << address;
  }
}

TEST_F(LogindPowerEvents, StopWaitsForARunningCallbackAndStartWorksAgain) {
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ready());
  std::atomic<bool> inside{false}, letGo{false}, finished{false};
  Events events;
  auto power = sp::makeLogindPowerEvents(bus.address());
  ASSERT_TRUE(power->start([&](bool suspending) {
    inside = true;
    // Held here until stop is seen waiting (or has returned, which is the fault shown).
    letGo.wait(false);
    finished = true;
    events.add(suspending);
  }));
  logind.emitSleep(true);
  ASSERT_TRUE(testclock::waitUntil([&] { return inside.load(); }));
  bool finishedWhenStopped = false;
  EXPECT_TRUE(testclock::actWhileWaiting(
      [&] {
        power->stop();
        finishedWhenStopped = finished.load();
      },
      [&] {
        letGo = true;
        letGo.notify_all();
      }));
  EXPECT_TRUE(finishedWhenStopped);
  EXPECT_EQ(1u, power->counts().callbacksReturned);

  // What logind sends after stop reaches no callback: stop has closed the run's connection,
  // and once the bus answers that the run is gone it has routed both signals, which went out
  // before the question.
  std::string client = logind.client();
  logind.emitSleep(false);
  logind.emitSleep(true);
  ASSERT_TRUE(testclock::waitUntil([&] { return !logind.seesOnBus(client); }));
  EXPECT_EQ(1u, events.count());
  EXPECT_EQ(1u, power->counts().callbacksReturned);

  Events again;
  ASSERT_TRUE(power->start([&](bool suspending) { again.add(suspending); }));
  EXPECT_EQ(2u, logind.granted());
  logind.emitSleep(false);
  EXPECT_TRUE(again.waitCount(1));
}

TEST_F(LogindPowerEvents, StopAndDestructionFromTheCallbackDoNotWaitForThemselves) {
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ready());
  std::atomic<int> calls{0};
  auto power = sp::makeLogindPowerEvents(bus.address());
  ASSERT_TRUE(power->start([&](bool) {
    power->stop();
    EXPECT_FALSE(power->start([](bool) {}));
    ++calls;
  }));
  logind.emitSleep(true);
  ASSERT_TRUE(testclock::waitUntil([&] { return calls.load() == 1; }));
  logind.emitSleep(false);
  EXPECT_TRUE(writersGone(logind.held(0), kReleaseWaitMs));
  ASSERT_TRUE(power->start([](bool) {}));  // joins the thread that stopped itself
  EXPECT_EQ(1, calls.load());  // that thread is gone: no later call can come from it
  power->stop();

  std::atomic<bool> destroyed{false};
  auto doomed = sp::makeLogindPowerEvents(bus.address());
  ASSERT_TRUE(doomed->start([&](bool) {
    doomed.reset();
    destroyed = true;
  }));
  logind.emitSleep(true);
  EXPECT_TRUE(testclock::waitUntil([&] { return destroyed.load(); }));
}

TEST_F(LogindPowerEvents, ABusThatGoesAwayNeitherCrashesNorHangsStop) {
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ready());
  Events events;
  auto power = sp::makeLogindPowerEvents(bus.address(), kLongWaitLimit);
  ASSERT_TRUE(power->start([&](bool suspending) { events.add(suspending); }));
  logind.emitSleep(true);
  ASSERT_TRUE(events.waitCount(1));
  bus.kill();
  // The run has seen its bus go, so stop meets a connection closed under it.
  ASSERT_TRUE(testclock::waitUntil([&] { return power->counts().connectionsLost == 1; }));
  Clock::time_point begin = Clock::now();
  power->stop();
  EXPECT_LT(Clock::now() - begin, kWellWithinTheLimit);
  EXPECT_EQ(1u, events.count());
}
