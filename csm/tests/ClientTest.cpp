// The message client end to end against the scripted server on 127.0.0.1.

#include "TestServer.h"

#include "csm/HttpTransport.h"
#include "csm/Memory.h"
#include "csm/MessageClient.h"
#include "csm/Modules.h"
#include "csm/ProxyBridge.h"
#include "csm/Url.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

using namespace csmtest;

namespace {

class Channel {
 public:
  Channel() { EXPECT_EQ(0, cmc_create(&id)); }
  ~Channel() {
    if (id != -1) {
      EXPECT_EQ(0, cmc_destroy(id));
    }
  }
  void setTransportOption(int option, int value) {
    int table;
    const char* transport;
    ASSERT_EQ(0, csm_channel_info(id, &table, nullptr, &transport));
    ASSERT_EQ(0, csm_module_set_option(table, transport, option, value));
  }
  // Sends one request; the message handle is returned.
  int send(Recorder& recorder, const std::string& path, uint64_t first = 0, uint64_t last = 0,
           int method = 0, const std::vector<cmc_header>& headers = {}, int timeout = 10000,
           const std::string& body = {}) {
    int message = -1;
    EXPECT_EQ(0, cmc_create_message_handle(id, &message));
    std::string url = path.find("://") == std::string::npos ? serverUrl() + path : path;
    cmc_request request{};
    request.url = url.c_str();
    request.method = method;
    request.body = body.data();
    request.body_length = static_cast<int32_t>(body.size());
    request.range_start = first;
    request.range_end = last;
    request.headers = headers.empty() ? nullptr : headers.data();
    request.header_count = static_cast<int32_t>(headers.size());
    request.timeout_ms = timeout;
    EXPECT_EQ(0, cmc_send_message(id, message, &request, &Recorder::kCallbacks, &recorder));
    return message;
  }
  int id = -1;
};

// Records the transport's events when the transport is registered by the test.
struct Events {
  static int record(const char*, int event, void* data, void* user) {
    auto* e = static_cast<Events*>(user);
    std::lock_guard<std::mutex> lock(e->mutex);
    e->seen.emplace_back(event, data ? *static_cast<int*>(data) : -1);
    e->added.notify_all();
    return 0;
  }
  // The events so far, once there are at least `count` of them (the limit is a hang guard:
  // events follow the completion on the module's thread).
  std::vector<std::pair<int, int>> list(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    added.wait_for(lock, std::chrono::seconds(60), [&] { return seen.size() >= count; });
    return seen;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  }
  // Whether an event other than the loop's start came after the first `from`.
  bool outcomeSince(size_t from) {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = from; i < seen.size(); ++i)
      if (seen[i].first != 1) return true;
    return false;
  }
  std::mutex mutex;
  std::condition_variable added;
  std::vector<std::pair<int, int>> seen;
};

// A bare transport module in a table of its own, with an event function.
class BareTransport {
 public:
  explicit BareTransport(Events* events) : events_(events) {
    csm_handle_table_acquire();
    EXPECT_EQ(0, csm_module_table_create(&table));
    EXPECT_EQ(0,
              csm_module_register(table, CSM_MODULE_HTTP_TRANSPORT, Events::record, events, &name));
    EXPECT_EQ(0, csm_module_start(table, name));
  }
  ~BareTransport() {
    csm_module_table_destroy(table);
    csm_handle_table_release();
  }
  struct Result {
    std::atomic<int> status{-1};
    std::atomic<int> headers{0};
    std::atomic<int> http_status{0};
    std::atomic<int> completions{0};
  };
  struct Outcome {
    int status, headers, http_status, completions;
  };
  static int onHeaders(int, int, const csm_response* r, void* c) {
    auto* result = static_cast<Result*>(c);
    ++result->headers;
    result->http_status = r->status;
    return 0;
  }
  static int onData(int, int, const void*, size_t, int, void*) { return 0; }
  static int onComplete(int, int, int status, void* c) {
    auto* result = static_cast<Result*>(c);
    result->status = status;
    ++result->completions;
    return 0;
  }
  Outcome get(const std::string& path, int timeout) {
    Result result;
    int message;
    EXPECT_EQ(0, csm_message_create(&message));
    csm_request request{};
    csm_url_create(&request.url);
    csm_url_parse(request.url, (serverUrl() + path).c_str());
    request.timeout_ms = timeout;
    csm_callbacks callbacks{onHeaders, onData, onComplete};
    const size_t before = events_->count();
    EXPECT_EQ(0, csm_module_send(table, message, name, &request, &callbacks, &result));
    csm_url_free(request.url);
    testclock::waitUntil([&] { return result.completions.load() != 0; });
    // The module's event for the outcome follows the completion on its thread: a second
    // completion would have come before it.
    EXPECT_TRUE(testclock::waitUntil([&] { return events_->outcomeSince(before); }));
    csm_message_destroy(message);
    return {result.status, result.headers, result.http_status, result.completions};
  }
  int table = -1;
  const char* name = nullptr;

