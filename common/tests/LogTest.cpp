#include "common/Log.h"
#include "common/LogSinks.h"
#include "common/MoxConfig.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using testsupport::readFile;

namespace {

// Collects the lines handed to it.
class CaptureSink : public Logger {
 public:
  explicit CaptureSink(bool longLayout = false) : long_(longLayout) {}
  void write(const char* line) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  }
  bool omitsTimestamp() const override { return !long_; }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
  bool long_;
};

void logVia(Logger& logger, bool withThread, unsigned level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void logVia(Logger& logger, bool withThread, unsigned level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logger.log(withThread, level, "ctx", "name", "file.cpp", 12, "func", format, args);
  va_end(args);
}

uint64_t justBeforeOneSecondPastMidnight() { return 20000ull * 86400000000ull + 999999; }

std::string threadHex() {
  char text[32];
  snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(syscall(SYS_gettid)));
  return text;
}

// Configures loggers through the main file of a fresh configuration.
void configure(const std::vector<std::pair<std::string, std::string>>& settings) {
  MoxConfig::shutdown();
  MoxConfig::setActiveBrand("testbrand");
  for (const auto& [key, value] : settings) MoxConfig::set(key, value);
}

}  // namespace

TEST(LogLine, LayoutsAndLevels) {
  orbel::util::setLogClockForTesting(&justBeforeOneSecondPastMidnight);
  CaptureSink shortSink, longSink(true);
  logVia(shortSink, true, orbel::util::level::ERR, "value %d", 7);
  logVia(shortSink, false, orbel::util::level::HI, "plain");
  logVia(longSink, true, orbel::util::level::MIL, "x");
  logVia(longSink, false, 3, "two bits");
  orbel::util::setLogClockForTesting(nullptr);
  auto s = shortSink.taken();
  auto l = longSink.taken();
  ASSERT_EQ(2u, s.size());
  ASSERT_EQ(2u, l.size());
  EXPECT_EQ("ORBEL:!ERRI:ctx-name[T:" + threadHex() + " M:file.cpp L:12 F:func] value 7\n", s[0]);
  EXPECT_EQ("ORBEL:!HII:ctx-name[M:file.cpp L:12 F:func] plain\n", s[1]);
  EXPECT_EQ("file.cpp(12): 00:00:00.999:ORBEL:!MILI:ctx-name[T:" + threadHex() + " F:func] x\n",
            l[0]);
  EXPECT_EQ("file.cpp(12): 00:00:00.999:ORBEL:!?I:ctx-name[F:func] two bits\n", l[1]);
}

TEST(LogLine, MaskFiltersBeforeFormatting) {
  CaptureSink sink;
  sink.setLevelMask(71);
  for (unsigned level : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u, 256u, 3u, 9u})
    logVia(sink, false, level, "m");
  std::vector<std::string> names;
  for (const auto& line : sink.taken()) names.push_back(line.substr(7, line.find("I:") - 7));
  EXPECT_EQ((std::vector<std::string>{"FTL", "ERR", "WRN", "MIL", "?"}),
            names);  // 3 = FTL|ERR passes
  CaptureSink all;   // mask 0 passes everything
  for (unsigned level : {8u, 256u, 1024u}) logVia(all, false, level, "m");
  EXPECT_EQ(3u, all.taken().size());
}

TEST(LogLine, LongMessagesAreCut) {
  CaptureSink sink;
  std::string big(3000, 'm');
  logVia(sink, false, 1, "%s", big.c_str());
  std::string line = sink.taken().at(0);
  EXPECT_EQ(2047u, line.size());  // the line buffer's limit
  EXPECT_NE('\n', line.back());
  std::string prefix = "ORBEL:!FTLI:ctx-name[M:file.cpp L:12 F:func] ";
  EXPECT_EQ(prefix + std::string(2047 - prefix.size(), 'm'), line);
}

