// The JSON-RPC round trip of a small request ("Init") on one kept-open connection to the real
// server, against the round trip of the same text through a websocketpp echo server in the
// same program: both answered replies are checked first, then blocks of requests alternate
// between the two, and the medians and 99th percentiles over all requests after a warm-up
// are printed with the ratios (ours / echo). Then the delay that a 30 MB request on one
// connection causes to small requests on another connection of the real server.
//
//   rpc_roundtrip [--requests N] [--warmup N] [--block N] [--passes N] [--large-rounds N]
//                 [--server-cpu N] [--client-cpu N]
//
// The round trips are measured in --passes passes of --requests requests each side. Each pass
// is printed; the figures are the medians over the passes, and the ratios the medians of the
// passes' own ratios, for which both sides met the same conditions. On a shared machine the
// conditions change from pass to pass (a neighbour's load on the host can slow both sides by a
// third for a while), and one pass's 99th percentile, its 100th longest round trip, moves with
// how many of the machine's interruptions happened to meet each side; percentiles of all
// passes pooled would mix slow and quick passes, so their p50 need not lie between the sides'
// own. How busy the measuring CPUs were with other programs is printed with the figures.

#include "BenchClient.h"
#include "EchoServer.h"

#include "common/MoxConfig.h"
#include "json/Element.h"
#include "json/Reader.h"
#include "kestrix/KestrixServer.h"
#include "kestrix/QuorvinAPIJsonWrapper.h"
#include "rpc/SessionWatch.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int requests = 10000;
  int warmup = 1000;
  int block = 100;
  int passes = 7;
  int largeRounds = 5;
  size_t largeBytes = 30'000'000;
  int serverCpu = -1;  // -1: not pinned
  int clientCpu = -1;
};

// Pins the calling thread (and the threads it starts afterwards) to one CPU.
void pinTo(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0)
    throw std::runtime_error("cannot pin to CPU " + std::to_string(cpu));
}

// Init with the version text the server supports ("10.1"): a good result, never an error.
std::string initRequest(long id, const std::string& text = "10.1") {
  return R"({"jsonrpc":"2.0","method":"Init","params":{"initText":")" + text + R"("},"id":)" +
         std::to_string(id) + "}";
}

// The reply of the real server to initRequest(id): a result with a good header and the id.
void checkReply(const std::string& reply, long id) {
  json::Object message = json::read(reply).asObject();
  const json::Element* replyId = message.find("id");
  if (!replyId || !replyId->isNumber() || replyId->asNumber() != static_cast<double>(id))
    throw std::runtime_error("a reply with the wrong id: " + reply.substr(0, 200));
  const json::Element* result = message.find("result");
  if (!result || result->asObject().at("header").asObject().at("severity").asNumber() != 0)
    throw std::runtime_error("not a good result: " + reply.substr(0, 200));
}

// Checks the real server's replies as cheaply as the echo's are (one comparison of texts), so
// that the check, though after the clock, leaves neither side's next round trip colder: once a
// reply has been checked in full, the replies that follow must be the same text with their own
// id. A reply that is not is checked in full, and then is the text the next ones must match.
class ReplyCheck {
 public:
  void operator()(const std::string& reply, long id) {
    char digits[24];
    const std::string_view idText(
        digits, static_cast<size_t>(std::snprintf(digits, sizeof digits, "%ld", id)));
    if (learned_ && reply.size() == head_.size() + idText.size() + tail_.size() &&
        std::string_view(reply).substr(0, head_.size()) == head_ &&
        std::string_view(reply).substr(head_.size(), idText.size()) == idText &&
        std::string_view(reply).substr(head_.size() + idText.size()) == tail_)
      return;
    checkReply(reply, id);
    const std::string member = "\"id\":" + std::string(idText);
    const size_t at = reply.rfind(member);
    learned_ = at != std::string::npos;
    if (!learned_) return;
    head_ = reply.substr(0, at + member.size() - idText.size());
    tail_ = reply.substr(at + member.size());
  }

 private:
  bool learned_ = false;
  std::string head_, tail_;  // the reply before and after the id's digits
};

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

double microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// One request and its reply; the reply is checked: the echo's is the request, the real
// server's by `check`.
double roundTrip(BenchClient& client, long id, ReplyCheck* check) {
  std::string request = initRequest(id);
  Clock::time_point start = Clock::now();
  client.send(request);
  std::string reply = client.receive();
  Clock::time_point end = Clock::now();
  if (check) {
    (*check)(reply, id);  // after the clock
  } else if (reply != request) {
    throw std::runtime_error("the echo differs");
  }
  return microseconds(end - start);
}

struct Figures {
  double p50, p99;
};

// What a CPU has done since boot, in seconds (/proc/stat): busy (user, nice, system, irq and
// softirq time) and stolen by the hypervisor.
struct CpuTimes {
  double busy = 0, steal = 0;
};