 private:
  Events* events_;
};

}  // namespace

TEST(MessageClient, FetchesWhatCurlFetches) {
  const std::string path = "/bytes/300000";
  std::string file =
      std::string(std::getenv("SENTRAVA_TEST_ROOT") ? std::getenv("SENTRAVA_TEST_ROOT") : "/tmp") +
      "/curl-body.bin";
  run("curl -s -o '" + file + "' '" + serverUrl() + path + "'");
  std::ifstream in(file, std::ios::binary);
  std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(300000u, expected.size());

  Channel channel;
  Recorder recorder;
  int message = channel.send(recorder, path);
  ASSERT_TRUE(recorder.waitDone());
  EXPECT_EQ(0, recorder.status());
  EXPECT_EQ(1, recorder.completions());
  EXPECT_EQ(expected, recorder.body());
  auto parts = recorder.parts();
  ASSERT_EQ(1u, parts.size());
  EXPECT_EQ(200, parts[0].status);
  EXPECT_EQ(300000, parts[0].length);
  EXPECT_EQ("300000", parts[0].header("Content-Length"));
  EXPECT_EQ(0, cmc_destroy_message_handle(channel.id, message));
  EXPECT_EQ(3, cmc_destroy_message_handle(channel.id, message));
}

TEST(MessageClient, RangeTravelsOnlyWithBothEndsSet) {
  Channel channel;
  struct Case {
    uint64_t first, last;
    int status;
    std::string body;
  } cases[] = {
      {100, 199, 206, pattern(200).substr(100)},
      {0, 999, 200, pattern(5000)},  // a first byte of 0 fetches the whole resource
      {0, 0, 200, pattern(5000)},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    channel.send(recorder, "/bytes/5000", c.first, c.last);
    ASSERT_TRUE(recorder.waitDone());
    ASSERT_EQ(1u, recorder.parts().size());
    EXPECT_EQ(c.status, recorder.parts()[0].status) << c.first << "-" << c.last;
    EXPECT_EQ(c.body, recorder.body());
  }
}

TEST(MessageClient, ManyTransfersAtOnce) {
  Channel channel;
  std::vector<std::unique_ptr<Recorder>> recorders;
  for (int i = 0; i < 12; ++i) {
    recorders.push_back(std::make_unique<Recorder>());
    channel.send(*recorders.back(), "/bytes/" + std::to_string(1000 * (i + 1)));
  }
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(recorders[i]->waitDone());
    EXPECT_EQ(pattern(1000 * (i + 1)), recorders[i]->body());
    EXPECT_EQ(1, recorders[i]->completions());
  }
}

TEST(MessageClient, NotFoundCompletesWithItsStatusAndEvent) {
  Channel channel;
  Recorder recorder;
  channel.send(recorder, "/status/404");
  ASSERT_TRUE(recorder.waitDone());
  EXPECT_EQ(0, recorder.status());
  ASSERT_EQ(1u, recorder.parts().size());
  EXPECT_EQ(404, recorder.parts()[0].status);
  EXPECT_EQ(0, recorder.parts()[0].length);
  EXPECT_EQ(0u, recorder.dataCalls());

  Events events;
  BareTransport transport(&events);
  auto result = transport.get("/status/404", 5000);
  EXPECT_EQ(0, result.status);
  EXPECT_EQ(1, result.headers);
  EXPECT_EQ(404, result.http_status);
  auto seen = events.list(2);
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(std::make_pair(1, -1), seen[0]);  // the loop started
  EXPECT_EQ(std::make_pair(2, 404), seen[1]);
}

