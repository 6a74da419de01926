// The element's messages on the bus, with their exact fields.
#include <gtest/gtest.h>

#include "ElementFixture.h"
#include "TsBuilder.h"
#include "common/MoxStatus.h"
#include "platform/TsanHandOver.h"
#include "tsp/TspSessionImpl.h"

namespace {

using gsttest::EngineFactory;
using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusVal;

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    pipeline_ = gst_pipeline_new(nullptr);
    element_ = gsttest::newElement();
    gst_bin_add(GST_BIN(pipeline_), GST_ELEMENT(element_));
    bus_ = gst_element_get_bus(pipeline_);
  }
  void TearDown() override {
    gst_bus_set_flushing(bus_, TRUE);
    gst_object_unref(bus_);
    gst_object_unref(pipeline_);
  }
  // The element messages posted so far.
  std::vector<GstMessage*> drain() {
    std::vector<GstMessage*> out;
    while (GstMessage* m = gst_bus_pop_filtered(bus_, GST_MESSAGE_ELEMENT)) {
      sentrava::platform::takeOver(m);  // handed over by the element (TsanHandOver.h)
      out.push_back(m);
    }
    return out;
  }
  static void release(std::vector<GstMessage*>& messages) {
    for (GstMessage* m : messages) gst_message_unref(m);
    messages.clear();
  }
  TspSession* session() { return gst_tsp_session(element_); }

  EngineFactory factory_{EngineFactory::Kind::File};
  GstElement* pipeline_ = nullptr;
  GstTsp* element_ = nullptr;
  GstBus* bus_ = nullptr;
};

TEST_F(Messages, EngineCallbacksBecomeTheirMessages) {
  const AbrEngineCallbacks callbacks = factory_.lastCallbacks();
  callbacks.status(MoxStatus(MoxStatusVal(3, 1, 100), MoxStatusVal(2, 4, 7)));
  callbacks.bitrate(1500000);
  callbacks.playbackBitrate(800000);
  callbacks.information("{\"video\":[]}");
  callbacks.audioChange(4);
  auto messages = drain();
  ASSERT_EQ(messages.size(), 5u);
  const GstStructure* status = gst_message_get_structure(messages[0]);
  EXPECT_TRUE(gst_structure_has_name(status, "kestrix-notification"));
  EXPECT_EQ(static_cast<uint32_t>(gsttest::fieldInt(status, "status")),
            MoxStatusVal(3, 1, 100).value());
  EXPECT_EQ(static_cast<uint32_t>(gsttest::fieldInt(status, "payload")),
            MoxStatusVal(2, 4, 7).value());
  const GstStructure* bitrate = gst_message_get_structure(messages[1]);
  EXPECT_TRUE(gst_structure_has_name(bitrate, "ABR_bitRate"));
  EXPECT_EQ(gsttest::fieldInt(bitrate, "value"), 1500000);
  const GstStructure* playback = gst_message_get_structure(messages[2]);
  EXPECT_TRUE(gst_structure_has_name(playback, "ABR_PlaybackBitRate"));
  EXPECT_EQ(gsttest::fieldInt(playback, "value"), 800000);
  const GstStructure* info = gst_message_get_structure(messages[3]);
  EXPECT_TRUE(gst_structure_has_name(info, "ABR_info_available"));
  EXPECT_STREQ(gst_structure_get_string(info, "info"), "{\"video\":[]}");
  const GstStructure* change = gst_message_get_structure(messages[4]);
  EXPECT_TRUE(gst_structure_has_name(change, "ABR_AudioChangeWithSeek"));
  EXPECT_EQ(gsttest::fieldUint(change, "value"), 4u);
  release(messages);
}

