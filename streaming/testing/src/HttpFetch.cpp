#include "enginetest/HttpFetch.h"

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "csm/cmc.h"

namespace enginetest {

namespace {

struct Exchange {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  FetchResult result;

  static int onHeaders(int, int, const cmc_response* response, void* user) {
    auto* e = static_cast<Exchange*>(user);
    std::lock_guard lock(e->mutex);
    e->result.status = response->status;
    e->result.contentLength = response->content_length;
    for (int i = 0; i < response->header_count; ++i) {
      e->result.headers.emplace_back(response->headers[i].name, response->headers[i].value);
    }
    return 0;
  }
  static int onData(int, int, const void* bytes, int32_t length, void* user) {
    auto* e = static_cast<Exchange*>(user);
    std::lock_guard lock(e->mutex);
    const auto* b = static_cast<const uint8_t*>(bytes);
    e->result.pieces.emplace_back(b, b + length);
    return 0;
  }
  static int onComplete(int, int, int status, void* user) {
    auto* e = static_cast<Exchange*>(user);
    std::lock_guard lock(e->mutex);
    e->result.completion = status;
    e->finished = true;
    e->done.notify_all();
    return 0;
  }
};

const cmc_callbacks kCallbacks = {&Exchange::onHeaders, &Exchange::onData, &Exchange::onComplete};

}  // namespace

std::string FetchResult::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  }
  return {};
}

std::vector<uint8_t> FetchResult::body() const {
  std::vector<uint8_t> all;
  for (const auto& p : pieces) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::string FetchResult::text() const {
  const std::vector<uint8_t> b = body();
  return std::string(b.begin(), b.end());
}

FetchResult fetch(const std::string& url, uint64_t first, uint64_t last, bool head) {
  Exchange exchange;
  int channel = -1;
  int message = -1;
  if (cmc_create(&channel) != 0 || channel < 0) return exchange.result;
  if (cmc_create_message_handle(channel, &message) == 0) {
    cmc_request request{};
    request.url = url.c_str();
    request.method = head ? 2 : 0;
    request.range_start = first;
    request.range_end = last;
    request.timeout_ms = 20000;
    if (cmc_send_message(channel, message, &request, &kCallbacks, &exchange) == 0) {
      std::unique_lock lock(exchange.mutex);
      if (!exchange.done.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return exchange.finished; })) {
        lock.unlock();
        cmc_cancel_message(channel, message);
        lock.lock();
        exchange.done.wait_for(lock, std::chrono::seconds(10), [&] { return exchange.finished; });
      }
    }
    cmc_destroy_message_handle(channel, message);
  }
  cmc_destroy(channel);
  std::lock_guard lock(exchange.mutex);
  return exchange.result;
}

}  // namespace enginetest
