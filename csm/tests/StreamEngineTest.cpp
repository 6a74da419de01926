// The local streaming server engine as a client uses it: a session over CSM_* in front of a
// local origin (python3 over a folder of ffmpeg-made HLS), played by ffmpeg from the published
// URL and compared frame by frame (-f framemd5) with direct playback of the origin, with
// segment encryption off and on; one upstream fetch for two clients of one segment; an
// upstream 302 pointed at a local redirect port; the published URL's forms; readiness.

#include "EngineFixtures.h"
#include "LocalServer.h"
#include "TestServer.h"

#include "csm/HttpServer.h"
#include "WaitUntil.h"
#include "csm/Modules.h"
#include "csm/ParamList.h"
#include "csm/PlaylistRewriter.h"
#include "csm/Session.h"
#include "csm/StreamEngine.h"
#include "csm/UpstreamFetch.h"
#include "csm/csm.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using csmtest::CountingOrigin;
using csmtest::framemd5;
using csmtest::readText;
using csmtest::streamFolder;

namespace {

struct Events {
  std::mutex mutex;
  std::vector<std::pair<int, int>> seen;  // category, code
  static void onEvent(int, int category, int code, void* user) {
    auto* e = static_cast<Events*>(user);
    std::lock_guard<std::mutex> lock(e->mutex);
    e->seen.emplace_back(category, code);
  }
  int count(int code) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (auto& [category, c] : seen) n += category == 0 && c == code;
    return n;
  }
};

class StreamEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CSM_Init();
    origin_ = new CountingOrigin(streamFolder());
    ASSERT_GT(origin_->port(), 0);
  }
  void TearDown() override {
    if (session_ != -1) CSM_Destroy_Session(session_);
    delete origin_;
    CSM_Destroy();
  }
  // A session (kind 28) of the streaming server engine for the source URL.
  int start(const std::string& source, int mode, int kind = 28) {
    EXPECT_EQ(0, CSM_Create_Session(&session_, kind));
    CSM_Set_Option(session_, CSM_OPT_ENGINE, 0);
    CSM_Set_Option(session_, CSM_OPT_SOURCE_URL, source.c_str());
    CSM_Set_Option(session_, CSM_OPT_SERVING_MODE, mode);
    CSM_Set_Option(session_, CSM_OPT_EVENT_CALLBACK, &Events::onEvent);
    CSM_Set_Option(session_, CSM_OPT_EVENT_USER, &events_);
    return CSM_Start(session_);
  }
  std::string published() {
    const char* url = nullptr;
    CSM_Get_Option(session_, CSM_INFO_URL, &url);
    return url ? url : "";
  }
  uint16_t port(int index) {
    uint16_t ports[CSM_STREAM_ENDPOINTS] = {};
    csm_stream_engine_ports(csm_session_engine(session_), ports, nullptr);
    return ports[index];
  }
  // The published URL with its path replaced.
  std::string local(const std::string& path) {
    return "http://localhost:" + std::to_string(port(0)) + path;
  }

  // A module of the started session's chain by its registered name.
  csm_module* module(const char* name) {
    csm_engine* e = csm_session_engine(session_);
    csm_module* m = nullptr;
    int slot = 0;
    if (!e || csm_module_find(e->table, name, &m, &slot) != 0) return nullptr;
    return m;
  }
  // The engine's event function as the module would call it.
  void raise(const char* name, int code, void* data) {
    csm_module* m = module(name);
    ASSERT_NE(m, nullptr) << name;
    m->event(m->name, code, data, m->event_user);
  }

  CountingOrigin* origin_ = nullptr;
  int session_ = -1;
  Events events_;
};