TEST(MessageClient, StalledServerTimesOut) {
  Events events;
  BareTransport transport(&events);
  // The server holds both for two minutes: a completion at all is the time-out's.
  for (const char* path : {"/stall", "/silent"}) {
    auto started = std::chrono::steady_clock::now();
    auto result = transport.get(path, 1000);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(4, result.status) << path;
    EXPECT_EQ(1, result.completions);
    EXPECT_GE(took, std::chrono::milliseconds(900)) << path;  // not before the time-out
  }
  auto seen = events.list(3);
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(std::make_pair(3, 0), seen[1]);  // a stalled body reports code 0
  EXPECT_EQ(std::make_pair(3, 0), seen[2]);
}

TEST(MessageClient, FollowsRedirectShowingOnlyTheFinalHeaders) {
  Channel channel;
  {
    Recorder recorder;  // redirects are the caller's by default
    channel.send(recorder, "/redirect?to=/bytes/10");
    ASSERT_TRUE(recorder.waitDone());
    ASSERT_EQ(1u, recorder.parts().size());
    EXPECT_EQ(302, recorder.parts()[0].status);
    EXPECT_EQ("/bytes/10", recorder.parts()[0].header("Location"));
  }
  channel.setTransportOption(CSM_HTTP_FOLLOW_REDIRECTS, 1);
  Recorder recorder;
  channel.send(recorder, "/redirect?to=/bytes/10");
  ASSERT_TRUE(recorder.waitDone());
  EXPECT_EQ(0, recorder.status());
  auto parts = recorder.parts();
  ASSERT_EQ(1u, parts.size());
  EXPECT_EQ(200, parts[0].status);
  EXPECT_EQ(10, parts[0].length);
  EXPECT_EQ("", parts[0].header("X-Redirect"));
  EXPECT_EQ("", parts[0].header("Location"));
  EXPECT_EQ(pattern(10), recorder.body());
}

TEST(MessageClient, RefusesFileUrlsAndRedirectsToThem) {
  Channel channel;
  channel.setTransportOption(CSM_HTTP_FOLLOW_REDIRECTS, 1);
  for (std::string path :
       {std::string("/redirect?to=file:///etc/passwd"), std::string("file:///etc/passwd")}) {
    Recorder recorder;
    channel.send(recorder, path);
    ASSERT_TRUE(recorder.waitDone());
    EXPECT_EQ(3, recorder.status()) << path;
    EXPECT_EQ(0u, recorder.dataCalls()) << path;
    EXPECT_EQ(1, recorder.completions());
  }
}

TEST(MessageClient, PausesAndResumes) {
  Channel channel;
  Recorder recorder;
  std::atomic<int> message{-1};
  std::atomic<bool> paused{false};
  recorder.onData = [&](size_t) {
    if (!paused.exchange(true)) csm_channel_cancel(channel.id, message.load(), CSM_CANCEL_PAUSE);
  };
  const size_t size = 400000;
  int m = -1;
  ASSERT_EQ(0, cmc_create_message_handle(channel.id, &m));
  message = m;
  std::string url = serverUrl() + "/slow/" + std::to_string(size);
  cmc_request request{};
  request.url = url.c_str();
  request.timeout_ms = 10000;
  ASSERT_EQ(0, cmc_send_message(channel.id, m, &request, &Recorder::kCallbacks, &recorder));
  ASSERT_TRUE(testclock::waitUntil([&] { return paused.load(); }));
  // Requests on the same channel run to their ends meanwhile: a short one, once the pause has
  // been taken in, then one the server sends in twenty chunks with 30 ms between them, in
  // which time the paused transfer would have had chunks of its own.
  auto roundTrip = [&](const std::string& path) {
    Recorder later;
    channel.send(later, path);
    ASSERT_TRUE(later.waitDone());
    EXPECT_EQ(0, later.status());
  };
  roundTrip("/bytes/16");
  size_t held = recorder.bodySize();
  roundTrip("/slow/4000");
  EXPECT_EQ(held, recorder.bodySize()) << "no data while paused";
  EXPECT_LT(held, size);
  EXPECT_EQ(0, recorder.completions());
  ASSERT_EQ(0, csm_channel_cancel(channel.id, m, CSM_CANCEL_RESUME));
  ASSERT_TRUE(recorder.waitDone());
  EXPECT_EQ(0, recorder.status());
  EXPECT_EQ(pattern(size), recorder.body());
  cmc_destroy_message_handle(channel.id, m);
}