TEST_F(Messages, SubtitlesCarryTheirBytesInBase64) {
  const AbrEngineCallbacks callbacks = factory_.lastCallbacks();
  const uint8_t text[] = {'W', 'E', 'B', 'V', 'T', 'T', 0xFF};
  callbacks.subtitles("00:01.000", text, sizeof text, "eng");
  callbacks.subtitles("00:02.000", nullptr, 0, "fra");
  auto messages = drain();
  ASSERT_EQ(messages.size(), 2u);
  const GstStructure* first = gst_message_get_structure(messages[0]);
  EXPECT_TRUE(gst_structure_has_name(first, "ABR_subtitles"));
  EXPECT_STREQ(gst_structure_get_string(first, "time"), "00:01.000");
  EXPECT_STREQ(gst_structure_get_string(first, "data"), "V0VCVlRU/w==");
  EXPECT_STREQ(gst_structure_get_string(first, "lang"), "eng");
  EXPECT_STREQ(gst_structure_get_string(gst_message_get_structure(messages[1]), "data"), "");
  release(messages);
}

TEST_F(Messages, TranslatedNotificationsFollowTheCodeMap) {
  const AbrEngineCallbacks callbacks = factory_.lastCallbacks();
  callbacks.codedNotification(313, 6, 7);
  callbacks.codedNotification(152, 6, 0);    // no row: status 0, payload 0, nothing posted
  callbacks.codedNotification(50462, 1, 0);  // an unsupported stream type
  callbacks.codedNotification(51221, 1, 0);
  // The listener forwards four codes as category 6.
  callbacks.listener->onStatus(MoxStatus(MoxStatusVal(3, 0, 341), MoxStatusVal(9)));
  callbacks.listener->onStatus(MoxStatus(MoxStatusVal(3, 0, 999), MoxStatusVal(9)));
  auto messages = drain();
  ASSERT_EQ(messages.size(), 4u);
  const uint32_t expected[][2] = {
      {0xFC20006E, 7}, {0xFC210068, 0xFC210068}, {0xFC210064, 0xFC210064}, {0xFC200072, 9}};
  for (size_t i = 0; i < messages.size(); ++i) {
    const GstStructure* s = gst_message_get_structure(messages[i]);
    EXPECT_TRUE(gst_structure_has_name(s, "kestrix-notification"));
    EXPECT_EQ(static_cast<uint32_t>(gsttest::fieldInt(s, "status")), expected[i][0]) << i;
    EXPECT_EQ(static_cast<uint32_t>(gsttest::fieldInt(s, "payload")), expected[i][1]) << i;
  }
  release(messages);
}

TEST_F(Messages, TimedMetadataSplitsItsPresentationTime) {
  const uint8_t tag[] = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
  session()->impl()->postTimedMetadata(tag, sizeof tag, 0x1ABCD1234LL);
  auto messages = drain();
  ASSERT_EQ(messages.size(), 1u);
  const GstStructure* s = gst_message_get_structure(messages[0]);
  EXPECT_TRUE(gst_structure_has_name(s, "new_timed_metadata"));
  EXPECT_STREQ(gst_structure_get_string(s, "ID3-tag"), "SUQzBAAAAAAAAA==");
  EXPECT_EQ(gsttest::fieldUint(s, "ID3-pts-uint1"), 0x1234u);
  // Bits 16 to 31, as the player reads them back (0xABCD here).
  EXPECT_EQ(gsttest::fieldUint(s, "ID3-pts-uint2"), 0xABCDu);
  EXPECT_EQ(gsttest::fieldUint(s, "ID3-pts-uint3"), 1u);
  release(messages);
}

