// The element in a real pipeline, with the stand-in engine serving a transport stream made
// by ffmpeg, the synthetic demux step, and an appsink on each pad.
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "ElementFixture.h"
#include "tsp/TspSessionImpl.h"

namespace {

using gsttest::EngineFactory;
using gsttest::Pipeline;
using tsptest::SyntheticProcessor;
using tsptest::SyntheticScript;

enum Pad { kVideo = 0, kAudio = 1, kCaption = 2 };

class ElementPipeline : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(gsttest::transportStreamFile().empty()); }

  // A video format, pictures 1..count 40 ms apart from pts0 (90 kHz), an audio format and
  // tone blocks 20 ms apart, starting one block ahead so that both lines share one offset.
  void scriptStream(int32_t width, int32_t height, uint32_t count, int64_t pts0 = 90000) {
    script_->pushVideoFormat(tsptest::videoFormat(width, height));
    for (uint32_t i = 1; i <= count; ++i) script_->pushPicture(i, pts0 + (i - 1) * 3600);
    script_->pushAudioFormat(tsptest::audioFormat(48000, 2, 3840, 20000));
    for (uint32_t i = 1; i <= count; ++i) script_->pushTone(i, pts0 - 1800 + (i - 1) * 1800);
  }

  // Plays the transport-stream file in `p` (the script gives what it holds).
  static void startPlaying(Pipeline& p) {
    ASSERT_TRUE(p.setUrl(gsttest::transportStreamFile()));
    ASSERT_EQ(p.setState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
  }

  std::shared_ptr<SyntheticScript> script_ = std::make_shared<SyntheticScript>();
  SyntheticProcessor processor_{script_};
  FileAbrEngine::Options options_;
};