// A cancel from inside the body's callback (a receiver that will take no more) stops the body
// at once: the client read on before, a fast server's whole body, until the posted abort ran.
TEST(MessageClient, ACancelFromTheDataCallbackStopsTheBodyAtOnce) {
  Channel channel;
  Recorder recorder;
  std::atomic<int> message{-1};
  std::atomic<bool> cancelled{false};
  recorder.onData = [&](size_t) {
    if (!cancelled.exchange(true)) cmc_cancel_message(channel.id, message.load());
  };
  int m = -1;
  ASSERT_EQ(0, cmc_create_message_handle(channel.id, &m));
  message = m;
  const size_t size = size_t{64} << 20;
  std::string url = serverUrl() + "/zeros/" + std::to_string(size);
  cmc_request request{};
  request.url = url.c_str();
  request.timeout_ms = 10000;
  ASSERT_EQ(0, cmc_send_message(channel.id, m, &request, &Recorder::kCallbacks, &recorder));
  ASSERT_TRUE(recorder.waitDone());
  EXPECT_EQ(1, recorder.status());
  EXPECT_EQ(1, recorder.completions());
  EXPECT_LT(recorder.bodySize(), size_t{1} << 20);
  cmc_destroy_message_handle(channel.id, m);
}

TEST(MessageClient, CancelGivesExactlyOneCompletion) {
  Channel channel;
  std::vector<std::unique_ptr<Recorder>> recorders;
  std::vector<int> messages;
  for (int i = 0; i < 8; ++i) {
    recorders.push_back(std::make_unique<Recorder>());
    messages.push_back(channel.send(*recorders.back(), "/slow/200000"));
  }
  for (int m : messages) EXPECT_EQ(0, cmc_cancel_message(channel.id, m));
  for (auto& r : recorders) {
    ASSERT_TRUE(r->waitDone());
    EXPECT_EQ(1, r->status());
  }
  // A later request's completion on the channel: a second completion of one cancelled
  // before it would have come by then.
  auto roundTrip = [&] {
    Recorder later;
    channel.send(later, "/bytes/16");
    ASSERT_TRUE(later.waitDone());
  };
  roundTrip();
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(1, recorders[i]->completions());
    EXPECT_EQ(1, cmc_cancel_message(channel.id, messages[i]))
        << "no module holds a completed message";
  }
  roundTrip();
  for (auto& r : recorders) EXPECT_EQ(1, r->completions());
}

TEST(MessageClient, SplitsMultipartByteRanges) {
  Channel channel;
  Recorder recorder;
  std::vector<cmc_header> headers = {{"Range", "bytes=0-9,20-29,100-149"}};
  channel.send(recorder, "/bytes/1000", 0, 0, 0, headers);
  ASSERT_TRUE(recorder.waitDone());
  EXPECT_EQ(0, recorder.status());
  auto parts = recorder.parts();
  ASSERT_EQ(4u, parts.size());
  EXPECT_EQ(206, parts[0].status);
  EXPECT_EQ(-1, parts[0].length);
  EXPECT_EQ("", parts[0].header("Content-Length"));
  EXPECT_EQ("", parts[0].body);
  const std::string all = pattern(1000);
  const std::pair<int, int> ranges[] = {{0, 9}, {20, 29}, {100, 149}};
  for (int i = 0; i < 3; ++i) {
    const Part& part = parts[i + 1];
    EXPECT_EQ(206, part.status);
    EXPECT_EQ(-1, part.length);
    EXPECT_EQ("bytes " + std::to_string(ranges[i].first) + "-" + std::to_string(ranges[i].second) +
                  "/1000",
              part.header("content-range"));
    EXPECT_EQ(all.substr(ranges[i].first, ranges[i].second - ranges[i].first + 1), part.body);
  }
}

