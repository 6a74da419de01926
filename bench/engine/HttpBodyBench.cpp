// Body throughput of one transfer through HttpRequest (the message client, the 752-byte
// cutting and the session core's handlers) from the local test origin, against
// `curl -s -o /dev/null` fetching the same file from the same origin. Both first show that
// they received every byte; then the runs alternate, one transfer at a time. Prints the
// medians in MB/s and the ratio of the times (ours / curl). Ours runs from the start call to
// the completion; curl's is its own time_total, from connecting to the last byte.
//
//   engine_http_body [runs] [size in MiB, default 64]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "csm/cmc.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"
#include "parsers/MillisecondClock.h"
#include "session/HttpRequest.h"
#include "session/MessageClientTransport.h"

#include "Median.h"

namespace {

using sentrava::bench::median;

using Clock = std::chrono::steady_clock;
using namespace orbel::abr;

class CountingListener : public TransferListener {
 public:
  void onTransferData(HttpRequest*, const TransferPiece* piece, int32_t, int32_t) override {
    if (piece != nullptr) bytes += piece->length;
  }
  int32_t onTransferHeaders(HttpRequest*, int32_t, int32_t) override { return 1; }
  void onTransferComplete(HttpRequest*, int32_t c, int32_t) override {
    std::lock_guard lock(mutex);
    code = c;
    done = true;
    changed.notify_all();
  }
  uint64_t bytes = 0;
  int32_t code = 1;
  bool done = false;
  std::mutex mutex;
  std::condition_variable changed;
};

// Seconds for one transfer, and the bytes it delivered.
double ours(MessageClientTransport& transport, HttpRequest* request, const std::string& url,
            uint64_t& bytes) {
  CountingListener listener;
  const auto t0 = Clock::now();
  TransferStart start{&listener, url, 0, 0, 0};
  if (transport.startRequest(request, true, start) != 0) return -1;
  std::unique_lock lock(listener.mutex);
  listener.changed.wait(lock, [&] { return listener.done; });
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  bytes = listener.code == 0 ? listener.bytes : 0;
  return s;
}

// The message client alone, its data callback counting: what HttpRequest adds is the rest.
struct RawCount {
  uint64_t bytes = 0;
  int status = -1;
  std::mutex mutex;
  std::condition_variable changed;
};
int rawData(int, int, const void*, int32_t n, void* user) {
  static_cast<RawCount*>(user)->bytes += uint32_t(n);
  return 0;
}
int rawComplete(int, int, int status, void* user) {
  auto* c = static_cast<RawCount*>(user);
  std::lock_guard lock(c->mutex);
  c->status = status;
  c->changed.notify_all();
  return 0;
}
double raw(int channel, const std::string& url, uint64_t& bytes) {
  RawCount count;
  const cmc_callbacks callbacks = {nullptr, rawData, rawComplete};
  int message = 0;
  cmc_create_message_handle(channel, &message);
  cmc_request request{};
  request.url = url.c_str();
  request.timeout_ms = 10000;
  const auto t0 = Clock::now();
  cmc_send_message(channel, message, &request, &callbacks, &count);
  std::unique_lock lock(count.mutex);
  count.changed.wait(lock, [&] { return count.status != -1; });
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  cmc_destroy_message_handle(channel, message);
  bytes = count.status == 0 ? count.bytes : 0;
  return s;
}

// curl's own measure of the transfer (connect to last byte), without its process start-up.
double curl(const std::string& url, uint64_t& bytes) {
  const std::string out = enginetest::runProgram(
      {"curl", "-s", "-o", "/dev/null", "-w", "%{size_download} %{time_total}", url});
  char* end = nullptr;
  bytes = std::strtoull(out.c_str(), &end, 10);
  return std::strtod(end, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const uint64_t size = uint64_t(argc > 2 ? std::max(1, std::atoi(argv[2])) : 64) << 20;
  char folder[] = "/tmp/http-body-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string path = std::string(folder) + "/body.ts";
  {
    std::vector<char> block(1 << 20);
    uint32_t seed = 5;
    for (char& c : block) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    std::ofstream file(path, std::ios::binary);
    for (uint64_t at = 0; at < size; at += block.size()) file.write(block.data(), block.size());
  }
  int status = 1;
  {
    enginetest::OriginServer origin(folder);
    int channel = -1;
    if (origin.running() && cmc_create(&channel) == 0 && channel >= 0) {
      MessageClientContext context;
      context.channel = channel;
      MessageClientTransport transport(systemMillisecondClock(), nullptr);
      transport.setContext(&context);
      HttpRequest* request = transport.createRequest(0, 0, 0);
      const std::string url = origin.url("/body.ts");
      uint64_t a = 0, b = 0;
      ours(transport, request, url, a);
      curl(url, b);
      if (a != size || b != size) {
        std::fprintf(stderr, "byte counts differ: ours %llu, curl %llu, file %llu\n",
                     static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                     static_cast<unsigned long long>(size));
      } else {
        std::vector<double> oursTimes, curlTimes, rawTimes;
        uint64_t c = 0;
        for (int i = 0; i < runs; ++i) {
          oursTimes.push_back(ours(transport, request, url, a));
          curlTimes.push_back(curl(url, b));
          rawTimes.push_back(raw(channel, url, c));
        }
        const double mo = median(oursTimes);
        const double mc = median(curlTimes);
        const double mb = double(size) / (1 << 20);
        std::printf("HttpRequest  %8.1f MB/s (median of %d, %.0f MiB)\n", mb / mo, runs, mb);
        std::printf("curl         %8.1f MB/s\n", mb / mc);
        std::printf("cmc alone    %8.1f MB/s (the client without HttpRequest)\n",
                    mb / median(rawTimes));
        std::printf("ratio (time ours / curl) %.3f\n", mo / mc);
        status = 0;
      }
      transport.destroyRequest(request);
      cmc_destroy(channel);
    }
  }
  std::remove(path.c_str());
  rmdir(folder);
  return status;
}