TEST_F(ElementPipeline, PausedIsRefusedBeforeSetUrlAndSetUrlOnlyInNullOrReady) {
  EngineFactory factory(EngineFactory::Kind::File, options_);
  Pipeline p;
  EXPECT_EQ(gst_element_set_state(p.pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  // Back to READY (NULL would delete the session: an element is not taken out of NULL).
  gst_element_set_state(p.pipeline, GST_STATE_READY);
  EXPECT_FALSE(p.setUrl(gsttest::transportStreamFile() + ".missing"));
  scriptStream(64, 32, 3);
  ASSERT_TRUE(p.setUrl(gsttest::transportStreamFile()));
  ASSERT_EQ(p.setState(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
  EXPECT_FALSE(p.setUrl(gsttest::transportStreamFile()));  // in PAUSED: refused
}

TEST_F(ElementPipeline, DurationAndPositionAreAnswered) {
  options_.durationMs = 7000;
  EngineFactory factory(EngineFactory::Kind::File, options_);
  Pipeline p;
  scriptStream(64, 32, 3);
  ASSERT_TRUE(p.setUrl(gsttest::transportStreamFile()));
  GstMessage* duration = gst_bus_pop_filtered(p.bus, GST_MESSAGE_DURATION_CHANGED);
  ASSERT_NE(duration, nullptr);
  gst_message_unref(duration);
  ASSERT_EQ(p.setState(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
  GstPad* src = gst_element_get_static_pad(p.tsp, "src");
  gint64 value = -1;
  ASSERT_TRUE(gst_pad_query_duration(src, GST_FORMAT_TIME, &value));
  EXPECT_EQ(value, 7000 * GST_MSECOND);
  factory.file()->seek(2500);
  ASSERT_TRUE(gst_pad_query_position(src, GST_FORMAT_TIME, &value));
  EXPECT_EQ(value, 2500 * GST_MSECOND);
  GstPad* audio = gst_element_get_static_pad(p.tsp, "src2");
  ASSERT_TRUE(gst_pad_query_position(audio, GST_FORMAT_TIME, &value));
  EXPECT_EQ(value, 2500 * GST_MSECOND);
  gst_object_unref(audio);
  gst_object_unref(src);
}

// Each colour space: the descriptor handed to the session, the caps, the buffer size and
// layout, and the 40 free bytes ahead of the picture.
TEST_F(ElementPipeline, ColourSpacesGiveTheirDescriptorsCapsAndBuffers) {
  struct Case {
    int colorspace;
    const char* format;
    int32_t bytes;
  };
  for (const Case c :
       {Case{6, "BGRx", 3686400}, Case{2, "YUY2", 1843200}, Case{3, "I420", 1382400}}) {
    EngineFactory factory(EngineFactory::Kind::File, options_);
    Pipeline p;
    ASSERT_TRUE(gst_tsp_holds_decoder_slot(p.element())) << c.format;
    g_object_set(p.tsp, "colorspace_output", c.colorspace, nullptr);
    script_->clear();  // what the last pipeline left
    scriptStream(1280, 720, 2);
    ASSERT_TRUE(p.setUrl(gsttest::transportStreamFile()));
    ASSERT_EQ(p.setState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS) << c.format;
    GstSample* sample = p.pull(kVideo);
    ASSERT_NE(sample, nullptr) << c.format;
    const OutputDescriptor d =
        gst_tsp_session(p.element())->impl()->videoOutput()->requestedOutput();
    EXPECT_EQ(d, (OutputDescriptor{c.colorspace, 1280, 720, c.bytes}));
    const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    EXPECT_STREQ(gst_structure_get_name(caps), "video/x-raw");
    EXPECT_STREQ(gst_structure_get_string(caps, "format"), c.format);
    EXPECT_EQ(gsttest::fieldInt(caps, "width"), 1280);
    EXPECT_EQ(gsttest::fieldInt(caps, "height"), 720);
    gint n = 0, den = 0;
    ASSERT_TRUE(gst_structure_get_fraction(caps, "framerate", &n, &den));
    EXPECT_EQ(n, 40000000);  // the frame duration in ns, over 1
    EXPECT_EQ(den, 1);
    ASSERT_TRUE(gst_structure_get_fraction(caps, "pixel-aspect-ratio", &n, &den));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(den, 1);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    EXPECT_EQ(gst_buffer_get_size(buffer), static_cast<gsize>(c.bytes));
    GstMemory* memory = gst_buffer_peek_memory(buffer, 0);
    EXPECT_EQ(memory->offset, 40u);
    EXPECT_EQ(memory->maxsize, static_cast<gsize>(c.bytes) + 40);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    uint32_t number = 0;
    std::memcpy(&number, map.data, 4);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(map.data[c.bytes - 1], 1);
    gst_buffer_unmap(buffer, &map);
    GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
    if (c.colorspace == 3) {
      ASSERT_NE(meta, nullptr);
      EXPECT_EQ(meta->stride[0], 1280);
      EXPECT_EQ(meta->stride[1], 640);
      EXPECT_EQ(meta->offset[1], 1280u * 720);
      EXPECT_EQ(meta->offset[2], 1280u * 720 * 5 / 4);
    }
    EXPECT_EQ(GST_BUFFER_OFFSET_END(buffer), 90000u);  // the raw 90 kHz time
    gst_sample_unref(sample);
  }
}

TEST_F(ElementPipeline, TimestampsArePtsTimesOneHundredPlusTheSegmentStart) {
  EngineFactory factory(EngineFactory::Kind::File, options_);
  Pipeline p;
  scriptStream(64, 32, 3);
  ASSERT_NO_FATAL_FAILURE(startPlaying(p));
  // The line starts one frame in (400000 x 100 ns) and goes on 40 ms a picture.
  for (GstClockTime expected : {40 * GST_MSECOND, 80 * GST_MSECOND, 120 * GST_MSECOND}) {
    GstSample* sample = p.pull(kVideo);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(GST_BUFFER_PTS(gst_sample_get_buffer(sample)), expected);
    EXPECT_EQ(GST_BUFFER_DURATION(gst_sample_get_buffer(sample)), 40 * GST_MSECOND);
    gst_sample_unref(sample);
  }
  GstSample* tone = p.pull(kAudio);
  ASSERT_NE(tone, nullptr);
  const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(tone), 0);
  EXPECT_STREQ(gst_structure_get_string(caps, "format"), "S16LE");
  EXPECT_EQ(gsttest::fieldInt(caps, "rate"), 48000);
  EXPECT_EQ(gsttest::fieldInt(caps, "channels"), 2);
  EXPECT_EQ(gst_buffer_get_size(gst_sample_get_buffer(tone)), 3840u);
  EXPECT_EQ(GST_BUFFER_PTS(gst_sample_get_buffer(tone)), 20 * GST_MSECOND);
  gst_sample_unref(tone);
}

TEST_F(ElementPipeline, AStartPositionGivesItsSegmentAndPosChanged) {
  options_.startPositionMs = 5000;
  EngineFactory factory(EngineFactory::Kind::File, options_);
  Pipeline p;
  scriptStream(64, 32, 2);
  ASSERT_NO_FATAL_FAILURE(startPlaying(p));
  GstMessage* position = p.waitElementMessage("PosChanged");
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(gsttest::fieldInt(gst_message_get_structure(position), "value"), 5000);
  gst_message_unref(position);
  GstSample* sample = p.pull(kVideo);
  ASSERT_NE(sample, nullptr);
  const GstSegment* segment = gst_sample_get_segment(sample);
  EXPECT_EQ(segment->start, 5 * GST_SECOND);
  EXPECT_EQ(segment->time, 5 * GST_SECOND);
  EXPECT_EQ(GST_BUFFER_PTS(gst_sample_get_buffer(sample)), 5 * GST_SECOND + 40 * GST_MSECOND);
  gst_sample_unref(sample);
  GstSample* tone = p.pull(kAudio);
  ASSERT_NE(tone, nullptr);
  EXPECT_EQ(gst_sample_get_segment(tone)->start, 5 * GST_SECOND);
  gst_sample_unref(tone);
}

// The player waits for "tsp-flushed" after a flushing seek: the element posts it once the
// seek has completed and the session has restarted.
TEST_F(ElementPipeline, AFlushingSeekRestartsTheSessionAndPostsFlushed) {
  EngineFactory factory(EngineFactory::Kind::File, options_);
  Pipeline p;
  // One picture before the seek: once it has been pulled the script holds no picture of the
  // old position (a second one could still wait in the script, unread, when the seek comes,
  // and would rightly leave after it).
  scriptStream(64, 32, 1);
  ASSERT_NO_FATAL_FAILURE(startPlaying(p));
  GstSample* first = p.pull(kVideo);
  ASSERT_NE(first, nullptr);
  gst_sample_unref(first);
  BasicEsDemux* demux = processor_.lastDemux();
  const int32_t startsBefore = demux->starts();
  ASSERT_TRUE(
      gst_element_seek_simple(p.pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 2 * GST_SECOND));
  GstMessage* flushed = p.waitElementMessage("tsp-flushed");
  ASSERT_NE(flushed, nullptr);
  gst_message_unref(flushed);
  // Pictures of the restarted session (scripted now, so none can leave before the seek).
  for (uint32_t i = 10; i < 13; ++i) script_->pushPicture(i, 900000 + i * 3600);
  EXPECT_GE(demux->flushes(), 1);
  EXPECT_GT(demux->starts(), startsBefore);
  EXPECT_TRUE(demux->lastStartAfterSeek());
  EXPECT_EQ(factory.file()->position(), 2000);
  GstSample* after = nullptr;
  for (int i = 0; i < 10 && after == nullptr; ++i) {
    GstSample* sample = p.pull(kVideo);
    ASSERT_NE(sample, nullptr);
    if (gst_sample_get_segment(sample)->start == 2 * GST_SECOND) {
      after = sample;
    } else {
      gst_sample_unref(sample);
    }
  }
  ASSERT_NE(after, nullptr);
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(gst_sample_get_buffer(after), &map, GST_MAP_READ));
  EXPECT_GE(map.data[0], 10);  // a picture scripted after the seek
  gst_buffer_unmap(gst_sample_get_buffer(after), &map);
  gst_sample_unref(after);
}

// "Within 100 ms" is checked as a bounded wait on each appsink: all three see EOS.
TEST_F(ElementPipeline, SetEndOfStreamGivesEndOfStreamOnAllPads) {
  EngineFactory factory(EngineFactory::Kind::File, options_);
  Pipeline p;
  scriptStream(64, 32, 2);
  ASSERT_NO_FATAL_FAILURE(startPlaying(p));
  GstSample* sample = p.pull(kVideo);
  ASSERT_NE(sample, nullptr);
  gst_sample_unref(sample);
  gsttest::entries(p.tsp)->setEndOfStream(p.tsp, 1);
  EXPECT_TRUE(p.waitEos(kVideo));
  EXPECT_TRUE(p.waitEos(kAudio));
  EXPECT_TRUE(p.waitEos(kCaption));
  EXPECT_EQ(g_atomic_int_get(&p.element()->eosSeen), 1);
  EXPECT_FALSE(gst_tsp_holds_decoder_slot(p.element()));
}

TEST_F(ElementPipeline, TheEndOfTheStreamSetsTheFinishedWord) {
  EngineFactory factory(EngineFactory::Kind::File, options_);
  Pipeline p;
  scriptStream(64, 32, 2);
  script_->pushVideoEnd();
  ASSERT_NO_FATAL_FAILURE(startPlaying(p));
  EXPECT_TRUE(p.waitEos(kVideo));
  EXPECT_EQ(g_atomic_int_get(&p.element()->eosSeen), 1);
}

TEST_F(ElementPipeline, CaptionDataOfAPictureLeavesOnTheCaptionPad) {
  EngineFactory factory(EngineFactory::Kind::File, options_);
  Pipeline p;
  script_->pushVideoFormat(tsptest::videoFormat(64, 32));
  const uint8_t cc[] = {0xFC, 0x94, 0x20};
  script_->pushPictureWithCaption(1, 90000, cc, sizeof cc);
  script_->pushAudioFormat(tsptest::audioFormat(48000, 2, 3840, 20000));
  script_->pushTone(1, 88200);
  ASSERT_NO_FATAL_FAILURE(startPlaying(p));
  GstSample* picture = p.pull(kVideo);
  ASSERT_NE(picture, nullptr);
  GstSample* caption = p.pull(kCaption);
  ASSERT_NE(caption, nullptr);
  EXPECT_STREQ(gst_structure_get_name(gst_caps_get_structure(gst_sample_get_caps(caption), 0)),
               TSP_CAPTION_MEDIA_TYPE);
  GstBuffer* bytes = gst_sample_get_buffer(caption);
  EXPECT_EQ(gst_buffer_get_size(bytes), sizeof cc);
  EXPECT_EQ(gst_buffer_memcmp(bytes, 0, cc, sizeof cc), 0);
  EXPECT_EQ(GST_BUFFER_PTS(bytes), GST_BUFFER_PTS(gst_sample_get_buffer(picture)));
  gst_sample_unref(caption);
  gst_sample_unref(picture);
}

// A state change never waits for the player's halt: PLAYING to NULL, a fresh element each
// time (an element is not taken back out of NULL), one hundred times.
TEST_F(ElementPipeline, PlayingToNullCompletesWithoutHaltAHundredTimes) {
  EngineFactory factory(EngineFactory::Kind::File, options_);
  for (int i = 0; i < 100; ++i) {
    Pipeline p;
    script_->clear();
    if (i % 2 == 0) scriptStream(64, 32, 1);
    ASSERT_TRUE(p.setUrl(gsttest::transportStreamFile()));
    ASSERT_NE(gst_element_set_state(p.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    if (i % 2 == 0) {
      GstSample* sample = p.pull(kVideo);
      ASSERT_NE(sample, nullptr) << i;
      gst_sample_unref(sample);
    }
    ASSERT_EQ(gst_element_set_state(p.pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS) << i;
    ASSERT_TRUE(gst_tsp_holds_decoder_slot(p.element())) << i;
  }
}

// A finalized element gives the decoder slot back, so the next element can decode.
TEST_F(ElementPipeline, ASecondElementGetsTheSlotOnceTheFirstIsFinalized) {
  EngineFactory factory(EngineFactory::Kind::File, options_);
  GstTsp* first = gsttest::newElement();
  gst_object_ref_sink(first);
  GstTsp* waiting = gsttest::newElement();
  gst_object_ref_sink(waiting);
  EXPECT_TRUE(gst_tsp_holds_decoder_slot(first));
  EXPECT_FALSE(gst_tsp_holds_decoder_slot(waiting));
  gst_object_unref(first);
  gst_object_unref(waiting);
  GstTsp* second = gsttest::newElement();
  gst_object_ref_sink(second);
  EXPECT_TRUE(gst_tsp_holds_decoder_slot(second));
  gsttest::entries(GST_ELEMENT(second))->setEndOfStream(GST_ELEMENT(second), 1);
  GstTsp* third = gsttest::newElement();
  gst_object_ref_sink(third);
  EXPECT_TRUE(gst_tsp_holds_decoder_slot(third));
  gst_object_unref(second);
  gst_object_unref(third);
}

// What an engine saw as it ended: the element's references then, and whether its report
// returned.
struct EngineEnd {
  std::atomic<GstTsp*> element{nullptr};
  std::atomic<int> references{-1};
  std::atomic<bool> reported{false};
};

// An engine whose delivery thread reports a new download bitrate while the engine ends and
// waits for it, as the streaming engine's does when its session is released.
class ReportingAsItEnds : public gsttest::RecordingEngine {
 public:
  ReportingAsItEnds(AbrEngineCallbacks callbacks, EngineEnd& end)
      : callbacks_(std::move(callbacks)), end_(end) {}
  ~ReportingAsItEnds() override {
    GstTsp* element = end_.element.load();
    end_.references = element ? static_cast<int>(GST_OBJECT_REFCOUNT_VALUE(element)) : -1;
    // Without a reference the report would finalize the element a second time, and that
    // waits for this one to end: the test would hang instead of failing.
    if (end_.references < 1) return;
    std::thread([this] { callbacks_.bitrate(2500000); }).join();
    end_.reported = true;
  }

 private:
  AbrEngineCallbacks callbacks_;
  EngineEnd& end_;
};

// An element destroyed before it ever started (a player destroyed right after its start,
// before its pipeline left NULL) still has its engine: it ends it while it still holds its
// reference, so what the engine's threads post as they end leaves the element to end once (a
// second finalize waited for the first, which waited for the engine).
TEST(ElementEnd, TheEngineEndsWhileTheElementIsReferencedAndItsLastReportReturns) {
  EngineEnd end;
  AbrEngineFactory previous = setAbrEngineFactory([&end](AbrEngineCallbacks callbacks) {
    return std::make_shared<ReportingAsItEnds>(std::move(callbacks), end);
  });
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstTsp* element = gsttest::newElement();
  end.element = element;
  gst_bin_add(GST_BIN(pipeline), GST_ELEMENT(element));
  gst_object_unref(pipeline);  // and with it the element
  setAbrEngineFactory(std::move(previous));
  EXPECT_EQ(1, end.references);
  EXPECT_TRUE(end.reported);
}

}  // namespace
