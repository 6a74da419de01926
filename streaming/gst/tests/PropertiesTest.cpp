// Setting and reading the element's properties against an engine that records its calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ElementFixture.h"
#include "tsp/TspSessionImpl.h"
#include "tsp/TspStatistics.h"

namespace {

using gsttest::EngineFactory;

// Collects the warnings GLib logs without a domain while it lives.
class WarningLog {
 public:
  WarningLog() {
    id_ = g_log_set_handler(nullptr,
                            static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                            &WarningLog::handle, this);
    gobjectId_ = g_log_set_handler(
        "GLib-GObject", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
        &WarningLog::handle, this);
  }
  ~WarningLog() {
    g_log_remove_handler(nullptr, id_);
    g_log_remove_handler("GLib-GObject", gobjectId_);
  }
  std::vector<std::string> messages;

 private:
  static void handle(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    static_cast<WarningLog*>(self)->messages.emplace_back(message);
  }
  guint id_ = 0, gobjectId_ = 0;
};

class Properties : public ::testing::Test {
 protected:
  EngineFactory factory_{EngineFactory::Kind::Recording};
};

TEST_F(Properties, AFreshElementReportsItsDefaults) {
  GstTsp* element = gsttest::newElement();
  gint colorspace = 0, durationStatus = -1;
  gchar* audio = nullptr;
  gboolean multithreaded = TRUE;
  guint captions = 99;
  g_object_get(element, "colorspace_output", &colorspace, "audio_language", &audio,
               "using_multithreaded_decoder", &multithreaded, "total_caption_svc", &captions,
               "duration_status", &durationStatus, nullptr);
  EXPECT_EQ(colorspace, 2);
  EXPECT_STREQ(audio, "default");
  EXPECT_FALSE(multithreaded);
  EXPECT_EQ(captions, 0u);
  EXPECT_EQ(durationStatus, 2);  // from the engine, before any address
  guint csci = 0, ibs = 0;
  g_object_get(element, "ABR_QOS_CSCI", &csci, "ABR_QOS_IBS", &ibs, nullptr);
  EXPECT_EQ(csci, 3u);
  EXPECT_EQ(ibs, 11u);
  gpointer statistics = nullptr;
  g_object_get(element, "statistics", &statistics, nullptr);
  EXPECT_EQ(statistics, TspStatistics::shared().address());
  g_free(audio);
  gst_object_unref(element);
}

TEST_F(Properties, TheMarginIsTakenOnlyInNullAndReady) {
  gsttest::Pipeline p;
  auto script = std::make_shared<tsptest::SyntheticScript>();
  tsptest::SyntheticProcessor processor(script);
  g_object_set(p.tsp, "continuousPlayMargin", 1000u, nullptr);
  EXPECT_EQ(gst_tsp_margin(p.element()), 1000u);
  ASSERT_EQ(gst_element_set_state(p.tsp, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
  g_object_set(p.tsp, "continuousPlayMargin", 2000u, nullptr);
  EXPECT_EQ(gst_tsp_margin(p.element()), 2000u);
  ASSERT_TRUE(p.setUrl("anything"));
  ASSERT_NE(gst_element_set_state(p.pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(gst_element_get_state(p.tsp, nullptr, nullptr, gsttest::kWait),
            GST_STATE_CHANGE_SUCCESS);
  g_object_set(p.tsp, "continuousPlayMargin", 3000u, nullptr);
  EXPECT_EQ(gst_tsp_margin(p.element()), 2000u);
}

TEST_F(Properties, ThresholdTextsReachTheEngineAsRecords) {
  GstTsp* element = gsttest::newElement();
  auto engine = factory_.recording();
  g_object_set(element, "ABR_HIGH_THRESHOLD", "2000000 1280", nullptr);
  g_object_set(element, "ABR_LOW_THRESHOLD", "300000 320 180", nullptr);
  g_object_set(element, "ABR_HIGH_THRESHOLD", "", nullptr);
  g_object_set(element, "ABR_HIGH_THRESHOLD", nullptr, nullptr);
  ASSERT_EQ(engine->high.size(), 1u);
  EXPECT_EQ(engine->high[0], (AbrThreshold{2000000, 1280, 0, 1}));
  ASSERT_EQ(engine->low.size(), 1u);
  EXPECT_EQ(engine->low[0], (AbrThreshold{300000, 320, 180, 1}));
  gst_object_unref(element);
}

TEST_F(Properties, OutOfRangeValuesAreRefusedByGObject) {
  GstTsp* element = gsttest::newElement();
  auto engine = factory_.recording();
  {
    WarningLog log;
    g_object_set(element, "ABR_MAX_TUNING_TIME", -5, nullptr);
    g_object_set(element, "start_pos", static_cast<gint64>(4294967296LL), nullptr);
    EXPECT_EQ(log.messages.size(), 2u);
  }
  EXPECT_TRUE(engine->maxTuning.empty());
  EXPECT_TRUE(engine->startPositions.empty());
  g_object_set(element, "ABR_MAX_TUNING_TIME", 0, nullptr);
  g_object_set(element, "start_pos", static_cast<gint64>(4294967295LL), nullptr);
  EXPECT_EQ(engine->maxTuning, std::vector<int32_t>{0});
  ASSERT_EQ(engine->startPositions.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(engine->startPositions[0]), 0xFFFFFFFFu);
  gst_object_unref(element);
}

TEST_F(Properties, LanguagesStateAndPersistencyReachTheEngine) {
  GstTsp* element = gsttest::newElement();
  auto engine = factory_.recording();
  g_object_set(element, "subtitle_language", "", nullptr);
  g_object_set(element, "subtitle_language", "eng", nullptr);
  g_object_set(element, "audio_language", "spa", nullptr);
  g_object_set(element, "ABR_state", 0u, nullptr);
  g_object_set(element, "ABR_state", 1u, nullptr);
  g_object_set(element, "ABR_state", 7u, nullptr);
  g_object_set(element, "ABR_persistency", FALSE, nullptr);
  EXPECT_EQ(engine->subtitleClears, 1);
  EXPECT_EQ(engine->subtitleLanguages, std::vector<std::string>{"eng"});
  EXPECT_EQ(engine->audioLanguages, std::vector<std::string>{"spa"});
  EXPECT_EQ(engine->stateZero, 1);
  EXPECT_EQ(engine->stateOne, 1);
  EXPECT_EQ(engine->persistency, std::vector<bool>{false});
  gchar* audio = nullptr;
  g_object_get(element, "audio_language", &audio, nullptr);
  EXPECT_STREQ(audio, "spa");
  g_free(audio);
  gst_object_unref(element);
}

TEST_F(Properties, SettingAnUnhandledIdLogsTheInvalidIdWarning) {
  GstTsp* element = gsttest::newElement();
  WarningLog log;
  g_object_set(element, "caption_language", "eng", nullptr);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0],
            "duzive:2130: invalid property id 12 for \"caption-language\" of type "
            "`GParamString' in `DuzIVE'");
  g_object_set(element, "ABR_QOS_AB", 5u, nullptr);
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_NE(log.messages[1].find("duzive:2130"), std::string::npos);
  gst_object_unref(element);
}

TEST(PropertiesWithoutEngine, QualityValuesAnswerTheirNoEngineValues) {
  EngineFactory none(EngineFactory::Kind::None);
  GstTsp* element = gsttest::newElement();
  guint csci = 0, ibs = 7;
  gint status = -1;
  g_object_get(element, "ABR_QOS_CSCI", &csci, "ABR_QOS_IBS", &ibs, "duration_status", &status,
               nullptr);
  EXPECT_EQ(csci, 4294967295u);
  EXPECT_EQ(ibs, 0u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(gsttest::entries(GST_ELEMENT(element))->setUrl(GST_ELEMENT(element), "x"), 0);
  gst_object_unref(element);
}

TEST_F(Properties, TheColourSpaceIsStoredAndReachesTheSession) {
  GstTsp* element = gsttest::newElement();
  g_object_set(element, "colorspace_output", 6, nullptr);
  gint colorspace = 0;
  g_object_get(element, "colorspace_output", &colorspace, nullptr);
  EXPECT_EQ(colorspace, 6);
  EXPECT_EQ(gst_tsp_session(element)->impl()->colorspace(), 6);
  gst_object_unref(element);
}

TEST_F(Properties, SeekAllowedChecksTheTargetAgainstTheDuration) {
  GstTsp* element = gsttest::newElement();
  TspEntryTable* table = gsttest::entries(GST_ELEMENT(element));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->seekAllowed(GST_ELEMENT(element), 100, 0, 5), 1);
  EXPECT_EQ(table->seekAllowed(GST_ELEMENT(element), 100, 100, 5), 1);
  EXPECT_EQ(table->seekAllowed(GST_ELEMENT(element), 100, 101, 5), 0);
  EXPECT_EQ(table->seekAllowed(GST_ELEMENT(element), 100, -1, 5), 0);
  EXPECT_EQ(table->seekAllowed(nullptr, 100, 1, 5), 0);
  EXPECT_EQ(table->eosSeen, &element->eosSeen);
  gst_object_unref(element);
}

// The class declares the properties with the ids, types, ranges, defaults and flags of its
// table (ids 5 and 30 are "statistics" and "label").
TEST(PropertyTable, TheClassDeclaresEveryPropertyInIdOrder) {
  struct Row {
    guint id;
    const char* name;
    GType type;
    double minimum, maximum, defaultValue;
    GParamFlags flags;
  };
  const auto rw = G_PARAM_READWRITE;
  const GParamFlags ready = static_cast<GParamFlags>(GST_PARAM_MUTABLE_READY);
  const double u = 4294967295.0;
  const Row rows[] = {
      {1, "continuousPlayMargin", G_TYPE_UINT, 0, 10800000, 60000,
       static_cast<GParamFlags>(rw | ready | G_PARAM_STATIC_STRINGS)},
      {2, "device_id", G_TYPE_STRING, 0, 0, 0, rw},
      {3, "duration_status", G_TYPE_INT, 0, 3, 0,
       static_cast<GParamFlags>(G_PARAM_READABLE | ready)},
      {4, "colorspace_output", G_TYPE_INT, 0, 10, 2, rw},
      {5, "statistics", G_TYPE_POINTER, 0, 0, 0, rw},
      {6, "audio_language", G_TYPE_STRING, 0, 0, 0, rw},
      {7, "using_multithreaded_decoder", G_TYPE_BOOLEAN, 0, 1, 0, rw},
      {8, "business_rules", G_TYPE_STRING, 0, 0, 0, G_PARAM_READABLE},
      {9, "dropped_frames", G_TYPE_INT, 0, 2147483647, 0, G_PARAM_READABLE},
      {10, "total_caption_svc", G_TYPE_UINT, 0, u, 0, rw},
      {11, "caption_svc_indx", G_TYPE_UINT, 0, u, 0, rw},
      {12, "caption_language", G_TYPE_STRING, 0, 0, 0, rw},
      {13, "caption_digital", G_TYPE_BOOLEAN, 0, 1, 0, rw},
      {14, "caption_line21", G_TYPE_BOOLEAN, 0, 1, 0, rw},
      {15, "caption_svcid", G_TYPE_UINT, 0, u, 0, rw},
      {16, "caption_easyread", G_TYPE_BOOLEAN, 0, 1, 0, rw},
      {17, "caption_wideaspect", G_TYPE_BOOLEAN, 0, 1, 0, rw},
      {18, "ABR_QOS_CSCI", G_TYPE_UINT, 0, u, 0, rw},
      {19, "ABR_QOS_IBS", G_TYPE_UINT, 0, u, 0, rw},
      {20, "ABR_QOS_DB", G_TYPE_UINT, 0, u, 0, rw},
      {21, "ABR_QOS_SBL_MS", G_TYPE_UINT, 0, u, 0, rw},
      {22, "ABR_QOS_AB", G_TYPE_UINT, 0, u, 0, rw},
      {23, "ABR_HIGH_THRESHOLD", G_TYPE_STRING, 0, 0, 0, rw},
      {24, "ABR_LOW_THRESHOLD", G_TYPE_STRING, 0, 0, 0, rw},
      {25, "ABR_MAX_TUNING_TIME", G_TYPE_INT, 0, 2147483647, 0, rw},
      {26, "subtitle_language", G_TYPE_STRING, 0, 0, 0, rw},
      {27, "start_pos", G_TYPE_INT64, 0, u, 0, rw},
      {28, "ABR_persistency", G_TYPE_BOOLEAN, 0, 1, 1, rw},
      {29, "ABR_state", G_TYPE_UINT, 0, u, 0, rw},
      {30, "label", G_TYPE_STRING, 0, 0, 0, rw},
  };
  GObjectClass* klass = G_OBJECT_CLASS(g_type_class_ref(gst_tsp_get_type()));
  for (const Row& row : rows) {
    GParamSpec* param = g_object_class_find_property(klass, row.name);
    ASSERT_NE(param, nullptr) << row.name;
    EXPECT_EQ(param->param_id, row.id) << row.name;
    EXPECT_EQ(param->owner_type, gst_tsp_get_type()) << row.name;
    EXPECT_EQ(G_PARAM_SPEC_VALUE_TYPE(param), row.type) << row.name;
    const GParamFlags mask = static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_MUTABLE_READY);
    EXPECT_EQ(param->flags & mask, row.flags & mask) << row.name;
    const GValue* d = g_param_spec_get_default_value(param);
    if (row.type == G_TYPE_UINT) {
      EXPECT_EQ(G_PARAM_SPEC_UINT(param)->minimum, row.minimum) << row.name;
      EXPECT_EQ(G_PARAM_SPEC_UINT(param)->maximum, row.maximum) << row.name;
      EXPECT_EQ(g_value_get_uint(d), row.defaultValue) << row.name;
    } else if (row.type == G_TYPE_INT) {
      EXPECT_EQ(G_PARAM_SPEC_INT(param)->minimum, row.minimum) << row.name;
      EXPECT_EQ(G_PARAM_SPEC_INT(param)->maximum, row.maximum) << row.name;
      EXPECT_EQ(g_value_get_int(d), row.defaultValue) << row.name;
    } else if (row.type == G_TYPE_INT64) {
      EXPECT_EQ(G_PARAM_SPEC_INT64(param)->maximum, 4294967295LL) << row.name;
      EXPECT_EQ(g_value_get_int64(d), 0) << row.name;
    } else if (row.type == G_TYPE_BOOLEAN) {
      EXPECT_EQ(g_value_get_boolean(d), row.defaultValue != 0) << row.name;
    }
  }
  const struct {
    const char* name;
    const char* value;
  } texts[] = {{"device_id", nullptr},  {"audio_language", "default"},
               {"business_rules", ""},  {"subtitle_language", "default"},
               {"label", "default"},    {"ABR_HIGH_THRESHOLD", nullptr},
               {"caption_language", ""}};
  for (const auto& t : texts) {
    const GValue* d = g_param_spec_get_default_value(g_object_class_find_property(klass, t.name));
    EXPECT_STREQ(g_value_get_string(d), t.value) << t.name;
  }
  g_type_class_unref(klass);
}

}  // namespace
