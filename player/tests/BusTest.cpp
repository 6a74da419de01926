// Bus messages of both pipelines, posted by the test elements on real buses and dispatched
// from the wrapper's main context.
#include <gtest/gtest.h>

#include "PlayerTestSupport.h"
#include "captions/CaptionElementNames.h"
#include "player/PlayerErrors.h"

namespace playertest {
namespace {

namespace cn = captionnames;
using player::GstPlayerPipeline;

class BusFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    context = g_main_context_new();
    pipeline = std::make_unique<GstPlayerPipeline>(&listener, 2, false, context);
    ASSERT_TRUE(pipeline->open());
  }
  void TearDown() override {
    pipeline.reset();
    while (g_main_context_iteration(context, FALSE)) {}
    g_main_context_unref(context);
  }
  // Dispatches until the log has grown by `calls` entries, then a little more.
  void dispatchUntil(size_t calls) {
    Reports::waitFor([&] {
      while (g_main_context_iteration(context, FALSE)) {}
      return listener.log.calls().size() >= calls;
    });
    while (g_main_context_iteration(context, FALSE)) {}
  }
  void post(const std::string& structure) {
    setOn(pipeline->elementRef("demux"), "test-post", structure.c_str());
  }

  RecordingPipelineListener listener;
  GMainContext* context = nullptr;
  std::unique_ptr<GstPlayerPipeline> pipeline;
};

struct MessageCase {
  const char* structure;
  const char* expected;  // "" when nothing is called
};

TEST_F(BusFixture, EachElementMessageReachesItsListenerCall) {
  const MessageCase cases[] = {
      {"kestrix-notification, status=(int)5", "onNotification 5 5"},
      {"kestrix-notification, status=(int)5, payload=(int)9", "onNotification 5 9"},
      {"kestrix-notification, payload=(int)9", ""},
      {"tsp-starvation", "onStarvation"},
      {"PosChanged, value=(int)42", "onPositionChanged 42"},
      {"PosChanged", ""},
      {"tsp-flushed", "onFlushed"},
      {"prepare-xwindow-id", ""},
      {"new_timed_metadata, ID3-tag=(string)tag, ID3-pts-uint1=(uint)4660, "
       "ID3-pts-uint2=(uint)22136, ID3-pts-uint3=(uint)1",
       "onTimedMetadata tag 0x156781234"},
      {"new_timed_metadata, ID3-tag=(string)only", "onTimedMetadata only 0x0"},
      {"new_timed_metadata, ID3-pts-uint1=(uint)1", ""},
      {"ABR_bitRate, value=(int)500", "onBitrateChanged 500"},
      {"ABR_PlaybackBitRate, value=(int)700", "onPlaybackBitrateChanged 700"},
      {"ABR_AudioChangeWithSeek", "onAudioChangeWithSeek 0xFFFFFFFF"},
      {"ABR_AudioChangeWithSeek, value=(uint)3", "onAudioChangeWithSeek 0x3"},
      {"ABR_subtitles, lang=(string)en, data=(string)TWFu", ""},
      {"ABR_subtitles, time=(string)t1, lang=(string)en, data=(string)\"\"",
       "onSubtitles 0 t1 [] en"},
      {"ABR_info_available, info=(string)tracks", "onAbrInfo tracks"},
      {"ABR_info_available", ""},
      {"new_caption_svc_desc", ""},  // the listener does not want them
  };
  for (const MessageCase& c : cases) {
    listener.log.clear();
    post(c.structure);
    post("tsp-starvation");  // a marker: everything before it has been handled
    dispatchUntil(std::string(c.expected).empty() ? 1 : 2);
    std::vector<std::string> expected;
    if (*c.expected) expected.push_back(c.expected);
    expected.push_back("onStarvation");
    if (std::string(c.structure) == "tsp-starvation") expected = {"onStarvation", "onStarvation"};
    EXPECT_EQ(expected, listener.log.calls()) << c.structure;
  }
}

TEST_F(BusFixture, SubtitleDataIsDecodedAsBase64OfEveryLength) {
  const std::pair<const char*, const char*> cases[] = {
      {"TWFu", "Man"}, {"TWFuT", "Man"}, {"TWFuTQ", "Man"},     {"TWFuTWE", "Man"},
      {"TWE=", "Ma"},  {"TQ==", "M"},    {"TWFuTWFu", "ManMan"}};
  for (const auto& [data, text] : cases) {
    listener.log.clear();
    post(std::string("ABR_subtitles, time=(string)t, lang=(string)l, data=(string)\"") + data +
         "\"");
    dispatchUntil(1);
    EXPECT_EQ(std::vector<std::string>{std::string("onSubtitles 0 t [") + text + "] l"},
              listener.log.calls())
        << data;
  }
}

