// Pipeline construction on GStreamer 1.22 with the test elements loaded by file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ChildProcess.h"
#include "PlayerTestSupport.h"
#include "common/MoxConfig.h"
#include "captions/CaptionElementNames.h"
#include "player/GstSetup.h"
#include "player/PlayerErrors.h"
#include "player/PlayerSettings.h"

namespace playertest {
namespace {

namespace cn = captionnames;
using player::GstPlayerPipeline;

std::string describe(GstElement* element) {
  GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  GstStateChangeReturn result = gst_element_get_state(element, &state, &pending, 0);
  return std::string(gst_element_state_get_name(state)) + "/" +
         gst_element_state_get_name(pending) + " " +
         gst_element_state_change_return_get_name(result);
}

GstState stateOf(GstElement* element) {
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(element, &state, nullptr, 5 * GST_SECOND);
  gst_object_unref(element);
  return state;
}

bool padLinked(GstElement* element, const char* pad) {
  GstPad* p = gst_element_get_static_pad(element, pad);
  bool linked = p && gst_pad_is_linked(p);
  if (p) gst_object_unref(p);
  gst_object_unref(element);
  return linked;
}

// The tests link the player's code into their program and load the plug-ins from the folder
// of libLumetta.so; the library's own search of its folder is checked through its exports
// (PlayerLibraryTest).
TEST(PlayerSetup, ThePlugInsLoadByFileFromTheLibraryFolder) {
  GstPluginFeature* tsp = gst_registry_lookup_feature(gst_registry_get(), "TSP");
  GstPluginFeature* cc = gst_registry_lookup_feature(gst_registry_get(), "CC");
  ASSERT_NE(nullptr, tsp);
  ASSERT_NE(nullptr, cc);
  GstPlugin* plugin = gst_plugin_feature_get_plugin(tsp);
  EXPECT_EQ(std::string(PLAYER_TEST_LIB_DIR) + "/libFennick.so", gst_plugin_get_filename(plugin));
  gst_object_unref(plugin);
  gst_object_unref(tsp);
  gst_object_unref(cc);
  EXPECT_STREQ("no", std::getenv("GST_REGISTRY_UPDATE"));
  EXPECT_STREQ("no", std::getenv("GST_REGISTRY_FORK"));
  EXPECT_STREQ("", std::getenv("GST_PLUGIN_PATH"));
  EXPECT_STREQ(SENTRAVA_TEST_GST_PLUGIN_SYSTEM_PATH, std::getenv("GST_PLUGIN_SYSTEM_PATH"));
  EXPECT_TRUE(player::loadGstPlugins("").empty());  // no folder, nothing loaded
}

TEST(PipelineOpen, BuildsBothPipelinesAndVideoAudioAndCaptionBytesFlow) {
  TestElementDefaults defaults("test-frames=-1 test-gated=true test-release=1");
  PlayerRig rig;
  const size_t mark = rig.reportMark();
  rig.player->start("test://stream", true);
  ASSERT_TRUE(rig.waitForState(3, mark));
  ASSERT_TRUE(rig.releaseAndWait(2));
  auto p = rig.player->model().pipeline();
  for (const char* name : {"pipeline", "cc-pipeline", "demux", "audioVolume", "sink", "audio_sink",
                           "ccsink", "ccParser"})
    EXPECT_NE(nullptr, p->elementRef(name)) << name;  // (references leak in a failing test only)
  GstElement* main = p->elementRef("pipeline");
  EXPECT_STREQ("kestrix-player", GST_OBJECT_NAME(main));
  EXPECT_TRUE(padLinked(GST_ELEMENT(gst_object_ref(main)), "src"));
  gst_object_unref(main);
  EXPECT_TRUE(padLinked(p->elementRef("cc-pipeline"), "sink"));
  EXPECT_TRUE(padLinked(p->elementRef("demux"), "src2"));
  for (const char* name : {"audio_converter", "audio_resample"}) {
    GstElement* pipeline = p->elementRef("pipeline");
    GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), name);
    EXPECT_NE(nullptr, e) << name;
    if (e) gst_object_unref(e);
    gst_object_unref(pipeline);
  }
  EXPECT_TRUE(Reports::waitFor([&] { return rig.presentation->frames.load() >= 3; }));
  EXPECT_TRUE(
      Reports::waitFor([&] { return intProperty(rig.demux(), "test-audio-buffers") >= 4; }));
  GstElement* audio = p->elementRef("audio_sink");
  GstSample* last = nullptr;
  EXPECT_TRUE(Reports::waitFor([&] {
    g_object_get(audio, "last-sample", &last, nullptr);
    return last != nullptr;
  }));
  if (last) gst_sample_unref(last);
  gst_object_unref(audio);
  setOn(rig.demux(), "test-push-captions", 2);
  EXPECT_TRUE(
      Reports::waitFor([&] { return intProperty(rig.captionElement(), "test-outputs") == 2; }));
  EXPECT_EQ(1, intProperty(rig.captionElement(), cn::kPlayerId));
  EXPECT_FALSE(boolProperty(rig.captionElement(), cn::kIsWebGl));
}