TEST(MessageClient, DecodesChunkedBodiesItselfInRawMode) {
  Channel channel;
  channel.setTransportOption(CSM_HTTP_RAW_TRANSFER_CODING, 1);
  Recorder recorder;
  channel.send(recorder, "/chunked");
  ASSERT_TRUE(recorder.waitDone());
  EXPECT_EQ(0, recorder.status());
  EXPECT_EQ(std::string("Wikipedia in\r\n\r\nchunks."), recorder.body());
  auto parts = recorder.parts();
  // The response head, then the extension pairs before their chunks.
  ASSERT_EQ(3u, parts.size());
  EXPECT_EQ("chunked", parts[0].header("Transfer-Encoding"));
  EXPECT_EQ("first", parts[1].header("piece"));
  EXPECT_EQ("Wikipedia in", parts[1].body);
  EXPECT_EQ("\"last;one\"", parts[2].header("piece"));
}

TEST(MessageClient, KeepsSixtyFourResponseHeaders) {
  Channel channel;
  Recorder recorder;
  channel.send(recorder, "/headers/70");
  ASSERT_TRUE(recorder.waitDone());
  ASSERT_EQ(1u, recorder.parts().size());
  auto headers = recorder.parts()[0].headers;
  ASSERT_EQ(64u, headers.size());
  EXPECT_EQ("X-H-0", headers[headers.size() - 62].first);
}

TEST(MessageClient, SendsAtMostSixtyFourRequestHeaders) {
  std::vector<std::string> names;
  for (int i = 0; i < 70; ++i) names.push_back("X-Req-" + std::to_string(i));
  std::vector<cmc_header> headers;
  for (const auto& n : names) headers.push_back({n.c_str(), "v"});
  Channel channel;
  Recorder recorder;
  channel.send(recorder, "/echo-headers", 0, 0, 0, headers);
  ASSERT_TRUE(recorder.waitDone());
  std::string echoed = recorder.body();
  EXPECT_NE(std::string::npos, echoed.find("X-Req-63: v"));
  EXPECT_EQ(std::string::npos, echoed.find("X-Req-64"));
}

TEST(MessageClient, MethodsAndBodies) {
  Channel channel;
  struct Case {
    int method;
    std::string body, expected;
  } cases[] = {
      {1, "posted", "POST:posted"}, {3, "put body", "PUT:put body"}, {4, "gone", "DELETE:gone"}};
  for (const Case& c : cases) {
    Recorder recorder;
    channel.send(recorder, "/echo", 0, 0, c.method, {}, 10000, c.body);
    ASSERT_TRUE(recorder.waitDone());
    EXPECT_EQ(c.expected, recorder.body());
  }
  Recorder head;
  channel.send(head, "/bytes/777", 0, 0, 2);
  ASSERT_TRUE(head.waitDone());
  EXPECT_EQ(0, head.status());
  ASSERT_EQ(1u, head.parts().size());
  EXPECT_EQ(777, head.parts()[0].length);
  EXPECT_EQ(0u, head.dataCalls());
}

TEST(MessageClient, BadHandles) {
  int channel = -1;
  ASSERT_EQ(0, cmc_create(&channel));
  ASSERT_EQ(0, cmc_destroy(channel));
  EXPECT_EQ(2, cmc_destroy(channel));
  cmc_request request{};
  request.url = "http://127.0.0.1:1/";
  Recorder recorder;
  EXPECT_EQ(2, cmc_send_message(channel, 1, &request, &Recorder::kCallbacks, &recorder));
  EXPECT_EQ(2, cmc_cancel_message(channel, 1));
  EXPECT_EQ(1, cmc_create_message_handle(0, nullptr));
  EXPECT_EQ(3, cmc_destroy_message_handle(0, 123456789));
}

