// The session manager engine: a download session (option 0 = 1) stores the origin's
// presentation through its child streaming session and plays like it; the generator's events
// reach the client mapped per session kind; suspend and resume run the generator again.

#include "EngineFixtures.h"
#include "LocalServer.h"
#include "TestServer.h"

#include "csm/DownloadEngine.h"
#include "csm/Session.h"
#include "csm/SessionManager.h"
#include "csm/csm.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct ManagerEvents {
  std::mutex mutex;
  std::vector<int> codes;  // category 0
  int progress = 0;
  static void on(int, int category, int code, void* user) {
    auto* e = static_cast<ManagerEvents*>(user);
    std::lock_guard<std::mutex> lock(e->mutex);
    if (category == 0) e->codes.push_back(code);
  }
  static void onProgress(int, const int32_t values[6], void* user) {
    auto* e = static_cast<ManagerEvents*>(user);
    std::lock_guard<std::mutex> lock(e->mutex);
    ++e->progress;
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
  void configure(bool number) {
    ASSERT_EQ(0, CSM_Create_Session(&session_, 28));
    CSM_Set_Option(session_, CSM_OPT_ENGINE, 1);
    CSM_Set_Option(session_, CSM_OPT_SOURCE_URL, origin_->url("/index.m3u8").c_str());
    CSM_Set_Option(session_, CSM_OPT_PLAYLIST_FORM, 0);
    CSM_Set_Option(session_, CSM_OPT_SOURCE_KIND, 0);
    CSM_Set_Option(session_, CSM_OPT_STORAGE_ROOT, root_.c_str());
    CSM_Set_Option(session_, CSM_OPT_STORED_30, 500);  // kbit/s of the stored variant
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
  std::string stored = root_ + "/download_content/42/" + CSM_DOWNLOAD_MASTER;
  EXPECT_EQ(csmtest::framemd5(stored), csmtest::framemd5(origin_->url("/index.m3u8")));
  // Suspended and resumed, the generator runs again and finds the download whole.
  EXPECT_EQ(0, CSM_Suspend_Session(session_));
  EXPECT_EQ(0, CSM_Resume_Session(session_));
  ASSERT_TRUE(csmtest::waitFor([&] { return events_.has(16); }));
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

TEST_F(SessionManagerTest, ADownloadSessionNeedsItsContentNumber) {
  configure(false);
  EXPECT_EQ(1, CSM_Start(session_));
}

}  // namespace