// Run in a child program whose plug-in folder lacks libFennick.so.
TEST(PipelineOpen, DISABLED_WithoutTheStreamingElement) {
  RecordingPipelineListener listener;
  GstPlayerPipeline pipeline(&listener, 2, false);
  EXPECT_FALSE(pipeline.open());
  for (const char* name : {"pipeline", "cc-pipeline", "demux", "audioVolume", "sink", "audio_sink",
                           "ccsink", "ccParser"})
    EXPECT_EQ(nullptr, pipeline.elementRef(name)) << name;
  EXPECT_TRUE(listener.log.contains("onPipelineClosed"));
  EXPECT_FALSE(pipeline.isOpen());
}

// Runs one disabled test of this program in a child whose plug-in folder holds only the
// given plug-in library; the child's exit code.
static int runWithOnlyPlugIn(const std::string& library, const std::string& test) {
  char resolved[4096];
  ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (n <= 0) return -1;
  resolved[n] = 0;
  const std::string folder = std::string(std::getenv("HOME")) + "/only-" + library;
  if (runToEnd({"mkdir", "-p", folder}) != 0 ||
      runToEnd({"cp", std::string(PLAYER_TEST_LIB_DIR) + "/" + library, folder + "/"}) != 0)
    return -1;
  sentrava::platform::ChildProcess child;
  if (!child.start({resolved, "--gtest_also_run_disabled_tests", "--gtest_filter=" + test},
                   {"PLAYER_TEST_PLUGIN_FOLDER=" + folder}))
    return -1;
  return child.wait(60000);
}

TEST(PipelineOpen, AMissingStreamingPlugInFailsAtCreateDemuxAndLeavesEveryPointerNull) {
  // A folder with the caption element only.
  EXPECT_EQ(0, runWithOnlyPlugIn("libWendric.so",
                                 "PipelineOpen.DISABLED_WithoutTheStreamingElement"));
}

// Run in a child program whose plug-in folder lacks libWendric.so.
TEST(PipelineOpen, DISABLED_WithoutTheCaptionElement) {
  RecordingPipelineListener listener;
  GstPlayerPipeline pipeline(&listener, 2, false);
  ASSERT_TRUE(pipeline.open());
  EXPECT_EQ(nullptr, pipeline.elementRef("ccParser"));
  EXPECT_TRUE(padLinked(pipeline.elementRef("demux"), "src"));
  EXPECT_TRUE(padLinked(pipeline.elementRef("demux"), "src2"));
  // The caption pad is linked, so its buffers are dropped rather than stopping the stream.
  EXPECT_TRUE(padLinked(pipeline.elementRef("demux"), "src3"));
  pipeline.setCaptionsEnabled(true);  // no element to reach: nothing happens
  EXPECT_TRUE(pipeline.getCaptionsEnabled());
  pipeline.close();
  EXPECT_FALSE(pipeline.isOpen());
}

TEST(PipelineOpen, AMissingCaptionPlugInStillBuildsThePipelineWithTheCaptionsDropped) {
  // A folder with the streaming element only.
  EXPECT_EQ(0, runWithOnlyPlugIn("libFennick.so", "PipelineOpen.DISABLED_WithoutTheCaptionElement"));
}

