// File access, the one-shot timer, the list record and the proxy bridge.

#include "csm/FileAccess.h"
#include "csm/ListRecord4.h"
#include "csm/Memory.h"
#include "csm/OneShotTimer.h"
#include "csm/ProxyBridge.h"

#include "ManualClock.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

namespace {
std::string scratch(const std::string& name) {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  return std::string(root ? root : "/tmp") + "/" + name;
}
}  // namespace

using namespace std::chrono_literals;

TEST(FileAccess, OpenReadWriteAndResults) {
  int handle = 5;
  EXPECT_EQ(4, csm_file_open(&handle, scratch("missing/file").c_str(), CSM_FILE_READ));
  EXPECT_EQ(-1, handle);
  EXPECT_EQ(0, csm_file_close(-1));
  EXPECT_FALSE(csm_file_is_open(-1));

  std::string folder = scratch("files");
  ASSERT_EQ(0, csm_make_dir(folder.c_str()));
  EXPECT_EQ(3, csm_make_dir(folder.c_str()));
  std::string path = folder + "/a.bin";
  ASSERT_EQ(0, csm_file_open(&handle, path.c_str(), CSM_FILE_TRUNCATE));
  ASSERT_EQ(0, csm_file_write(handle, "0123456789", 10));
  ASSERT_EQ(0, csm_file_close(handle));
  uint64_t size = 0;
  ASSERT_EQ(0, csm_file_size(path.c_str(), &size));
  EXPECT_EQ(10u, size);
  ASSERT_EQ(0, csm_file_open(&handle, path.c_str(), CSM_FILE_APPEND));
  ASSERT_EQ(0, csm_file_write(handle, "ab", 2));
  csm_file_close(handle);
  ASSERT_EQ(0, csm_file_open(&handle, path.c_str(), CSM_FILE_READ));
  ASSERT_EQ(0, csm_file_seek(handle, 8));
  char buffer[16] = {};
  size_t count = 0;
  ASSERT_EQ(0, csm_file_read(handle, buffer, sizeof(buffer), &count));
  EXPECT_EQ("89ab", std::string(buffer, count));
  csm_file_close(handle);
  EXPECT_EQ(1, csm_file_exists(path.c_str()));
  EXPECT_EQ(1, csm_file_exists(folder.c_str()));
  ASSERT_EQ(0, csm_file_truncate(path.c_str(), 3));
  csm_file_size(path.c_str(), &size);
  EXPECT_EQ(3u, size);
  std::string moved = folder + "/b.bin";
  ASSERT_EQ(0, csm_rename(path.c_str(), moved.c_str()));
  EXPECT_EQ(0, csm_file_exists(path.c_str()));
  ASSERT_EQ(0, csm_remove(folder.c_str()));
  EXPECT_EQ(0, csm_file_exists(moved.c_str()));
  EXPECT_EQ(4, csm_file_size(moved.c_str(), &size));

  struct Case {
    int result, code;
  } codes[] = {{0, 0}, {2, 106}, {3, 107}, {4, 114}, {1, 113}, {9, 113}};
  for (const Case& c : codes) EXPECT_EQ(c.code, csm_file_result_code(c.result));
}

TEST(FileAccess, FailedReadClosesTheFile) {
  std::string path = scratch("read-close.bin");
  int handle = -1;
  ASSERT_EQ(0, csm_file_open(&handle, path.c_str(), CSM_FILE_TRUNCATE));
  csm_file_close(handle);
  ASSERT_EQ(0, csm_file_open(&handle, path.c_str(), CSM_FILE_READ));
  ASSERT_EQ(0, csm_file_close(handle));
  char buffer[4];
  size_t count = 9;
  EXPECT_NE(0, csm_file_read(handle, buffer, sizeof(buffer), &count));  // closed handle
  EXPECT_EQ(0u, count);
}

namespace {
void countFiring(csm_timer*, void* user) { ++*static_cast<std::atomic<int>*>(user); }
}  // namespace

