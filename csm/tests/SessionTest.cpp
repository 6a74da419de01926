// The session interface: initialisation, kinds, the option table, published information,
// the state errors and the engine interface (with an engine of the test's own).

#include "csm/Memory.h"
#include "csm/Playlist.h"
#include "csm/PlaylistText.h"
#include "csm/Session.h"
#include "csm/Threading.h"
#include "csm/csm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Records what the engine is asked; publishes a URL and two values on start.
struct TestEngine {
  static inline std::vector<int64_t> live_options;
  static inline int prepares = 0, starts = 0, destroys = 0;
  static inline int start_result = 0;
  static inline std::string source_url;

  static int prepare(csm_engine* e) {
    ++prepares;
    csm_array_lock(e->options);
    const csm_option* url = csm_options_find(e->options, CSM_OPT_SOURCE_URL);
    source_url = url && url->value.text ? url->value.text : "";
    csm_array_unlock(e->options);
    return 0;
  }
  static int start(csm_engine* e) {
    ++starts;
    csm_info_publish(e->info, CSM_INFO_URL, "http://localhost:5/x.m3u8");
    csm_info_publish(e->info, CSM_INFO_VALUE_15, 7);
    csm_info_publish(e->info, CSM_INFO_VALUE_15, 9);  // replaces 7
    csm_info_publish(e->info, CSM_INFO_VALUE_27, static_cast<long long>(1) << 40);
    return start_result;
  }
  static int control(csm_engine*, int code, va_list args) {
    if (code != CSM_CONTROL_LIVE_OPTION) return 13;
    live_options.push_back(va_arg(args, int64_t));
    return 0;
  }
  static int destroy(csm_engine*) {
    ++destroys;
    return 0;
  }
  static constexpr csm_engine_ops kOps = {prepare, start, control, destroy};
};

}  // namespace

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CSM_Init();
    csm_engine_register(0, &TestEngine::kOps);
    TestEngine::live_options.clear();
    TestEngine::start_result = 0;
    ASSERT_EQ(0, CSM_Create_Session(&session_, 30));
  }
  void TearDown() override {
    CSM_Destroy_Session(session_);
    csm_engine_register(0, nullptr);
    CSM_Destroy();
  }
  int session_ = -1;
};

TEST(SessionLibrary, InitVersionAndKinds) {
  EXPECT_EQ(1, CSM_Destroy());
  EXPECT_EQ(0, CSM_Init());
  EXPECT_EQ(8, CSM_Init());
  int length = 0;
  EXPECT_EQ(0, CSM_Get_Version(nullptr, &length));
  ASSERT_GT(length, 1);
  char small[1];
  int one = 1;
  EXPECT_EQ(3, CSM_Get_Version(small, &one));
  EXPECT_EQ(length, one);
  std::string banner(static_cast<size_t>(length), '\0');
  EXPECT_EQ(0, CSM_Get_Version(banner.data(), &length));
  EXPECT_EQ(0u, banner.find("@(#)"));
  EXPECT_NE(std::string::npos, banner.find("32.14.4396.2.R4456.(0)"));
  EXPECT_EQ(0, CSM_Check_API_30(30));
  EXPECT_EQ(1, CSM_Check_API_30(29));
  int s = -1;
  EXPECT_EQ(11, CSM_Create_Session(&s, 24));
  EXPECT_EQ(11, CSM_Create_Session(&s, 33));
  EXPECT_EQ(1, CSM_Create_Session(nullptr, 25));
  for (unsigned kind : {25u, 32u}) {
    ASSERT_EQ(0, CSM_Create_Session(&s, kind));
    EXPECT_EQ(0, CSM_Destroy_Session(s));
  }
  EXPECT_EQ(2, CSM_Destroy_Session(s));
  EXPECT_EQ(0, CSM_Set_Global_Option(0, nullptr));
  EXPECT_EQ(1, CSM_Set_Global_Option(4, 0));
  EXPECT_EQ(0, CSM_Destroy());
}

TEST_F(SessionTest, OptionNumbersAndReplacement) {
  EXPECT_EQ(1, CSM_Set_Option(session_, 38, 0));
  EXPECT_EQ(1, CSM_Set_Option(session_, -5, 0));
  EXPECT_EQ(2, CSM_Set_Option(session_ + 1000, 9, "x"));
  csm_blob_list blobs{};
  EXPECT_EQ(0, CSM_Set_Option(session_, static_cast<int>(0x80000000u), &blobs));
  EXPECT_EQ(0, CSM_Set_Option(session_, 9, "http://first.example/a.m3u8"));
  EXPECT_EQ(0, CSM_Set_Option(session_, 9, "http://second.example/a.m3u8"));
  EXPECT_EQ(0, CSM_Set_Option(session_, 22, static_cast<long long>(1) << 35));
  EXPECT_EQ(1, CSM_Start(session_));  // no option 0: no engine
  EXPECT_EQ(0, CSM_Reset_Session(session_));
  EXPECT_EQ(0, CSM_Set_Option(session_, 9, "http://second.example/a.m3u8"));
  EXPECT_EQ(0, CSM_Set_Option(session_, 0, 0));
  ASSERT_EQ(0, CSM_Start(session_));
  EXPECT_EQ("http://second.example/a.m3u8", TestEngine::source_url);
  EXPECT_EQ(13, CSM_Start(session_));
}