TEST_F(StreamEngineTest, FfmpegPlaysThePublishedUrlLikeTheOriginClearAndEncrypted) {
  const std::string direct = framemd5(origin_->url("/index.m3u8"));
  ASSERT_NE(direct.find("0,"), std::string::npos) << direct;
  struct Case {
    int mode;
    bool encrypted;
  };
  for (Case c : {Case{CSM_SERVING_CLEAR, false}, Case{CSM_SERVING_LOCAL_KEY, true}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(0, start(origin_->url("/index.m3u8"), c.mode));
    std::string url = published();
    EXPECT_EQ(url.rfind("http://localhost:" + std::to_string(port(0)) + "/index.m3u8?", 0), 0u)
        << url;
    EXPECT_NE(url.find("svMaster=1"), std::string::npos) << url;
    ASSERT_TRUE(csmtest::waitFor([&] { return events_.count(CSM_EVENT_READY) == 1; }));
    std::string playlist = csmtest::curl("'" + url + "'");
    EXPECT_EQ(c.encrypted, playlist.find("#EXT-X-KEY:METHOD=AES-128") != std::string::npos)
        << playlist;
    EXPECT_EQ(c.encrypted, playlist.find("svKey=default") != std::string::npos) << playlist;
    EXPECT_EQ(framemd5(url), direct);
    // The segment as served is the origin's, or its encryption (padded to whole blocks).
    std::string original = readText(streamFolder() + "/seg0.ts");
    std::string served = csmtest::curl(
        "'" + local(std::string("/seg0.ts?svKey=") + (c.encrypted ? "default" : "none")) + "'");
    if (c.encrypted) {
      EXPECT_EQ(served.size(), (original.size() / 16 + 1) * 16);
      EXPECT_NE(served.substr(0, 188), original.substr(0, 188));
    } else {
      EXPECT_EQ(served, original);
    }
    CSM_Destroy_Session(session_);
    session_ = -1;
    events_.seen.clear();
  }
}

TEST_F(StreamEngineTest, SegmentsOnAnOriginThePlaylistNamesPlay) {
  // A second origin (a CDN) holds the segments; the playlist names them absolutely.
  CountingOrigin cdn(streamFolder());
  std::string text = readText(streamFolder() + "/index.m3u8");
  std::string absolute;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    absolute += (line.rfind("seg", 0) == 0 ? cdn.url("/" + line) : line) + "\n";
    at = end == std::string::npos ? text.size() : end + 1;
  }
  std::ofstream(streamFolder() + "/cdn.m3u8") << absolute;
  const std::string direct = framemd5(origin_->url("/index.m3u8"));
  int before = origin_->count("/seg0.ts");
  ASSERT_EQ(0, start(origin_->url("/cdn.m3u8"), CSM_SERVING_CLEAR));
  EXPECT_EQ(framemd5(published()), direct);
  EXPECT_GE(cdn.count("/seg0.ts"), 1);
  EXPECT_EQ(origin_->count("/seg0.ts"), before);
}

TEST_F(StreamEngineTest, AnOriginNoPlaylistNamedIsRefused) {
  ASSERT_EQ(0, start(origin_->url("/index.m3u8"), CSM_SERVING_CLEAR));
  EXPECT_EQ("403", csmtest::curl("-o /dev/null -w '%{http_code}' '" +
                                 local("/seg0.ts?svHost=127.0.0.2&svScheme=http&svPort=" +
                                       std::to_string(origin_->port())) +
                                 "'"));
  EXPECT_EQ("200", csmtest::curl("-o /dev/null -w '%{http_code}' '" + local("/seg0.ts") + "'"));
}