TEST(LogStore, SharesDescriptorsPerPathAndCommitsEveryLine) {
  std::string folder = testsupport::freshFolder("store");
  std::string path = folder + "/a.log";
  auto first = orbel::util::LogStore::getFD(path.c_str());
  auto second = orbel::util::LogStore::getFD(path.c_str());
  ASSERT_TRUE(orbel::util::LogStore::isOpen(first));
  EXPECT_EQ(first, second);
  auto other = orbel::util::LogStore::getFD((folder + "/A.log").c_str());
  EXPECT_NE(first->first, other->first);
  EXPECT_FALSE(orbel::util::LogStore::isOpen(
      orbel::util::LogStore::getFD((folder + "/no/such.log").c_str())));
  EXPECT_EQ(0, orbel::util::LogStore::writeStr({}, "x"));
  std::string big(5000, 'b');
  EXPECT_EQ(2048, orbel::util::LogStore::writeStr(first, big.c_str()));
  EXPECT_EQ(2048, testsupport::fileSize(path));
  struct stat status {};
  stat(path.c_str(), &status);
  EXPECT_EQ(0600u, status.st_mode & 0777);
}

TEST(Loggers, FileLoggerFromConfigurationWritesTheLongLayout) {
  std::string folder = testsupport::freshFolder("logs");
  configure({{"srv.log.file", folder + "/srv"}, {"srv.log.mask", "255"}});
  setenv("USERNAME", "ann", 1);
  registerLogGroup("srv");
  ASSERT_TRUE(hasDefaultLogger());
  orbel::util::setLogClockForTesting(&justBeforeOneSecondPastMidnight);
  int line = __LINE__ + 1;
  SV_LOG(API, "anything", "started %s on %d", "server", 9005);
  SV_LOG(CTL, "anything", "masked out");
  orbel::util::setLogClockForTesting(nullptr);
  // Lines logged before any logger existed (by earlier tests) come first; ours is last.
  std::string expected = std::string(__FILE__) + "(" + std::to_string(line) +
                         "): 00:00:00.999:ORBEL:!APII:-anything[T:" + threadHex() +
                         " F:TestBody] started server on 9005\n";
  std::string text = readFile(folder + "/srv.ann.log");
  ASSERT_GE(text.size(), expected.size());
  EXPECT_EQ(expected, text.substr(text.size() - expected.size()));

  // Sub-loggers: one of their own, or the group's under their key.
  configure({{"srv.log.file", folder + "/srv"}, {"srv.ipc.1.log.file", folder + "/ipc"}});
  registerLogger("srv", "", "ipc", "1");
  registerLogger("srv", "", "le", "");
  EXPECT_TRUE(hasLoggerForKey("ipc.1"));
  EXPECT_FALSE(hasLoggerForKey("le"));  // no group logger registered under "srv"
  SV_LOG(ERR, "ipc.1", "to ipc");
  EXPECT_NE(std::string::npos, readFile(folder + "/ipc.ann.log").find("to ipc"));
  unsetenv("USERNAME");
}