TEST(PipelineOpen, CaptionSettingsSurviveCloseAndOpen) {
  RecordingPipelineListener listener;
  GstPlayerPipeline pipeline(&listener, 2, true);
  pipeline.setCaptionServiceName("CC3");
  pipeline.setCaptionsPermitted(true);
  pipeline.setCaptionsEnabled(true);
  pipeline.setCaptionServiceType(true);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(pipeline.open());
    GstElement* cc = pipeline.elementRef("ccParser");
    guint service = 0;
    gboolean enabled = FALSE, permitted = FALSE, type = TRUE, webgl = FALSE;
    gint id = 0, rechecks = 0;
    g_object_get(cc, cn::kServiceId, &service, cn::kEnable, &enabled, cn::kPermitted, &permitted,
                 cn::kServiceType, &type, cn::kPlayerId, &id, cn::kIsWebGl, &webgl, "test-rechecks",
                 &rechecks, nullptr);
    gst_object_unref(cc);
    EXPECT_EQ(3u, service);
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(permitted);
    EXPECT_FALSE(type);
    EXPECT_EQ(7, id);
    EXPECT_TRUE(webgl);
    EXPECT_EQ(1, rechecks);
    pipeline.close();
    EXPECT_TRUE(pipeline.isClosed());
    EXPECT_EQ(nullptr, pipeline.elementRef("ccParser"));
  }
}

TEST(PipelineOpen, TheMarginSettingIsReadAsAnUnsignedNumber) {
  RecordingPipelineListener listener;
  GstPlayerPipeline pipeline(&listener, 5, false);
  ASSERT_TRUE(pipeline.open());  // unset: 600000
  EXPECT_EQ(600000u, uintProperty(pipeline.elementRef("demux"), "continuousPlayMargin"));
  EXPECT_EQ(5, intProperty(pipeline.elementRef("demux"), "colorspace_output"));
  pipeline.close();
  MoxConfig::set(playersettings::kContinuousPlayMargin, std::string("12x"));
  listener.log.clear();
  EXPECT_FALSE(pipeline.open());
  EXPECT_EQ(nullptr, pipeline.elementRef("pipeline"));
  EXPECT_EQ(nullptr, pipeline.elementRef("demux"));
  EXPECT_TRUE(listener.log.contains("onPipelineClosed"));
  MoxConfig::set(playersettings::kContinuousPlayMargin, std::string("250000"));
  ASSERT_TRUE(pipeline.open());
  EXPECT_EQ(250000u, uintProperty(pipeline.elementRef("demux"), "continuousPlayMargin"));
  pipeline.close();
  MoxConfig::set(playersettings::kContinuousPlayMargin, std::string("600000"));
}

TEST(PipelineOpen, TheMultithreadedFlagIsBitZeroOfWordThree) {
  RecordingPipelineListener listener;
  listener.record.words[3] = 3;
  GstPlayerPipeline pipeline(&listener, 2, false);
  ASSERT_TRUE(pipeline.open());
  EXPECT_TRUE(boolProperty(pipeline.elementRef("demux"), "using_multithreaded_decoder"));
}

TEST(PipelineStates, StopLeavesBothPipelinesReadyAndPlayClearsTheEndOfStream) {
  RecordingPipelineListener listener;
  GstPlayerPipeline pipeline(&listener, 2, false);
  ASSERT_TRUE(pipeline.open());
  ASSERT_TRUE(pipeline.setSource("test://states"));
  pipeline.play();
  pipeline.stop();
  EXPECT_TRUE(pipeline.isClosed());
  EXPECT_EQ(GST_STATE_READY, stateOf(pipeline.elementRef("pipeline")));
  EXPECT_EQ(GST_STATE_READY, stateOf(pipeline.elementRef("cc-pipeline")));
  pipeline.play();
  EXPECT_FALSE(pipeline.isClosed());
  // PLAYING is given once the bus reports PAUSED reached; the bus watch of a pipeline made
  // without a context runs on the default one, turned here.
  GstElement* main = pipeline.elementRef("pipeline");
  EXPECT_TRUE(Reports::waitFor([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {}
    GstState state = GST_STATE_VOID_PENDING;
    return gst_element_get_state(main, &state, nullptr, 0) == GST_STATE_CHANGE_SUCCESS &&
           state == GST_STATE_PLAYING;
  }));
  gst_object_unref(main);
  pipeline.close();
  pipeline.play();  // no pipeline
  EXPECT_TRUE(listener.log.contains("onError 3 " + std::to_string(player::kMissingPipelineCode)));
}