TEST_F(StreamEngineTest, TwoClientsOfOneSegmentCauseOneUpstreamFetch) {
  ASSERT_EQ(0, start(origin_->url("/index.m3u8"), CSM_SERVING_CLEAR));
  csm_server* server = csm_stream_engine_server(csm_session_engine(session_));
  ASSERT_NE(server, nullptr);
  auto get = [&] {
    return std::async(std::launch::async,
                      [&] { return csmtest::curl("'" + local("/gate/seg1.ts") + "'"); });
  };
  auto first = get();
  ASSERT_TRUE(csmtest::waitFor([&] { return origin_->count("/gate/seg1.ts") == 1; }));
  auto second = get();
  ASSERT_TRUE(csmtest::waitFor([&] {
    int workers = 0, busy = 0;
    csm_server_worker_counts(server, &workers, &busy);
    return busy == 2;
  }));
  // Its request reaches the module: its head is whole and every thread has gone on to a wait.
  ASSERT_TRUE(testclock::waitUntil([&] {
    int unfinishedHeads = -1;
    csm_server_partial_heads(server, &unfinishedHeads);
    return unfinishedHeads == 0 && testclock::otherThreadsAsleep();
  }));
  csmtest::curl("'" + origin_->url("/open") + "'");
  std::string original = readText(streamFolder() + "/seg1.ts");
  EXPECT_EQ(first.get(), original);
  EXPECT_EQ(second.get(), original);
  EXPECT_EQ(origin_->count("/gate/seg1.ts"), 1);
}

TEST_F(StreamEngineTest, AnUpstreamRedirectLandsOnALocalRedirectPort) {
  ASSERT_EQ(0, start(origin_->url("/index.m3u8"), CSM_SERVING_CLEAR));
  // The origin moves a segment to another name on another origin (localhost by name).
  std::string elsewhere = "http://localhost:" + std::to_string(origin_->port()) + "/seg2.ts";
  std::string head = csmtest::curl("-i '" + local("/moved?to=" + elsewhere) + "'");
  ASSERT_NE(head.find(" 302"), std::string::npos) << head;
  size_t at = head.find("Location: ");
  ASSERT_NE(at, std::string::npos) << head;
  std::string location = head.substr(at + 10, head.find("\r\n", at) - at - 10);
  EXPECT_EQ(location.rfind("http://localhost:" + std::to_string(port(1)) + "/seg2.ts", 0), 0u)
      << location;
  // Following it reaches the learned origin through the redirect port.
  EXPECT_EQ(csmtest::curl("'" + location + "'"), readText(streamFolder() + "/seg2.ts"));
}

TEST_F(StreamEngineTest, PublishedPathsFollowTheFormAndKind) {
  struct Case {
    int form, kind;
    const char* name;
    const char* source_path;
    const char* path;  // null: the start fails
  };
  const Case cases[] = {
      {0, 0, nullptr, "/a/index.m3u8", "/a/index.m3u8"},
      {1, 0, "ch1", "/live", "/live/ch1/latest.m3u8"},
      {1, 0, "ch1", "/live/", "/live/ch1/latest.m3u8"},
      {1, 1, "ch1", "/live", "/live/ch1/ch1.m3u8"},
      {1, 0, nullptr, "/live", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source_path);
    ASSERT_EQ(0, CSM_Create_Session(&session_, 28));
    CSM_Set_Option(session_, CSM_OPT_ENGINE, 0);
    CSM_Set_Option(session_, CSM_OPT_SOURCE_URL, origin_->url(c.source_path).c_str());
    CSM_Set_Option(session_, CSM_OPT_PLAYLIST_FORM, c.form);
    CSM_Set_Option(session_, CSM_OPT_SOURCE_KIND, c.kind);
    CSM_Set_Option(session_, CSM_OPT_SERVING_MODE, CSM_SERVING_CHANNEL);
    if (c.name) CSM_Set_Option(session_, CSM_OPT_CONTENT_NAME, c.name);
    int r = CSM_Start(session_);
    if (!c.path) {
      EXPECT_EQ(1, r);
    } else {
      ASSERT_EQ(0, r);
      // The channel mode opens no socket: the published URL names port 1.
      EXPECT_EQ(published(), std::string("http://localhost:1") + c.path + "?svMaster=1");
    }
    CSM_Destroy_Session(session_);
    session_ = -1;
  }
}