TEST(MessageClient, ConnectionRefusedFails) {
  Channel channel;
  Recorder recorder;
  channel.send(recorder, "http://127.0.0.1:1/x");
  ASSERT_TRUE(recorder.waitDone());
  EXPECT_EQ(3, recorder.status());
  EXPECT_TRUE(recorder.parts().empty()) << "no headers for a transfer that failed before its body";
}

TEST(HttpTransport, TimeoutsAndRanges) {
  struct Case {
    int timeout;
    long connect;
    unsigned stall;
  } cases[] = {{0, 60000, 60}, {500, 1000, 1}, {10000, 10000, 10}, {2500, 2500, 2}};
  for (const Case& c : cases) {
    long connect;
    unsigned stall;
    csm_http_timeouts(c.timeout, &connect, &stall);
    EXPECT_EQ(c.connect, connect) << c.timeout;
    EXPECT_EQ(c.stall, stall) << c.timeout;
  }
  char text[48];
  uint64_t r1[] = {0, 999}, r2[] = {100, 199}, r3[] = {5, 0};
  EXPECT_FALSE(csm_http_range_text(r1, text, sizeof(text)));
  EXPECT_FALSE(csm_http_range_text(r3, text, sizeof(text)));
  ASSERT_TRUE(csm_http_range_text(r2, text, sizeof(text)));
  EXPECT_STREQ("100-199", text);
}

TEST(HttpTransport, PollsBothDirectionsWhenAskedForBoth) {
  // libuv: UV_READABLE 1, UV_WRITABLE 2; libcurl: IN 1, OUT 2, INOUT 3, REMOVE 4.
  EXPECT_EQ(1, csm_http_poll_events(1));
  EXPECT_EQ(2, csm_http_poll_events(2));
  EXPECT_EQ(3, csm_http_poll_events(3));
}

TEST(MessageClient, MultipartPartsReadInPieces) {
  Channel channel;
  Recorder recorder;
  channel.send(recorder, "/parts-in-pieces");
  ASSERT_TRUE(recorder.waitDone());
  EXPECT_EQ(0, recorder.status());
  EXPECT_GT(recorder.dataCalls(), 10u) << "the body should arrive in many reads";
  auto parts = recorder.parts();
  ASSERT_EQ(3u, parts.size());
  const Part& first = parts[1];
  ASSERT_EQ(64u, first.headers.size());  // 70 header lines, 64 kept
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ("X-P-" + std::to_string(i), first.headers[i].first);
    EXPECT_EQ("value-" + std::to_string(i), first.headers[i].second);
  }
  EXPECT_EQ(pattern(300), first.body);
  EXPECT_EQ("bytes 0-9/300", parts[2].header("Content-Range"));
  EXPECT_EQ(pattern(10), parts[2].body);
}

TEST(MessageClient, DestroyWaitsForAPausedTransferUntilItIsAborted) {
  auto channel = std::make_unique<Channel>();
  Recorder recorder;
  std::atomic<bool> paused{false};
  std::atomic<int> message{-1};
  int id = channel->id;
  recorder.onData = [&](size_t) {
    if (!paused.exchange(true)) csm_channel_cancel(id, message.load(), CSM_CANCEL_PAUSE);
  };
  int m = -1;
  ASSERT_EQ(0, cmc_create_message_handle(id, &m));
  message = m;
  std::string url = serverUrl() + "/slow/400000";
  cmc_request request{};
  request.url = url.c_str();
  request.timeout_ms = 10000;
  ASSERT_EQ(0, cmc_send_message(id, m, &request, &Recorder::kCallbacks, &recorder));
  ASSERT_TRUE(testclock::waitUntil([&] { return paused.load(); }));
  std::atomic<bool> destroyed{false};
  // The cancel comes while the destroy is asleep, and the destroy returns after it.
  EXPECT_TRUE(testclock::actWhileWaiting(
      [&] {
        EXPECT_EQ(0, cmc_destroy(id));
        destroyed = true;
      },
      [&] {
        EXPECT_FALSE(destroyed) << "destroy waits for the paused transfer";
        EXPECT_EQ(0, cmc_cancel_message(id, m));
      }));
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(1, recorder.completions());
  EXPECT_EQ(1, recorder.status());
  channel->id = -1;
  cmc_destroy_message_handle(0, m);
}