TEST_F(BusFixture, CaptionServicesAreCollectedWhenWanted) {
  listener.captionsWanted = true;
  setOn(pipeline->elementRef("demux"), "total_caption_svc", 3u);
  setOn(pipeline->elementRef("ccParser"), cn::k608Present, 1, cn::k708Present, 0);
  post("new_caption_svc_desc");
  dispatchUntil(1);
  EXPECT_EQ(std::vector<std::string>{"onCaptionServices 1 0 3 3"}, listener.log.calls());
  ASSERT_EQ(3u, listener.services.size());
  EXPECT_EQ("", listener.services[0].language);
  EXPECT_EQ("lang1", listener.services[1].language);
  EXPECT_TRUE(listener.services[1].digital);
  EXPECT_TRUE(listener.services[1].easyReader);
  EXPECT_TRUE(listener.services[2].wideAspect);
  EXPECT_EQ(3u, listener.services[2].serviceId);
  // The caption element's "CC-Avail" on the caption bus does the same.
  listener.log.clear();
  setOn(pipeline->elementRef("ccParser"), cn::kPermitted, TRUE, cn::kRecheckAvail, TRUE);
  dispatchUntil(1);
  EXPECT_EQ(std::vector<std::string>{"onCaptionServices 1 0 3 3"}, listener.log.calls());
}

TEST_F(BusFixture, CaptionServiceNamesMapToNumbers) {
  const std::pair<const char*, unsigned> cases[] = {{"CC1", 1},  {"CC2", 2}, {"CC3", 3}, {"CC4", 4},
                                                    {"CC3x", 1}, {"cc3", 1}, {"CC5", 1}};
  for (const auto& [name, number] : cases) {
    pipeline->setCaptionServiceName(name);
    EXPECT_EQ(number, uintProperty(pipeline->elementRef("ccParser"), cn::kServiceId)) << name;
  }
  pipeline->setCaptionServiceName("CC2");
  pipeline->setCaptionServiceName("");  // only stored
  EXPECT_EQ(2u, uintProperty(pipeline->elementRef("ccParser"), cn::kServiceId));
  EXPECT_EQ("", pipeline->getCaptionServiceName());
  EXPECT_EQ(0x156781234LL, player::timedMetadataPts(0x1234, 0x5678, 1));
  EXPECT_EQ(0x1234LL, player::timedMetadataPts(0xFFFF1234u, 0, 0));
}

TEST_F(BusFixture, AnErrorReportsClosesThePipelineAndAsksForAStop) {
  pipeline->play();
  GstElement* demux = pipeline->elementRef("demux");
  GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "broken");
  gst_element_post_message(demux, gst_message_new_error(GST_OBJECT(demux), error, "debug"));
  g_error_free(error);
  gst_object_unref(demux);
  dispatchUntil(3);
  EXPECT_EQ((std::vector<std::string>{"onError 3 " + std::to_string(player::kPipelineFailedCode),
                                      "onPipelineClosed", "requestStop 0"}),
            listener.log.calls());
  EXPECT_FALSE(pipeline->isOpen());
}

TEST_F(BusFixture, ClockLostAfterStopChangesNothing) {
  pipeline->play();
  pipeline->stop();
  GstElement* main = pipeline->elementRef("pipeline");
  GstClock* clock = gst_system_clock_obtain();
  gst_element_post_message(main, gst_message_new_clock_lost(GST_OBJECT(main), clock));
  gst_object_unref(clock);
  post("tsp-starvation");
  dispatchUntil(1);
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(main, &state, nullptr, GST_SECOND);
  EXPECT_EQ(GST_STATE_READY, state);
  gst_object_unref(main);
  EXPECT_EQ(std::vector<std::string>{"onStarvation"}, listener.log.calls());
}

TEST_F(BusFixture, QosMessagesAreCounted) {
  GstElement* sink = pipeline->elementRef("sink");
  for (int i = 0; i < 3; ++i)
    gst_element_post_message(sink, gst_message_new_qos(GST_OBJECT(sink), FALSE, 0, 0, 0, 0));
  gst_object_unref(sink);
  post("tsp-starvation");
  dispatchUntil(1);
  EXPECT_EQ(3, pipeline->getQosMessageCount());
}

}  // namespace
}  // namespace playertest