TEST(OneShotTimer, WithoutDelayFiresOnce) {
  std::atomic<int> fired{0};
  csm_timer* timer = nullptr;
  csm_clock now{0, 0};
  ASSERT_EQ(0, csm_timer_start(&timer, &now, countFiring, &fired));
  testclock::waitUntil([&] { return fired != 0; }, 10s);  // a hang guard
  EXPECT_EQ(1, fired);
  EXPECT_EQ(0, csm_timer_cancel(timer));  // after firing: frees it, fires nothing more
  EXPECT_EQ(1, fired);
}

TEST(OneShotTimer, FiresWhenItsDelayHasPassedOnTheClock) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  std::atomic<int> fired{0};
  csm_timer* timer = nullptr;
  csm_clock delay{0, 200000000};
  ASSERT_EQ(0, csm_timer_start(&timer, &delay, countFiring, &fired));
  ASSERT_TRUE(clock.awaitBlocked(1));
  clock.advance(199ms);
  ASSERT_TRUE(clock.awaitBlocked(2));  // woken short of its time: it waits on
  EXPECT_EQ(0, fired);
  clock.advance(1ms);
  testclock::waitUntil([&] { return fired != 0; }, 10s);  // a hang guard
  EXPECT_EQ(1, fired);
  EXPECT_EQ(0, csm_timer_cancel(timer));
  EXPECT_EQ(1, fired);
}

TEST(OneShotTimer, TheDelayCountsFromTheStartNotFromWhenItsThreadRuns) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  std::atomic<int> fired{0};
  csm_timer* timer = nullptr;
  csm_clock delay{7, 0};
  ASSERT_EQ(0, csm_timer_start(&timer, &delay, countFiring, &fired));
  // Moved on at once, whether or not the timer's thread has begun to wait.
  clock.advance(7s);
  testclock::waitUntil([&] { return fired != 0; }, 10s);  // a hang guard
  EXPECT_EQ(1, fired);
  EXPECT_EQ(0, csm_timer_cancel(timer));
}

TEST(OneShotTimer, ACancelledTimerNeverFires) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  std::atomic<int> fired{0};
  csm_timer* timer = nullptr;
  csm_clock later{5, 0};
  ASSERT_EQ(0, csm_timer_start(&timer, &later, countFiring, &fired));
  ASSERT_TRUE(clock.awaitBlocked(1));
  // The cancel returns without the clock being moved: it does not wait for the delay.
  EXPECT_EQ(0, csm_timer_cancel(timer));
  EXPECT_EQ(0, fired);
  EXPECT_EQ(0, clock.blocked());
  EXPECT_EQ(1, clock.begun());
}

TEST(ListRecord4, EachListKeepsItsOwnCount) {
  ListRecord4 record;
  const char* texts[4] = {"http;https;rtsp", "a.example;b.example", "80;443;554", "8080;8081"};
  ASSERT_EQ(0, csm_list4_parse(&record, texts));
  EXPECT_EQ(3, record.counts[0]);
  EXPECT_EQ(2, record.counts[1]);
  EXPECT_EQ(3, record.counts[2]);
  EXPECT_EQ(2, csm_list4_rows(&record));
  EXPECT_STREQ("rtsp", record.entries[0][2]);  // beyond the row count, still read and kept
  size_t length = 0;
  const char* out[4] = {};
  EXPECT_EQ(0, csm_list4_serialize(&record, out, nullptr, &length));  // size query
  std::string buffer(length, '\0');
  size_t small = 3;
  EXPECT_EQ(5, csm_list4_serialize(&record, out, buffer.data(), &small));
  EXPECT_EQ(length, small);
  ASSERT_EQ(0, csm_list4_serialize(&record, out, buffer.data(), &length));
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(texts[i], out[i]);
  EXPECT_EQ(out[1], buffer.data());  // the second list is written first
  csm_list4_free(&record);

  const char* gaps[4] = {"a;b;;c", "", "x", "1;2;3;4;5;6;7;8;9;10;11;12"};
  ASSERT_EQ(0, csm_list4_parse(&record, gaps));
  EXPECT_EQ(2, record.counts[0]);
  EXPECT_EQ(0, record.counts[1]);
  EXPECT_EQ(11, record.counts[3]);
  length = 0;
  csm_list4_serialize(&record, out, nullptr, &length);
  buffer.assign(length, '\0');
  ASSERT_EQ(0, csm_list4_serialize(&record, out, buffer.data(), &length));
  EXPECT_STREQ("a;b", out[0]);
  EXPECT_STREQ("", out[1]);
  EXPECT_STREQ("1;2;3;4;5;6;7;8;9;10;11", out[3]);
  csm_list4_free(&record);
  EXPECT_EQ(2, csm_list4_serialize(&record, out, nullptr, nullptr));
}

