// The session manager engine: a download session (option 0 = 1) stores the origin's
// presentation through its child streaming session and plays like it; the generator's events
// reach the client mapped per session kind; suspend and resume run the generator again.

#include "EngineFixtures.h"
#include "LocalServer.h"
#include "TestServer.h"

#include "csm/DownloadEngine.h"
#include "csm/Session.h"
#include "csm/SessionManager.h"
#include "csm/StoredPlaylists.h"
#include "csm/StreamEngine.h"
#include "csm/Upstream.h"
#include "csm/Url.h"
#include "csm/csm.h"

#include "ManualClock.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct ManagerEvents {
  std::mutex mutex;
  std::vector<int> codes;  // category 0
  int progress = 0;
  csm_session_progress last = {};
  static void on(int, int category, int code, void* user) {
    auto* e = static_cast<ManagerEvents*>(user);
    std::lock_guard<std::mutex> lock(e->mutex);
    if (category == 0) e->codes.push_back(code);
  }
  static void onProgress(int, const csm_session_progress* progress, void* user) {
    auto* e = static_cast<ManagerEvents*>(user);
    std::lock_guard<std::mutex> lock(e->mutex);
    ++e->progress;
    e->last = *progress;
  }
  bool has(int code) {
    std::lock_guard<std::mutex> lock(mutex);
    for (int c : codes)
      if (c == code) return true;
    return false;
  }
};