TEST_F(StreamEngineTest, APublishedChannelReachesTheRouter) {
  ASSERT_EQ(0, CSM_Create_Session(&session_, 28));
  CSM_Set_Option(session_, CSM_OPT_ENGINE, 0);
  CSM_Set_Option(session_, CSM_OPT_SOURCE_URL, origin_->url("/index.m3u8").c_str());
  CSM_Set_Option(session_, CSM_OPT_PUBLISH_CHANNEL, 1);
  CSM_Set_Option(session_, CSM_OPT_SERVING_MODE, CSM_SERVING_CLEAR);
  ASSERT_EQ(0, CSM_Start(session_));
  int channel = -1;
  ASSERT_EQ(0, CSM_Get_Option(session_, CSM_INFO_CHANNEL, &channel));
  ASSERT_NE(channel, -1);
  csmtest::Recorder recorder;
  int message = -1;
  ASSERT_EQ(0, cmc_create_message_handle(channel, &message));
  cmc_request request{};
  request.url = "http://localhost:1/seg0.ts";
  ASSERT_EQ(
      0, cmc_send_message(channel, message, &request, &csmtest::Recorder::kCallbacks, &recorder));
  ASSERT_TRUE(recorder.waitDone());
  EXPECT_EQ(recorder.body(), readText(streamFolder() + "/seg0.ts"));
  cmc_destroy_message_handle(channel, message);
}

TEST_F(StreamEngineTest, KindsFromTwentyNineTakeTheDetailedCallback) {
  static std::atomic<int> ready{0};
  auto detailed = [](int, int category, int code, int64_t, void*) {
    if (category == 0 && code == CSM_EVENT_READY) ++ready;
  };
  ASSERT_EQ(0, CSM_Create_Session(&session_, 30));
  CSM_Set_Option(session_, CSM_OPT_ENGINE, 0);
  CSM_Set_Option(session_, CSM_OPT_SOURCE_URL, origin_->url("/index.m3u8").c_str());
  CSM_Set_Option(session_, CSM_OPT_EVENT_CALLBACK, &Events::onEvent);
  CSM_Set_Option(session_, CSM_OPT_EVENT_USER, &events_);
  CSM_Set_Option(session_, CSM_OPT_EVENT_CALLBACK_DETAIL,
                 static_cast<csm_session_event_detail_fn>(detailed));
  ASSERT_EQ(0, CSM_Start(session_));
  ASSERT_TRUE(csmtest::waitFor([&] { return ready.load() == 1; }));
  EXPECT_EQ(events_.count(CSM_EVENT_READY), 0);
}

}  // namespace

TEST_F(StreamEngineTest, ASourceNumberReportedTwiceNotifiesTheDurationOnce) {
  ASSERT_EQ(0, start(origin_->url("/index.m3u8"), CSM_SERVING_CLEAR));
  std::string texts[] = {"5000", "5000", "7000", "not a number", "7000", "5000"};
  for (std::string& text : texts) raise("source", CSM_UPSTREAM_EVENT_REPORTED, text.data());
  EXPECT_EQ(events_.count(CSM_EVENT_DURATION), 3);  // 5000, 7000, 5000
  int64_t value = 0;
  CSM_Get_Option(session_, CSM_INFO_VALUE_27, &value);
  EXPECT_EQ(value, 5000);
}

TEST(StreamResources, TypesMapToClasses) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {1, 1}, {2, 2},  {3, 2}, {4, 3},
                                               {5, 4}, {6, 2}, {-1, 2}, {99, 2}};
  for (auto [type, resource_class] : cases)
    EXPECT_EQ(csm_stream_resource_class(type), resource_class) << type;
}

struct ResourceCalls {
  std::vector<std::array<int32_t, 4>> records;  // session, class, value, value again
  std::vector<std::array<int32_t, 3>> events;   // session, value, class
  static void onRecord(int session, const csm_resource_record* r, void* user) {
    static_cast<ResourceCalls*>(user)->records.push_back(
        {session, r->resource_class, r->value, r->value_again});
  }
  static void onEvent(int session, int32_t value, int32_t resource_class, void* user) {
    static_cast<ResourceCalls*>(user)->events.push_back({session, value, resource_class});
  }
};