CpuTimes cpuTimes(int cpu) {
  std::ifstream stat("/proc/stat");
  const std::string name = "cpu" + std::to_string(cpu);
  std::string line;
  const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  while (std::getline(stat, line)) {
    std::istringstream fields(line);
    std::string label;
    fields >> label;
    if (label != name) continue;
    double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    fields >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    return {(user + nice + system + irq + softirq) * tick, steal * tick};
  }
  return {};
}

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// How much of the measuring CPUs' time went to other programs while the round trips ran: every
// thread of this program is pinned to them, so what they did beyond this program's own time
// was someone else's.
class LoadWatch {
 public:
  explicit LoadWatch(const Options& options) {
    if (options.serverCpu >= 0) cpus_.push_back(options.serverCpu);
    if (options.clientCpu >= 0 && options.clientCpu != options.serverCpu)
      cpus_.push_back(options.clientCpu);
    start_ = now();
  }
  void print() const {
    std::ifstream loadavg("/proc/loadavg");
    double one = 0, five = 0;
    loadavg >> one >> five;
    std::printf("  machine: load average %.2f (1 min), %.2f (5 min), %ld CPUs\n", one, five,
                sysconf(_SC_NPROCESSORS_ONLN));
    if (cpus_.empty()) {
      std::printf("  (not pinned: the other programs' share of the measuring CPUs is unknown)\n");
      return;
    }
    Sample end = now();
    const double wall = end.wall - start_.wall;
    const double others = (end.busy - start_.busy) - (end.ours - start_.ours);
    std::printf(
        "  measuring CPUs' time taken by other programs: %.0f%% (stolen by the hypervisor "
        "%.0f%%)\n",
        std::max(0.0, 100 * others / (wall * static_cast<double>(cpus_.size()))),
        100 * (end.steal - start_.steal) / (wall * static_cast<double>(cpus_.size())));
  }

 private:
  struct Sample {
    double wall = 0, busy = 0, steal = 0, ours = 0;
  };
  Sample now() const {
    Sample sample;
    sample.wall = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    for (int cpu : cpus_) {
      CpuTimes times = cpuTimes(cpu);
      sample.busy += times.busy;
      sample.steal += times.steal;
    }
    sample.ours = processCpuSeconds();
    return sample;
  }
  std::vector<int> cpus_;
  Sample start_;
};

// One pass: `requests` round trips each side in alternating blocks, ours first in every
// other block.
void measurePass(const Options& options, BenchClient& ours, BenchClient& echo, ReplyCheck& check,
                 long& id, std::vector<double>& oursTimes, std::vector<double>& echoTimes) {
  oursTimes.clear();
  echoTimes.clear();
  bool oursFirst = true;
  while (static_cast<int>(oursTimes.size()) < options.requests) {
    int count = std::min(options.block, options.requests - static_cast<int>(oursTimes.size()));
    for (int side = 0; side < 2; ++side) {
      bool isOurs = (side == 0) == oursFirst;
      for (int i = 0; i < count; ++i)
        (isOurs ? oursTimes : echoTimes)
            .push_back(roundTrip(isOurs ? ours : echo, id++, isOurs ? &check : nullptr));
    }
    oursFirst = !oursFirst;
  }
}

void printRoundTrips(const Options& options, BenchClient& ours, BenchClient& echo) {
  long id = 1;
  ReplyCheck check;
  // The first check: each side answers what it must.
  roundTrip(ours, id++, &check);
  roundTrip(echo, id++, nullptr);
  for (int i = 0; i < options.warmup; ++i) {
    roundTrip(ours, id++, &check);
    roundTrip(echo, id++, nullptr);
  }
  std::printf(
      "JSON-RPC round trip, one kept-open connection, %d passes of %d requests each after %d\n"
      "warm-up, alternating blocks of %d (Init, %zu bytes)\n",
      options.passes, options.requests, options.warmup, options.block, initRequest(1).size());
  LoadWatch load(options);
  std::vector<double> oursTimes, echoTimes, o50, o99, e50, e99, r50, r99;
  oursTimes.reserve(options.requests);
  echoTimes.reserve(options.requests);
  for (int pass = 0; pass < options.passes; ++pass) {
    measurePass(options, ours, echo, check, id, oursTimes, echoTimes);
    const Figures o{percentile(oursTimes, 0.50), percentile(oursTimes, 0.99)};
    const Figures e{percentile(echoTimes, 0.50), percentile(echoTimes, 0.99)};
    o50.push_back(o.p50);
    o99.push_back(o.p99);
    e50.push_back(e.p50);
    e99.push_back(e.p99);
    r50.push_back(o.p50 / e.p50);
    r99.push_back(o.p99 / e.p99);
    std::printf(
        "  pass %d: ours p50 %6.1f p99 %6.1f us, echo p50 %6.1f p99 %6.1f us, ratios %.2f %.2f\n",
        pass + 1, o.p50, o.p99, e.p50, e.p99, r50.back(), r99.back());
  }
  std::printf("  medians of the %d passes (ratios: of the passes' ratios):\n", options.passes);
  std::printf("  %-22s p50 %8.1f us   p99 %8.1f us\n", "server (Init)", percentile(o50, 0.5),
              percentile(o99, 0.5));
  std::printf("  %-22s p50 %8.1f us   p99 %8.1f us\n", "websocketpp echo", percentile(e50, 0.5),
              percentile(e99, 0.5));
  std::printf("  ratio (ours / echo)    p50 %8.2f      p99 %8.2f   (passes %.2f-%.2f, %.2f-%.2f)\n",
              percentile(r50, 0.5), percentile(r99, 0.5), *std::min_element(r50.begin(), r50.end()),
              *std::max_element(r50.begin(), r50.end()), *std::min_element(r99.begin(), r99.end()),
              *std::max_element(r99.begin(), r99.end()));
  if (std::getenv("RPC_BENCH_SPREAD"))
    for (double q : {0.1, 0.5, 0.75, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999})
      std::printf("    last pass q%.3f ours %8.1f echo %8.1f\n", q, percentile(oursTimes, q),
                  percentile(echoTimes, q));
  load.print();
}