TEST(SessionManagerEvents, GeneratorEventsMapPerKind) {
  struct Case {
    int event;
    csm_manager_notice below, from29;
  };
  const Case cases[] = {
      {100, {0, 7}, {0, 7}},   {101, {0, 9}, {0, 9}},   {102, {0, 10}, {0, 10}},
      {103, {0, 16}, {0, 16}}, {104, {0, 1}, {0, 1}},   {105, {0, 24}, {0, 24}},
      {106, {0, 17}, {3, 4}},  {107, {0, 18}, {3, 1}},  {108, {0, -1}, {0, -1}},
      {109, {0, -1}, {0, -1}}, {110, {0, 1}, {0, 1}},   {111, {0, 23}, {0, 23}},
      {112, {0, 20}, {0, 20}}, {113, {0, 18}, {3, 3}},  {114, {0, 18}, {3, 0}},
      {115, {0, -1}, {0, -1}}, {116, {0, -1}, {0, -1}}, {99, {0, 1}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    csm_manager_notice a = csm_manager_generator_notice(c.event, 28);
    csm_manager_notice b = csm_manager_generator_notice(c.event, 30);
    EXPECT_EQ(a.category, c.below.category);
    EXPECT_EQ(a.code, c.below.code);
    EXPECT_EQ(b.category, c.from29.category);
    EXPECT_EQ(b.code, c.from29.code);
  }
}

TEST(SessionManagerUpstream, TheRecordTakesTheSourceOriginAndTheForcedQuery) {
  csm_upstream* upstream = nullptr;
  ASSERT_EQ(0, csm_manager_setup_upstream("https://cdn.example:8443/live/index.m3u8?a=2&b=3", "a=1",
                                          0, &upstream));
  ASSERT_NE(upstream, nullptr);
  EXPECT_STREQ(upstream->scheme, "https");
  EXPECT_STREQ(upstream->host, "cdn.example");
  EXPECT_STREQ(upstream->port, "8443");
  EXPECT_STREQ(upstream->extra_query, "a=1");
  // A request to the local server goes to the source's origin with the forced query.
  csm_url* request = nullptr;
  csm_url* built = nullptr;
  ASSERT_EQ(0, csm_url_create(&request));
  ASSERT_EQ(0, csm_url_parse(request, "http://localhost:4000/live/seg1.ts?a=2&b=3&svKind=video"));
  ASSERT_EQ(0, csm_upstream_build_url(upstream, request, &built));
  char* text = csm_url_text(built);
  EXPECT_STREQ(text, "https://cdn.example:8443/live/seg1.ts?a=1&b=3");
  csm_free(text);
  csm_url_free(built);
  csm_url_free(request);
  csm_upstream_free(upstream);
  // No forced query, no port: neither is invented.
  ASSERT_EQ(0, csm_manager_setup_upstream("http://origin.example/x.m3u8", nullptr, 1, &upstream));
  EXPECT_STREQ(upstream->host, "origin.example");
  EXPECT_EQ(upstream->port, nullptr);
  EXPECT_EQ(upstream->extra_query, nullptr);
  csm_upstream_free(upstream);
  // Playlist forms 2 and 3 have no upstream record; neither has a source that does not read.
  for (int form : {2, 3}) {
    upstream = reinterpret_cast<csm_upstream*>(1);
    EXPECT_EQ(1,
              csm_manager_setup_upstream("http://origin.example/x.m3u8", nullptr, form, &upstream));
    EXPECT_EQ(upstream, nullptr);
  }
  EXPECT_EQ(1, csm_manager_setup_upstream(nullptr, nullptr, 0, &upstream));
}

TEST(SessionManagerStored, TheStoredNumberIsTheNumberOrTheTextTimesAThousand) {
  int64_t big = int64_t(0x123456789);
  EXPECT_EQ(csm_manager_stored_number(&big, "5"), 0x123456789u);
  struct Case {
    const char* text;
    uint64_t number;
  };
  const Case cases[] = {{"42", 42000},
                        {"0", 0},
                        {"", 0},
                        {"-3", 0},
                        {"12x", 0},
                        {" 7", 0},
                        {nullptr, 0},
                        {"18446744073709551", 18446744073709551000u},
                        {"18446744073709552", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    EXPECT_EQ(csm_manager_stored_number(nullptr, c.text), c.number);
  }
}

// A child streaming engine put in place of the library's: it publishes a playback URL and
// reports only what the test makes it report, so the manager's own rules are seen alone.
struct StubChild {
  static inline std::atomic<csm_engine*> engine{nullptr};
  static inline std::string url;
  static int prepare(csm_engine* e) {
    engine = e;
    return csm_info_publish(e->info, CSM_INFO_URL, url.c_str());
  }
  static int start(csm_engine*) { return 0; }
  static int destroy(csm_engine*) {
    engine = nullptr;
    return 0;
  }
  // The child's final HTTP status (its info 1 and code 15), failure (22), readiness (7).
  static void report(int code, int32_t value = 0) {
    csm_engine* e = engine;
    ASSERT_NE(e, nullptr);
    if (code == CSM_EVENT_HTTP_STATUS) csm_info_publish(e->info, CSM_INFO_VALUE_15, value);
    csm_engine_notify(e, 0, code, value);
  }
};
const csm_engine_ops kStubChildOps = {StubChild::prepare, StubChild::start, nullptr,
                                      StubChild::destroy};

struct StubChildScope {
  explicit StubChildScope(const std::string& url) {
    StubChild::url = url;
    csm_engine_register(0, &kStubChildOps);
  }
  ~StubChildScope() { csm_engine_register(0, nullptr); }
};

// Polls on the real clock (csmtest::waitFor sleeps on the process clock, which a test with a
// clock of its own never moves while it waits); the limit only guards against a hang.
bool waitReal(const std::function<bool()>& done) { return testclock::waitUntil(done, 20s); }

class SessionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CSM_Init();
    origin_ = new csmtest::CountingOrigin(csmtest::streamFolder());
    const char* base = std::getenv("SENTRAVA_TEST_ROOT");
    std::string t = std::string(base ? base : "/tmp") + "/csm_manager_XXXXXX";
    root_ = mkdtemp(t.data()) ? t : "/tmp";
  }
  void TearDown() override {
    if (session_ != -1) CSM_Destroy_Session(session_);
    delete origin_;
    csmtest::run("rm -rf '" + root_ + "'");
    CSM_Destroy();
  }
  void configure(bool number, bool stored30 = true) {
    ASSERT_EQ(0, CSM_Create_Session(&session_, 28));
    CSM_Set_Option(session_, CSM_OPT_ENGINE, 1);
    CSM_Set_Option(session_, CSM_OPT_SOURCE_URL, origin_->url("/index.m3u8").c_str());
    CSM_Set_Option(session_, CSM_OPT_PLAYLIST_FORM, 0);
    CSM_Set_Option(session_, CSM_OPT_SOURCE_KIND, 0);
    CSM_Set_Option(session_, CSM_OPT_STORAGE_ROOT, root_.c_str());
    if (stored30) CSM_Set_Option(session_, CSM_OPT_STORED_30, 500);  // kbit/s of the variant
    if (number) CSM_Set_Option(session_, CSM_OPT_CONTENT_NUMBER, int64_t(42));
    CSM_Set_Option(session_, CSM_OPT_EVENT_CALLBACK, &ManagerEvents::on);
    CSM_Set_Option(session_, CSM_OPT_EVENT_USER, &events_);
    CSM_Set_Option(session_, CSM_OPT_PROGRESS_CALLBACK, &ManagerEvents::onProgress);
    CSM_Set_Option(session_, CSM_OPT_PROGRESS_USER, &events_);
  }

  csmtest::CountingOrigin* origin_ = nullptr;
  std::string root_;
  int session_ = -1;
  ManagerEvents events_;
};