TEST_F(Messages, StarvationIsPostedOncePerDrySpell) {
  FileAbrEngine::Options options;
  options.maxUnits = 1;
  options.endOfStreamUnit = false;
  EngineFactory file(EngineFactory::Kind::File, options);
  GstTsp* element = gsttest::newElement();
  gst_bin_add(GST_BIN(pipeline_), GST_ELEMENT(element));
  ASSERT_TRUE(gsttest::entries(GST_ELEMENT(element))
                  ->setUrl(GST_ELEMENT(element), gsttest::transportStreamFile().c_str()));
  TspSessionImpl* impl = gst_tsp_session(element)->impl();
  impl->setIdlePause([] {});
  AbrUnitRef unit;
  EXPECT_TRUE(impl->fetchUnit(0, unit));   // each track has one unit
  EXPECT_FALSE(impl->fetchUnit(0, unit));  // dry: reported
  EXPECT_FALSE(impl->fetchUnit(0, unit));  // still the same dry spell
  EXPECT_TRUE(impl->fetchUnit(1, unit));   // data flowed again
  EXPECT_FALSE(impl->fetchUnit(1, unit));  // a new dry spell
  auto messages = drain();
  int starvations = 0;
  for (GstMessage* m : messages) starvations += gst_message_has_name(m, "tsp-starvation") ? 1 : 0;
  EXPECT_EQ(starvations, 2);
  EXPECT_EQ(file.file()->starvationReports(), 2u);
  release(messages);
}

TEST_F(Messages, CaptionDescriptorsAnnounceAndSelectServices) {
  orbel::psiParser::PsiParser parser(session()->impl()->captionDescriptorListener());
  tsp_test::feedPackets(parser, tsp_test::packetize(0, tsp_test::pat({{1, 0x1000}})));
  const tsp_test::Bytes caption = tsp_test::descriptor(
      0x86, {0xE2, 'e', 'n', 'g', 0x85, 0x80, 0xFF, 's', 'p', 'a', 0x01, 0x40, 0xFF});
  tsp_test::feedPackets(
      parser, tsp_test::packetize(0x1000, tsp_test::pmt(1, 0x100, {{0x1B, 0x100, caption}})));
  auto messages = drain();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(gst_message_has_name(messages[0], "new_caption_svc_desc"));
  EXPECT_EQ(GST_MESSAGE_SRC(messages[0]), GST_OBJECT(element_));
  release(messages);
  guint count = 0;
  g_object_get(element_, "total_caption_svc", &count, nullptr);
  EXPECT_EQ(count, 2u);
  g_object_set(element_, "caption_svc_indx", 1u, nullptr);
  gchar* language = nullptr;
  gboolean digital = TRUE, line21 = FALSE, wide = FALSE;
  guint number = 9;
  g_object_get(element_, "caption_language", &language, "caption_digital", &digital,
               "caption_line21", &line21, "caption_svcid", &number, "caption_wideaspect", &wide,
               nullptr);
  EXPECT_STREQ(language, "spa");
  EXPECT_FALSE(digital);
  EXPECT_TRUE(line21);
  EXPECT_EQ(number, 0u);
  EXPECT_TRUE(wide);
  g_free(language);
  g_object_set(element_, "caption_svc_indx", 0u, nullptr);
  g_object_get(element_, "caption_digital", &digital, "caption_svcid", &number, nullptr);
  EXPECT_TRUE(digital);
  EXPECT_EQ(number, 5u);
  g_object_set(element_, "caption_svc_indx", 2u, nullptr);  // out of range: kept
  g_object_get(element_, "caption_svcid", &number, nullptr);
  EXPECT_EQ(number, 5u);
}

// A PNG that cannot be decoded switches the overlay off and nothing leaves the callback.
TEST_F(Messages, TheOverlayRequestSurvivesABrokenPng) {
  const uint8_t broken[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  EXPECT_EQ(gst_tsp_overlay_request(1, 0, broken, sizeof broken, 8, 4, 0, 200, 0, 0, element_), 0);
  EXPECT_FALSE(gst_tsp_overlay(element_)->hasSource());
  EXPECT_EQ(gst_tsp_overlay(element_)->level(), 200);
  EXPECT_EQ(gst_tsp_overlay_request(2, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, element_), 0);
  EXPECT_EQ(gst_tsp_overlay_request(1, 0, nullptr, 0, 0, 0, 0, 9, 0, 0, nullptr), 0);
}

}  // namespace