// While one connection's 30 MB request is received, parsed and answered, another connection
// sends small requests one after another; the longest of their round trips is the delay the
// large request causes. Printed per round, with the median over the rounds.
void printLargeRequestDelay(const Options& options, uint16_t port,
                            const std::vector<std::string>& protocols) {
  BenchClient small(port, protocols);
  BenchClient large(port, protocols);
  long id = 1'000'000;
  ReplyCheck check;
  for (int i = 0; i < 200; ++i) roundTrip(small, id++, &check);
  // "10.1." and then padding: the version reads as 10.1, what follows the second dot is left.
  std::string padding = "10.1." + std::string(options.largeBytes - initRequest(0).size() - 1, 'a');
  std::vector<double> worst, largeTimes, counts;
  for (int round = 0; round < options.largeRounds; ++round) {
    long largeId = id++;
    std::string request = initRequest(largeId, padding);
    std::atomic<bool> answered{false};
    Clock::time_point sent = Clock::now();
    double largeTime = 0;
    std::string largeReply;
    std::thread sender([&] {
      large.send(request);
      largeReply = large.receive();
      largeTime = microseconds(Clock::now() - sent);
      answered = true;
    });
    double longest = 0;
    int during = 0;
    while (!answered) {
      longest = std::max(longest, roundTrip(small, id++, &check));
      ++during;
    }
    sender.join();
    checkReply(largeReply, largeId);
    worst.push_back(longest);
    largeTimes.push_back(largeTime);
    counts.push_back(during);
  }
  std::printf(
      "A %zu-byte request on one connection, %d rounds: the longest small round trip\n"
      "on another connection while it is in flight\n",
      options.largeBytes, options.largeRounds);
  for (int round = 0; round < options.largeRounds; ++round)
    std::printf(
        "  round %d: large request answered in %8.1f ms, %5.0f small requests meanwhile,"
        " longest %8.2f ms\n",
        round + 1, largeTimes[round] / 1000, counts[round], worst[round] / 1000);
  std::printf("  delay to other connections (median of the longest): %.2f ms\n",
              percentile(worst, 0.5) / 1000);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    long value = std::strtol(argv[i + 1], nullptr, 10);
    if (name == "--requests")
      options.requests = static_cast<int>(value);
    else if (name == "--warmup")
      options.warmup = static_cast<int>(value);
    else if (name == "--block")
      options.block = static_cast<int>(value);
    else if (name == "--passes")
      options.passes = static_cast<int>(value);
    else if (name == "--large-rounds")
      options.largeRounds = static_cast<int>(value);
    else if (name == "--server-cpu")
      options.serverCpu = static_cast<int>(value);
    else if (name == "--client-cpu")
      options.clientCpu = static_cast<int>(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (options.requests < 1 || options.block < 1 || options.passes < 1 || options.warmup < 0) {
    std::fprintf(stderr, "--requests, --block and --passes must be at least 1\n");
    return 2;
  }
  try {
    pinTo(options.serverCpu);  // the servers' threads are made from here on
    MoxConfig::setActiveBrand("benchbrand");
    MoxConfig::set("websocket.policy.port", 0);
    FaldrinRPC::overrideSessionActive(true);
    auto server = std::make_shared<KestrixServer>();
    std::string brand = "benchbrand";
    server->init(0, 0, brand, false);
    uint16_t port = server->server()->transport().listeningPort();
    std::vector<std::string> protocols = {"SvDrm.WebSockets", "osusername." + expectedUserName()};
    EchoServer echoServer;
    pinTo(options.clientCpu);
    if (options.serverCpu >= 0 || options.clientCpu >= 0)
      std::printf("servers' threads on CPU %d, client on CPU %d (-1: not pinned)\n",
                  options.serverCpu, options.clientCpu);
    {
      BenchClient ours(port, protocols);
      BenchClient echo(echoServer.port(), protocols);
      printRoundTrips(options, ours, echo);
    }
    if (options.largeRounds > 0) printLargeRequestDelay(options, port, protocols);
    server->terminate();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rpc_roundtrip: %s\n", error.what());
    return 1;
  }
  return 0;
}