TEST_F(SessionManagerTest, ADownloadSessionStoresWhatPlaysLikeTheOrigin) {
  configure(true);
  ASSERT_EQ(0, CSM_Start(session_));
  const char* location = nullptr;
  CSM_Get_Option(session_, CSM_INFO_URL, &location);
  ASSERT_NE(location, nullptr);
  EXPECT_EQ(std::string(location), root_ + "/download_content/42");
  ASSERT_TRUE(csmtest::waitFor([&] { return events_.has(10) || events_.has(1); }));
  EXPECT_TRUE(events_.has(7));  // the plan (generator event 100), not the child's readiness
  EXPECT_TRUE(events_.has(9));
  EXPECT_TRUE(events_.has(10));
  EXPECT_FALSE(events_.has(1));
  EXPECT_EQ(events_.progress, 3);
  // The last report holds the whole presentation (its size is not announced: total 0).
  EXPECT_GT(events_.last.bytes, 0u);
  EXPECT_EQ(events_.last.total_bytes, 0u);
  EXPECT_EQ(events_.last.ms, 3000u);
  EXPECT_EQ(events_.last.total_ms, 3000u);
  std::string stored = root_ + "/download_content/42/" + CSM_DOWNLOAD_MASTER;
  EXPECT_EQ(csmtest::framemd5(stored), csmtest::framemd5(origin_->url("/index.m3u8")));
  // Suspended and resumed, the generator runs again and finds the download whole.
  EXPECT_EQ(0, CSM_Suspend_Session(session_));
  EXPECT_EQ(0, CSM_Resume_Session(session_));
  ASSERT_TRUE(csmtest::waitFor([&] { return events_.has(16); }));
}

// Through the child's local server, whose rewritten master asks the placeholder for subtitle
// segments, the download stores the cue files the origin serves (WebVTT without timestamp
// maps), not the player's placeholders.
TEST_F(SessionManagerTest, ADownloadSessionStoresTheOriginsCueFiles) {
  const std::string& renditions = csmtest::renditionFolder();
  configure(true);
  CSM_Set_Option(session_, CSM_OPT_SOURCE_URL, origin_->url("/renditions/master.m3u8").c_str());
  std::string subs = "Subs";
  csm_rendition wanted[1] = {};
  wanted[0].type = 2;
  wanted[0].name = subs.data();
  csm_rendition_list list{1, wanted};
  CSM_Set_Option(session_, CSM_OPT_RENDITIONS, &list);
  ASSERT_EQ(0, CSM_Start(session_));
  ASSERT_TRUE(csmtest::waitFor([&] { return events_.has(10) || events_.has(1); }));
  EXPECT_TRUE(events_.has(10));
  EXPECT_FALSE(events_.has(1));
  const std::string folder = root_ + "/download_content/42";
  EXPECT_EQ(
      csmtest::readText(folder + "/media_s00.vtt"),
      csmtest::readText(renditions + "/sub0.vtt") + csmtest::readText(renditions + "/sub1.vtt"));
  EXPECT_EQ(origin_->count("/renditions/sub0.vtt"), 1);
  EXPECT_EQ(origin_->count("/renditions/sub1.vtt"), 1);
}