TEST_F(SessionTest, RunningSessionsTakeOnlyLiveOptions) {
  ASSERT_EQ(0, CSM_Set_Option(session_, 0, 0));
  ASSERT_EQ(0, CSM_Start(session_));
  EXPECT_EQ(13, CSM_Set_Option(session_, 9, "http://late.example/"));
  EXPECT_EQ(0, CSM_Set_Option(session_, 25, reinterpret_cast<void*>(&TestEngine::prepare)));
  ASSERT_EQ(1u, TestEngine::live_options.size());
  EXPECT_EQ(25, TestEngine::live_options[0]);
  // The engine answers 13 for suspend; a session without an engine answers 1.
  EXPECT_EQ(13, CSM_Suspend_Session(session_));
  EXPECT_EQ(0, CSM_Reset_Session(session_));
  EXPECT_EQ(1, CSM_Resume_Session(session_));
  EXPECT_EQ(0, CSM_Set_Option(session_, 9, "http://again.example/"));
}

// Every published entry went to a new variadic out-pointer, so a caller passing one pointer
// had the others written through whatever followed on its stack. One value, one pointer.
TEST_F(SessionTest, GetOptionWritesOnlyTheOnePointerItWasGiven) {
  ASSERT_EQ(0, CSM_Set_Option(session_, 0, 0));
  ASSERT_EQ(0, CSM_Start(session_));
  struct {
    const char* url = nullptr;
    const char* after = "untouched";
  } guarded;
  EXPECT_EQ(0, CSM_Get_Option(session_, CSM_INFO_URL, &guarded.url));
  EXPECT_STREQ("http://localhost:5/x.m3u8", guarded.url);
  EXPECT_STREQ("untouched", guarded.after);
  int32_t value[2] = {0, -1};
  EXPECT_EQ(0, CSM_Get_Option(session_, CSM_INFO_VALUE_15, &value[0]));
  EXPECT_EQ(9, value[0]);
  EXPECT_EQ(-1, value[1]);
  int64_t big = 0;
  EXPECT_EQ(0, CSM_Get_Option(session_, CSM_INFO_VALUE_27, &big));
  EXPECT_EQ(int64_t{1} << 40, big);
  int32_t channel = 42;
  EXPECT_EQ(0, CSM_Get_Option(session_, CSM_INFO_CHANNEL, &channel));
  EXPECT_EQ(42, channel);  // nothing published: untouched
  EXPECT_EQ(2, CSM_Get_Option(session_ + 1000, 0, &channel));
}

TEST(SessionLists, RenditionAndVariantListsFromAPlaylist) {
  const char text[] =
      "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT="
      "YES,URI=\"a.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,PROGRAM-ID=1,RESOLUTION=640x360\nv.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=400000\nw.m3u8\n";
  csm_playlist* p = nullptr;
  csm_playlist_create(&p);
  ASSERT_EQ(0, csm_playlist_parse(p, text, sizeof(text) - 1));
  csm_rendition_list* renditions = nullptr;
  csm_variant_list* variants = nullptr;
  ASSERT_EQ(0, csm_rendition_list_build(p, &renditions));
  ASSERT_EQ(0, csm_variant_list_build(p, &variants));
  csm_playlist_free(p);  // the lists own their texts
  ASSERT_EQ(1, renditions->count);
  EXPECT_STREQ("English", renditions->entries[0].name);
  EXPECT_STREQ("en", renditions->entries[0].language);
  EXPECT_EQ(1, renditions->entries[0].is_default);
  ASSERT_EQ(2, variants->count);
  EXPECT_EQ(800000, variants->entries[0].bandwidth);
  EXPECT_EQ(1, variants->entries[0].has_resolution);
  EXPECT_EQ(360, variants->entries[0].height);
  EXPECT_STREQ("w.m3u8", variants->entries[1].uri);
  EXPECT_EQ(0, variants->entries[1].has_resolution);
  csm_variant_list* copy = nullptr;
  ASSERT_EQ(0, csm_variant_list_copy(variants, &copy));
  EXPECT_NE(variants->entries[0].uri, copy->entries[0].uri);
  EXPECT_STREQ(variants->entries[0].uri, copy->entries[0].uri);
  csm_variant_list_free(copy);
  csm_variant_list_free(variants);
  csm_rendition_list_free(renditions);
}