TEST(Loggers, FactoryChoosesTheSinkBySettings) {
  std::string folder = testsupport::freshFolder("factory");
  configure({{"a.log.console", "true"},
             {"a.log.stdout", "true"},
             {"b.log.discard", "yes"},
             {"c.log.port", "5000"},
             {"d.log.debugger", "1"},
             {"e.log.host", "localhost"},
             {"e.log.port", "5000"},
             {"e.log.mask", "8"},
             {"f.log.file", folder + "/no/such/dir/f"}});
  auto a = createLogger("a", false);
  ASSERT_TRUE(dynamic_cast<LockedLogSink*>(a.get()));
  EXPECT_TRUE(a->omitsTimestamp());  // switch A wins over D
  EXPECT_EQ(71u, a->levelMask());
  EXPECT_TRUE(dynamic_cast<NullLogger*>(createLogger("b", false).get()));
  EXPECT_FALSE(createLogger("c", false));  // a port without a host decides nothing
  EXPECT_FALSE(createLogger("none", false));
  auto d = createLogger("d", false);
  ASSERT_TRUE(dynamic_cast<LockedLogSink*>(d.get()));
  EXPECT_TRUE(dynamic_cast<DebugOutputSink*>(&static_cast<LockedLogSink&>(*d).inner()));
  auto e = createLogger("e", false);
  ASSERT_TRUE(dynamic_cast<SocketLogSink*>(e.get()));
  EXPECT_EQ(8u, e->levelMask());
  try {
    createLogger("f", false);
    ADD_FAILURE() << "no exception";
  } catch (const MoxConfigException& error) {
    EXPECT_EQ("Cannot open logfile " + folder + "/no/such/dir/f for f", error.message());
  }
  // Group-scoped: mask and host come from the group, file and port from the full name.
  configure({{"g.log.mask", "2"}, {"g.log.host", "localhost"}, {"g.sub.log.port", "6000"}});
  auto scoped = createLogger("g.sub", true);
  ASSERT_TRUE(dynamic_cast<SocketLogSink*>(scoped.get()));
  EXPECT_EQ(2u, scoped->levelMask());
}

TEST(Loggers, UdpSinkDeliversDatagramsTo127001) {
  int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address));
  socklen_t length = sizeof address;
  getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  configure({{"udp.log.host", "localhost"}, {"udp.log.port", std::to_string(port)}});
  auto logger = createLogger("udp", false);
  ASSERT_TRUE(logger);
  logVia(*logger, false, orbel::util::level::WRN, "over %s", "udp");
  char datagram[4096] = {};
  timeval timeout{5, 0};
  setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ssize_t got = recv(receiver, datagram, sizeof datagram - 1, 0);
  close(receiver);
  ASSERT_GT(got, 0);
  EXPECT_EQ("ORBEL:!WRNI:ctx-name[M:file.cpp L:12 F:func] over udp\n",
            std::string(datagram, static_cast<size_t>(got)));
  SocketLogSink unresolvable("no-such-host.invalid", 1, false);
  EXPECT_FALSE(unresolvable.connected());
}

TEST(Loggers, RoutingAndDefaultReplacementUnderLoad) {
  auto named = std::make_shared<CaptureSink>();
  setLoggerForKey("0.routed", named);
  auto first = std::make_shared<CaptureSink>();
  setDefaultLogger(first);
  SV_LOG(ERR, "routed", "to the named logger");
  SV_LOG(ERR, "other", "to the default");
  EXPECT_EQ(1u, named->taken().size());
  EXPECT_EQ(1u, first->taken().size());
  aliasLogger("alias", "0.routed");
  EXPECT_TRUE(hasLoggerForKey("alias"));
  aliasLogger("nothing", "missing");
  EXPECT_FALSE(hasLoggerForKey("nothing"));

  // Threads log while the default logger is replaced: no line is lost or torn.
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      while (!stop) SV_LOG(ERR, "busy", "line");
    });
  std::vector<std::shared_ptr<CaptureSink>> replacements;
  for (int i = 0; i < 200; ++i) {
    replacements.push_back(std::make_shared<CaptureSink>());
    setDefaultLogger(replacements.back());
  }
  stop = true;
  for (auto& w : writers) w.join();
  for (const auto& sink : replacements)
    for (const auto& line : sink->taken()) ASSERT_NE(std::string::npos, line.find("] line\n"));
}

TEST(VersionRegistry, DropsTheMarker) {
  getVersionRegistry().add("Comp", "1.0", "@(#)Comp: 1.0 (Jan 1 2026)");
  getVersionRegistry().add("Other", "2", "Other 2");
  auto entries = getVersionRegistry().entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ("Comp: 1.0 (Jan 1 2026)", entries[entries.size() - 2]);
  EXPECT_EQ("Other 2", entries.back());
}