TEST_F(SessionManagerTest, TheMastersListsArePublishedAndMissingRenditionsNamed) {
  csmtest::renditionFolder();
  configure(true);
  CSM_Set_Option(session_, CSM_OPT_SOURCE_URL, origin_->url("/renditions/master.m3u8").c_str());
  std::string english = "English", french = "Francais";
  csm_rendition wanted[2] = {};
  wanted[0].type = 0;
  wanted[0].name = english.data();
  wanted[1].type = 0;
  wanted[1].name = french.data();
  csm_rendition_list list{2, wanted};
  CSM_Set_Option(session_, CSM_OPT_RENDITIONS, &list);
  ASSERT_EQ(0, CSM_Start(session_));
  ASSERT_TRUE(csmtest::waitFor([&] { return events_.has(20) || events_.has(1); }));
  EXPECT_TRUE(events_.has(20));  // generator event 112
  const csm_rendition_list* missing = nullptr;
  const csm_rendition_list* offered = nullptr;
  const csm_variant_list* variants = nullptr;
  CSM_Get_Option(session_, CSM_INFO_RENDITIONS_5, &missing);
  CSM_Get_Option(session_, CSM_INFO_RENDITIONS_4, &offered);
  CSM_Get_Option(session_, CSM_INFO_VARIANTS, &variants);
  ASSERT_NE(missing, nullptr);
  ASSERT_EQ(missing->count, 1);
  EXPECT_STREQ(missing->entries[0].name, "Francais");
  ASSERT_NE(offered, nullptr);
  EXPECT_EQ(offered->count, 4);
  ASSERT_NE(variants, nullptr);
  ASSERT_EQ(variants->count, 1);
  EXPECT_EQ(variants->entries[0].bandwidth, 500000);
}

TEST_F(SessionManagerTest, ADownloadSessionPreparesTheStoredContentOfItsFolder) {
  // A folder described by "all.m3u8" (and one by "all.mpd" only, which this store does not
  // read) under the session's location.
  struct Case {
    bool mpd;
    bool prepared;
  };
  for (Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.mpd ? "all.mpd" : "all.m3u8");
    std::string folder = root_ + "/download_content/42";
    csmtest::run("rm -rf '" + folder + "'");
    csmtest::storeFolder(folder, c.mpd);
    // A child that never becomes ready: the generator never starts and leaves the folder be.
    StubChildScope child(origin_->url("/missing.m3u8"));
    configure(true);
    ASSERT_EQ(0, CSM_Start(session_));
    std::string main = csmtest::readText(folder + "/" + CSM_STORED_MAIN);
    if (c.prepared) {
      EXPECT_NE(main.find("BANDWIDTH=42\n"), std::string::npos) << main;
      EXPECT_EQ(access((folder + "/all.ts").c_str(), F_OK), -1);
      EXPECT_FALSE(csmtest::readText(folder + "/" + CSM_STORED_DATA).empty());
      std::string media = csmtest::readText(folder + "/" + CSM_STORED_MEDIA_PLAYLIST);
      EXPECT_NE(media.find("#EXT-X-BYTERANGE:"), std::string::npos) << media;
    } else {
      EXPECT_TRUE(main.empty()) << main;
    }
    CSM_Destroy_Session(session_);
    session_ = -1;
  }
}

TEST_F(SessionManagerTest, AStoredContentThatFailsToPrepareFailsTheStart) {
  // "all.m3u8" without the segment list beside it.
  std::string folder = root_ + "/download_content/42";
  csmtest::storeFolder(folder, false);
  csmtest::run("rm -f '" + folder + "/ts_list.m3u8'");
  configure(true);
  EXPECT_NE(0, CSM_Start(session_));
}