TEST_F(StreamEngineTest, ASourceResourceReachesBothResourceCallbacks) {
  ResourceCalls calls;
  ASSERT_EQ(0, CSM_Create_Session(&session_, 28));
  CSM_Set_Option(session_, CSM_OPT_ENGINE, 0);
  CSM_Set_Option(session_, CSM_OPT_SOURCE_URL, origin_->url("/index.m3u8").c_str());
  CSM_Set_Option(session_, CSM_OPT_SERVING_MODE, CSM_SERVING_CLEAR);
  CSM_Set_Option(session_, CSM_OPT_RESOURCE_RECORD_CALLBACK, &ResourceCalls::onRecord);
  CSM_Set_Option(session_, CSM_OPT_RESOURCE_RECORD_USER, &calls);
  CSM_Set_Option(session_, CSM_OPT_RESOURCE_EVENT_CALLBACK, &ResourceCalls::onEvent);
  CSM_Set_Option(session_, CSM_OPT_RESOURCE_EVENT_USER, &calls);
  ASSERT_EQ(0, CSM_Start(session_));
  csm_upstream_resource first{4, 1234}, second{7, -5};
  raise("source", CSM_UPSTREAM_EVENT_RESOURCE, &first);
  raise("source", CSM_UPSTREAM_EVENT_RESOURCE, &second);
  raise("source", CSM_UPSTREAM_EVENT_RESOURCE, nullptr);  // no record: nothing
  // The same event from another module is not the source's.
  raise("segment", CSM_UPSTREAM_EVENT_RESOURCE, &first);
  using R = std::array<int32_t, 4>;
  using E = std::array<int32_t, 3>;
  EXPECT_EQ(calls.records, (std::vector<R>{{session_, 3, 1234, 1234}, {session_, 2, -5, -5}}));
  EXPECT_EQ(calls.events, (std::vector<E>{{session_, 1234, 3}, {session_, -5, 2}}));
  EXPECT_EQ(events_.count(1), 0);
}

// The bytes of a blob list, entry by entry (the pointed-to bytes and the 16 inline bytes).
std::vector<std::string> blobBytes(const csm_blob_list* list) {
  std::vector<std::string> out;
  for (int i = 0; list && i < list->count; ++i) {
    const csm_blob& b = list->entries[i];
    out.push_back(std::string(static_cast<const char*>(b.bytes), size_t(b.length)) + "|" +
                  std::string(reinterpret_cast<const char*>(b.inline_bytes), 16));
  }
  return out;
}

// Option 0x80000000 as the int that CSM_Set_Option takes.
constexpr int kBlobsOption = static_cast<int>(static_cast<uint32_t>(CSM_OPT_BLOBS));