namespace {
// A resolver double: answers per host, counting the questions it is asked.
struct FakeResolver {
  std::mutex mutex;
  int next = 0;
  int asked = 0;
  std::map<int, std::map<std::string, std::string>> caches;
  std::string answer = "proxy.example:3128";

  static int open(void* user) {
    auto* r = static_cast<FakeResolver*>(user);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->caches[r->next];
    return r->next++;
  }
  static void close(void* user, int id) {
    auto* r = static_cast<FakeResolver*>(user);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->caches.erase(id);
  }
  static int lookup(void* user, int id, const char* url, char* proxy, size_t size,
                    char* credentials, size_t csize) {
    auto* r = static_cast<FakeResolver*>(user);
    std::lock_guard<std::mutex> lock(r->mutex);
    std::string host = url;
    auto cached = r->caches.find(id);
    std::string value;
    if (cached != r->caches.end() && cached->second.count(host)) {
      value = cached->second[host];
    } else {
      ++r->asked;
      value = r->answer;
      if (cached != r->caches.end()) cached->second[host] = value;
    }
    std::snprintf(proxy, size, "%s", value.c_str());
    std::snprintf(credentials, csize, ":");
    return 0;
  }
};
}  // namespace

TEST(ProxyBridge, CachesAndDirectLookups) {
  char* text = nullptr;
  FakeResolver fake;
  csm_proxy_resolver resolver{FakeResolver::open, FakeResolver::close, FakeResolver::lookup, &fake};
  csm_proxy_set_resolver(&resolver);
  int cache = -1;
  ASSERT_EQ(0, csm_proxy_cache_open(&cache));
  EXPECT_NE(-1, cache);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(0, csm_proxy_for_url(cache, "http://host/a", &text));
    EXPECT_STREQ("proxy.example:3128", text);
    csm_free(text);
  }
  EXPECT_EQ(1, fake.asked);  // the second request for the host came from the cache

  ProxyPair* pair = nullptr;
  ASSERT_EQ(0, csm_config_get_pair(-1, "http://host/a", &pair));
  EXPECT_STREQ("proxy.example:3128", pair->proxy);
  EXPECT_STREQ(":", pair->credentials);
  csm_config_free_pair(pair);
  csm_config_free_pair(nullptr);
  EXPECT_EQ(2, fake.asked);

  // A closed cache (twice) behaves like a direct lookup.
  EXPECT_EQ(0, csm_proxy_cache_close(cache));
  EXPECT_EQ(0, csm_proxy_cache_close(cache));
  ASSERT_EQ(0, csm_proxy_for_url(cache, "http://host/a", &text));
  EXPECT_STREQ("proxy.example:3128", text);
  csm_free(text);
  EXPECT_EQ(3, fake.asked);

  fake.answer = "";
  ASSERT_EQ(0, csm_proxy_for_url(-1, "http://127.0.0.1/", &text));
  EXPECT_EQ(nullptr, text);  // no proxy: a direct connection
  csm_proxy_set_resolver(nullptr);
}

TEST(ProxyBridge, AsksTheServersResolver) {
  // The server's resolver reads the system settings: here the environment.
  setenv("http_proxy", "http://proxy.test:3128", 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  int cache = -1;
  ASSERT_EQ(0, csm_proxy_cache_open(&cache));
  EXPECT_NE(-1, cache);
  char* text = nullptr;
  ASSERT_EQ(0, csm_proxy_for_url(cache, "http://media.example/live.m3u8", &text));
  ASSERT_NE(nullptr, text);
  EXPECT_NE(nullptr, std::strstr(text, "proxy.test:3128")) << text;
  csm_free(text);
  ASSERT_EQ(0, csm_proxy_for_url(cache, "http://127.0.0.1/x", &text));
  EXPECT_EQ(nullptr, text);  // local hosts go direct
  EXPECT_EQ(0, csm_proxy_cache_close(cache));
  unsetenv("http_proxy");
}