TEST_F(SessionManagerTest, AChildOutcomeAloneIsReportedSevenSecondsLater) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  // A child that never becomes ready: no generator, so no transport outcome.
  StubChildScope child(origin_->url("/index.m3u8"));
  configure(true);
  ASSERT_EQ(0, CSM_Start(session_));
  struct Case {
    int code;
    int32_t value;
    int reported;  // what the client is told
  };
  for (Case c : {Case{CSM_EVENT_HTTP_STATUS, 404, CSM_EVENT_HTTP_STATUS},
                 Case{CSM_EVENT_TRANSFER_FAILED, 0, CSM_EVENT_TRANSFER_FAILED}}) {
    SCOPED_TRACE(c.code);
    StubChild::report(c.code, c.value);
    clock.advance(6999ms);
    // Every wait on the clock has looked at the new time: a report due by now has been made.
    ASSERT_TRUE(waitReal([&] { return clock.settled(); }));
    EXPECT_FALSE(events_.has(c.reported));
    clock.advance(1ms);
    ASSERT_TRUE(waitReal([&] { return events_.has(c.reported); }));
    if (c.code == CSM_EVENT_HTTP_STATUS) {
      int32_t status = 0;
      CSM_Get_Option(session_, CSM_INFO_VALUE_15, &status);
      EXPECT_EQ(status, 404);
    }
    std::lock_guard<std::mutex> lock(events_.mutex);
    events_.codes.clear();
  }
}

TEST_F(SessionManagerTest, AChildOutcomeWithATransportOutcomeIsReportedAtOnce) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  // A ready child whose playback URL the origin does not have: the generator's fetch ends
  // with 404, the transport's outcome.
  StubChildScope child(origin_->url("/missing.m3u8"));
  configure(true);
  ASSERT_EQ(0, CSM_Start(session_));
  StubChild::report(CSM_EVENT_READY);
  ASSERT_TRUE(waitReal([&] { return origin_->count("/missing.m3u8") >= 1; }));
  StubChild::report(CSM_EVENT_HTTP_STATUS, 503);
  // The clock never moves: only both outcomes can bring the report.
  ASSERT_TRUE(waitReal([&] { return events_.has(CSM_EVENT_HTTP_STATUS); }));
  int32_t status = 0;
  CSM_Get_Option(session_, CSM_INFO_VALUE_15, &status);
  EXPECT_EQ(status, 503);
}

TEST_F(SessionManagerTest, ADownloadSessionNeedsItsContentNumber) {
  configure(false);
  EXPECT_EQ(1, CSM_Start(session_));
}