// Play, pause and play again while the pipeline commits PAUSED, the way auto-start asks
// them: the pipeline still reaches PLAYING. The test holds the pipeline's state lock until
// the bin has committed PAUSED and the two requests have come, so that a continuation the
// bin would queue at the commit runs only after them (GStreamer's continuation gives up when its target has
// changed meanwhile, and the pipeline used to stay in PAUSED for good).
TEST(PipelineStates, PlayPausePlayWhilePrerollingEndsInPlaying) {
  TestElementDefaults defaults("test-frames=-1 test-width=16 test-height=4");
  RecordingPipelineListener listener;
  GMainContext* context = g_main_context_new();
  {
    GstPlayerPipeline pipeline(&listener, 2, false, context);
    ASSERT_TRUE(pipeline.open());
    ASSERT_TRUE(pipeline.setSource("test://toggle"));
    GstElement* main = pipeline.elementRef("pipeline");
    GST_STATE_LOCK(main);
    pipeline.play();
    // Until the bin has committed PAUSED (a continuation it queues takes the cookie then).
    EXPECT_TRUE(Reports::waitFor([&] {
      GST_OBJECT_LOCK(main);
      const bool committed = GST_STATE(main) == GST_STATE_PAUSED;
      GST_OBJECT_UNLOCK(main);
      return committed;
    }));
    pipeline.pause();
    pipeline.play();
    GST_STATE_UNLOCK(main);
    EXPECT_TRUE(Reports::waitFor([&] {
      while (g_main_context_iteration(context, FALSE)) {}
      GstState state = GST_STATE_VOID_PENDING;
      return gst_element_get_state(main, &state, nullptr, 0) == GST_STATE_CHANGE_SUCCESS &&
             state == GST_STATE_PLAYING;
    })) << describe(main);
    gst_object_unref(main);
    pipeline.close();
  }
  while (g_main_context_iteration(context, FALSE)) {}
  g_main_context_unref(context);
}

TEST(PipelineStates, SeeksAndQueries) {
  RecordingPipelineListener listener;
  GstPlayerPipeline pipeline(&listener, 2, false);
  EXPECT_EQ(-1, pipeline.getPosition());
  EXPECT_FALSE(pipeline.canSeek(0));
  EXPECT_EQ(0, pipeline.getDurationStatus());
  ASSERT_TRUE(pipeline.open());
  EXPECT_TRUE(pipeline.setSource("test://a"));
  EXPECT_FALSE(pipeline.setSource("reject:b"));
  setOn(pipeline.elementRef("demux"), "duration_status", 3);
  EXPECT_EQ(3, pipeline.getDurationStatus());
  const int64_t position = pipeline.getPosition();
  EXPECT_EQ(0, position);  // the element answers at its first picture
  EXPECT_EQ(600000000000LL, pipeline.getDuration());
  EXPECT_FALSE(pipeline.canSeek(position));
  EXPECT_FALSE(pipeline.canSeek(600000000001LL));
  EXPECT_FALSE(pipeline.canSeek(-5));  // unsigned: beyond every duration
  EXPECT_TRUE(pipeline.canSeek(1000000000));
  EXPECT_EQ(0, pipeline.getQos(7));
  setOn(pipeline.elementRef("demux"), "ABR_QOS_DB", 9u);
  EXPECT_EQ(9, pipeline.getQos(2));
  pipeline.setAbrLowThreshold(100, 200, 300);
  EXPECT_EQ("100 200 300", stringProperty(pipeline.elementRef("demux"), "ABR_LOW_THRESHOLD"));
  pipeline.setAbrState(1);
  EXPECT_EQ(1u, uintProperty(pipeline.elementRef("demux"), "ABR_state"));
  pipeline.close();
  EXPECT_EQ(600000000000LL, pipeline.getDuration());  // the cached answer
}

}  // namespace
}  // namespace playertest