namespace {
struct Observed {
  std::mutex mutex;
  std::vector<std::string> names;
  static void observe(const csm_header_list* list, void* user) {
    auto* o = static_cast<Observed*>(user);
    std::lock_guard<std::mutex> lock(o->mutex);
    for (int i = 0; i < list->count; ++i) o->names.push_back(list->pairs[i].name);
  }
};
}  // namespace

TEST(MessageClient, HeaderObserverSeesTheHeadersFirst) {
  Channel channel;
  Observed observed;
  int table;
  const char* transport;
  ASSERT_EQ(0, csm_channel_info(channel.id, &table, nullptr, &transport));
  ASSERT_EQ(0,
            csm_module_set_option(table, transport, CSM_HTTP_HEADER_OBSERVER, &Observed::observe));
  ASSERT_EQ(0, csm_module_set_option(table, transport, CSM_HTTP_HEADER_OBSERVER_USER,
                                     static_cast<void*>(&observed)));
  EXPECT_EQ(1, csm_module_set_option(table, transport, 9, 0));
  EXPECT_EQ(1, csm_module_get_option(table, transport, CSM_HTTP_FOLLOW_REDIRECTS));
  Recorder recorder;
  channel.send(recorder, "/bytes/50");
  ASSERT_TRUE(recorder.waitDone());
  std::lock_guard<std::mutex> lock(observed.mutex);
  ASSERT_EQ(recorder.parts()[0].headers.size(), observed.names.size());
  EXPECT_NE(observed.names.end(),
            std::find(observed.names.begin(), observed.names.end(), "Content-Length"));
}

namespace {
// Names the test server as the proxy of every URL.
struct ServerAsProxy {
  static int open(void*) { return 7; }
  static void close(void*, int) {}
  static int lookup(void*, int, const char*, char* proxy, size_t size, char* credentials,
                    size_t csize) {
    std::snprintf(proxy, size, "%s", serverUrl().substr(std::strlen("http://")).c_str());
    std::snprintf(credentials, csize, ":");
    return 0;
  }
};
}  // namespace

TEST(MessageClient, GoesThroughTheProxyTheResolverNames) {
  csm_proxy_resolver resolver{ServerAsProxy::open, ServerAsProxy::close, ServerAsProxy::lookup,
                              nullptr};
  csm_proxy_set_resolver(&resolver);
  {
    Channel channel;
    Recorder recorder;
    // The host does not exist: only the proxy (the test server) can answer.
    channel.send(recorder, "http://media.invalid/bytes/64");
    ASSERT_TRUE(recorder.waitDone());
    EXPECT_EQ(0, recorder.status());
    EXPECT_EQ(pattern(64), recorder.body());
  }
  csm_proxy_set_resolver(nullptr);
}

TEST(MessageClient, AttachedChannelBorrowsTheTable) {
  Channel owner;
  int table;
  const char* entry;
  ASSERT_EQ(0, csm_channel_info(owner.id, &table, &entry, nullptr));
  int borrowed = -1;
  ASSERT_EQ(0, csm_channel_attach(&borrowed, entry, table));
  const char* transport = "unset";
  ASSERT_EQ(0, csm_channel_info(borrowed, nullptr, nullptr, &transport));
  EXPECT_EQ(nullptr, transport);
  {
    Recorder recorder;
    int message;
    ASSERT_EQ(0, cmc_create_message_handle(borrowed, &message));
    std::string url = serverUrl() + "/bytes/99";
    cmc_request request{};
    request.url = url.c_str();
    ASSERT_EQ(0, cmc_send_message(borrowed, message, &request, &Recorder::kCallbacks, &recorder));
    ASSERT_TRUE(recorder.waitDone());
    EXPECT_EQ(pattern(99), recorder.body());
    cmc_destroy_message_handle(borrowed, message);
  }
  ASSERT_EQ(0, cmc_destroy(borrowed));
  // The owner's modules keep running.
  Recorder recorder;
  owner.send(recorder, "/bytes/5");
  ASSERT_TRUE(recorder.waitDone());
  EXPECT_EQ(pattern(5), recorder.body());
}