// Without option 30 (a download whose retries stay on) the content number names the stored
// variant: a 64-bit number in bit/s, a text in kbit/s. A media playlist is wrapped in a master
// of that bandwidth; a master gives the variant of that bandwidth, and none when it has no
// such variant (generator event 105, the client's code 24). Before, such a download stored
// nothing at all.
TEST_F(SessionManagerTest, WithoutOption30TheContentNumberNamesTheStoredVariant) {
  csmtest::writeText(csmtest::streamFolder() + "/variants.m3u8",
                     "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=500000\nindex.m3u8\n"
                     "#EXT-X-STREAM-INF:BANDWIDTH=900000\nindex.m3u8\n");
  struct Case {
    const char* source;
    int64_t number;    // option 22 when not 0
    const char* text;  // option 17 otherwise
    const char* folder;
    const char* bandwidth;  // of the stored master's variant; null: nothing stored
  };
  const Case cases[] = {
      {"/index.m3u8", 42, nullptr, "42", "BANDWIDTH=42\n"},
      {"/index.m3u8", 0, "42", "42", "BANDWIDTH=42000\n"},
      {"/variants.m3u8", 900000, nullptr, "900000", "BANDWIDTH=900000\n"},
      {"/variants.m3u8", 0, "500", "500", "BANDWIDTH=500000\n"},
      {"/variants.m3u8", 42, nullptr, "42", nullptr},
      {"/variants.m3u8", 0, "501", "501", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.folder);
    csmtest::run("rm -rf '" + root_ + "/download_content'");
    {
      std::lock_guard<std::mutex> lock(events_.mutex);
      events_.codes.clear();
    }
    configure(false, false);
    CSM_Set_Option(session_, CSM_OPT_SOURCE_URL, origin_->url(c.source).c_str());
    if (c.number != 0)
      CSM_Set_Option(session_, CSM_OPT_CONTENT_NUMBER, c.number);
    else
      CSM_Set_Option(session_, CSM_OPT_CONTENT_NUMBER_TEXT, c.text);
    ASSERT_EQ(0, CSM_Start(session_));
    const bool ended =
        csmtest::waitFor([&] { return events_.has(10) || events_.has(24) || events_.has(1); });
    std::string codes;
    {
      std::lock_guard<std::mutex> lock(events_.mutex);
      for (int code : events_.codes) codes += std::to_string(code) + " ";
    }
    ASSERT_TRUE(ended) << codes;
    const std::string folder = root_ + "/download_content/" + c.folder;
    const std::string master = csmtest::readText(folder + "/" + CSM_DOWNLOAD_MASTER);
    if (c.bandwidth) {
      EXPECT_TRUE(events_.has(10));
      EXPECT_FALSE(events_.has(24));
      EXPECT_NE(master.find(c.bandwidth), std::string::npos) << master;
      EXPECT_EQ(csmtest::framemd5Of(folder + "/" + CSM_DOWNLOAD_MASTER, "0:v"),
                csmtest::framemd5Of(origin_->url("/index.m3u8"), "0:v"));  // both variants
    } else {
      EXPECT_TRUE(events_.has(24));
      EXPECT_FALSE(events_.has(10));
    }
    CSM_Destroy_Session(session_);
    session_ = -1;
  }
}

}  // namespace

// CSM_Destroy_Session returns only once no callback of the session runs, and none runs after:
// the callbacks run under the session's option-list lock and the engines' destroy joins the
// threads that notify. Each callback lingers, so that the destroy meets one in flight.
struct LingeringCallbacks {
  std::atomic<int> inside{0};
  std::atomic<int> calls{0};
  void enter() {
    inside.fetch_add(1);
    calls.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    inside.fetch_sub(1);
  }
  static void event(int, int, int, void* user) { static_cast<LingeringCallbacks*>(user)->enter(); }
  static void progress(int, const csm_session_progress*, void* user) {
    static_cast<LingeringCallbacks*>(user)->enter();
  }
};

// The threads of this process now.
std::set<std::string> threadsNow() {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    out.insert(entry.path().filename().string());
  return out;
}

TEST_F(SessionManagerTest, DestroyReturnsOnlyWhenNoCallbackRuns) {
  for (int round = 0; round < 3; ++round) {
    LingeringCallbacks callbacks;
    configure(true);
    CSM_Set_Option(session_, CSM_OPT_EVENT_CALLBACK, &LingeringCallbacks::event);
    CSM_Set_Option(session_, CSM_OPT_EVENT_USER, &callbacks);
    CSM_Set_Option(session_, CSM_OPT_PROGRESS_CALLBACK, &LingeringCallbacks::progress);
    CSM_Set_Option(session_, CSM_OPT_PROGRESS_USER, &callbacks);
    const std::set<std::string> before = threadsNow();
    ASSERT_EQ(0, CSM_Start(session_));
    ASSERT_TRUE(csmtest::waitFor([&] { return callbacks.calls.load() > round % 3; }));
    ASSERT_EQ(0, CSM_Destroy_Session(session_));
    session_ = -1;
    EXPECT_EQ(callbacks.inside.load(), 0);
    const int calls = callbacks.calls.load();
    // No thread the session started outlives the destroy: none is left to make a call.
    for (const std::string& thread : threadsNow()) EXPECT_EQ(before.count(thread), 1u) << thread;
    EXPECT_EQ(callbacks.calls.load(), calls);
    csmtest::run("rm -rf '" + root_ + "/download_content'");
  }
}