TEST_F(StreamEngineTest, TheBlobListReachesThePlaylistModuleAsItsOwnCopy) {
  std::string one = "first blob", two = "second", three = "third blob bytes";
  csm_blob entries[2] = {};
  entries[0].bytes = one.data();
  entries[0].length = int32_t(one.size());
  std::memcpy(entries[0].inline_bytes, "0123456789abcdef", 16);
  entries[1].bytes = two.data();
  entries[1].length = int32_t(two.size());
  csm_blob_list list{2, entries};
  struct Case {
    int mode;
    bool given;
  };
  for (Case c : {Case{CSM_SERVING_BLOBS, true}, Case{CSM_SERVING_CLEAR, false}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(0, CSM_Create_Session(&session_, 28));
    CSM_Set_Option(session_, CSM_OPT_ENGINE, 0);
    CSM_Set_Option(session_, CSM_OPT_SOURCE_URL, origin_->url("/index.m3u8").c_str());
    CSM_Set_Option(session_, CSM_OPT_SERVING_MODE, c.mode);
    ASSERT_EQ(0, CSM_Set_Option(session_, kBlobsOption, &list));
    ASSERT_EQ(0, CSM_Start(session_));
    const csm_blob_list* held = nullptr;
    ASSERT_EQ(0, csm_module_get_option(csm_session_engine(session_)->table, "playlist",
                                       CSM_REWRITER_BLOBS, &held));
    if (!c.given) {
      EXPECT_EQ(held, nullptr);
    } else {
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(blobBytes(held), blobBytes(&list));
      EXPECT_NE(held->entries[0].bytes, one.data());  // a deep copy
      // A live change: the module takes a copy of the new list; the old one is gone.
      csm_blob changed[1] = {};
      changed[0].bytes = three.data();
      changed[0].length = int32_t(three.size());
      csm_blob_list next{1, changed};
      ASSERT_EQ(0, CSM_Set_Option(session_, kBlobsOption, &next));
      three.assign(three.size(), 'x');  // the caller's bytes may change after the call
      ASSERT_EQ(0, csm_module_get_option(csm_session_engine(session_)->table, "playlist",
                                         CSM_REWRITER_BLOBS, &held));
      ASSERT_NE(held, nullptr);
      ASSERT_EQ(held->count, 1);
      EXPECT_EQ(std::string(static_cast<const char*>(held->entries[0].bytes), 16),
                "third blob bytes");
    }
    CSM_Destroy_Session(session_);
    session_ = -1;
  }
}

TEST_F(StreamEngineTest, StoredContentIsPreparedAndPlaysLikeTheOrigin) {
  const char* base = std::getenv("SENTRAVA_TEST_ROOT");
  std::string t = std::string(base ? base : "/tmp") + "/csm_stored_XXXXXX";
  std::string root = mkdtemp(t.data()) ? t : "/tmp";
  const std::string direct = framemd5(origin_->url("/index.m3u8"));
  for (bool mpd : {false, true}) {
    SCOPED_TRACE(mpd ? "all.mpd" : "all.m3u8");
    std::string folder = root + (mpd ? "/content/7" : "/content/5");
    csmtest::storeFolder(folder, mpd);
    ASSERT_EQ(0, CSM_Create_Session(&session_, 28));
    CSM_Set_Option(session_, CSM_OPT_ENGINE, 0);
    CSM_Set_Option(session_, CSM_OPT_SOURCE_URL, ("http://localhost" + folder).c_str());
    CSM_Set_Option(session_, CSM_OPT_PLAYLIST_FORM, 1);
    CSM_Set_Option(session_, CSM_OPT_SOURCE_KIND, CSM_SOURCE_STORED);
    CSM_Set_Option(session_, CSM_OPT_SERVING_MODE, CSM_SERVING_CLEAR);
    CSM_Set_Option(session_, CSM_OPT_STORAGE_ROOT, root.c_str());
    ASSERT_EQ(0, CSM_Start(session_));
    EXPECT_EQ(published().find("/stored_main.m3u8?svMaster=1"), published().size() - 28)
        << published();
    std::string main = readText(folder + "/stored_main.m3u8");
    EXPECT_NE(main.find(mpd ? "BANDWIDTH=7000" : "BANDWIDTH=5000"), std::string::npos) << main;
    EXPECT_EQ(framemd5(published()), direct);
    // Files outside the storage root are refused.
    EXPECT_EQ("403",
              csmtest::curl("-o /dev/null -w '%{http_code}' '" + local("/etc/hostname") + "'"));
    CSM_Destroy_Session(session_);
    session_ = -1;
  }
  csmtest::run("rm -rf '" + root + "'");
}

TEST(StreamPaths, StoredContentNumbersComeFromTheNextToLastSegment) {
  struct Case {
    const char* path;
    uint64_t number;
  };
  const Case cases[] = {
      {"/C:/stored/content/12/stored_main.m3u8", 12000},
      {"/stored/5/stored_main.m3u8", 5000},
      {"\\D:\\stored\\7\\x.m3u8", 7000},
      {"/stored/abc/x.m3u8", 0},
      {"x.m3u8", 0},
      {"/99999999999999999/x.m3u8", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(csm_stream_path_number(c.path), c.number) << c.path;
}
