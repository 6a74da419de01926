// The element in "appsrc ! CC ! appsink": availability messages, what is pushed when, WebGL
// mode, the reset after a service change, flushes, state changes, the callback's clearing and
// rechecks, and captions through the element against ffmpeg and against the decoder alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CaptionPipeline.h"
#include "CaptionTestSupport.h"
#include "OracleStreams.h"
#include "captions/CaptionElementNames.h"
#include "captions/CaptionModel.h"

namespace {

namespace cn = captionnames;
using captiongst::CaptionPipeline;
using captiontest::control;
using captiontest::join;
using captiontest::textPairs;
using Bytes = std::vector<uint8_t>;

int presence(GstElement* cc, const char* name) {
  gint value = -5;
  g_object_get(cc, name, &value, nullptr);
  return value;
}

Bytes pair(uint8_t b1, uint8_t b2) { return captiontest::ga94Pair(1, b1, b2); }
const Bytes kPadding = pair(0x80, 0x80);

// A pop-on caption of CC1, one pair per buffer.
void pushCaption(CaptionPipeline& p, const std::string& text) {
  for (const captiontest::Pair& x :
       join({control(0x14, 0x20), control(0x14, 0x2E), control(0x14, 0x70), textPairs(text),
             control(0x14, 0x2F)}))
    p.push(pair(x.first, x.second));
  p.sync();
}

TEST(Availability, APermittedElementPostsCcAvailWithItsPlayerAndPushesNothing) {
  CaptionPipeline p({.player = 7, .enable = false, .permitted = true});
  p.pushAndSync(pair(0x14, 0x2C));
  const std::vector<captiongst::Avail> avails = p.avails();
  ASSERT_EQ(1u, avails.size());
  EXPECT_EQ(7, avails[0].callbackPlayer);
  EXPECT_EQ(7, avails[0].streamPlayer);
  EXPECT_EQ(1, presence(p.cc(), cn::k608Present));
  EXPECT_EQ(0, presence(p.cc(), cn::k708Present));
  EXPECT_EQ(0, p.pushes());
  // The same kinds again: nothing new to tell.
  p.pushAndSync(pair(0x14, 0x2C));
  EXPECT_EQ(1u, p.avails().size());
  // DTVCC data too: one more message.
  p.pushAndSync(captiontest::ga94({{0xFC, 0x94, 0x2C}, {0xFF, 0x02, 0x21}}));
  EXPECT_EQ(2u, p.avails().size());
  EXPECT_EQ(1, presence(p.cc(), cn::k708Present));
}

TEST(Availability, WithoutPermissionBuffersAreDroppedUnread) {
  CaptionPipeline p({.player = 3});
  p.pushAndSync(pair(0x14, 0x2C));
  EXPECT_TRUE(p.avails().empty());
  EXPECT_EQ(2, presence(p.cc(), cn::k608Present));
  EXPECT_EQ(0, p.pushes());
}

TEST(Availability, BufferSizeIsTakenWhole) {
  // 65537 bytes: read as a 16-bit count it would be one byte and nothing would be found.
  CaptionPipeline p({.player = 4, .permitted = true});
  Bytes big = pair(0x14, 0x2C);
  big.resize(65537, 0);
  p.pushAndSync(big);
  EXPECT_EQ(1, presence(p.cc(), cn::k608Present));
}

TEST(Availability, NullAndReadyMakeItUnknownAgain) {
  CaptionPipeline p({.permitted = true});
  p.pushAndSync(pair(0x14, 0x2C));
  EXPECT_EQ(1, presence(p.cc(), cn::k608Present));
  gst_element_set_state(p.pipeline(), GST_STATE_NULL);
  EXPECT_EQ(2, presence(p.cc(), cn::k608Present));
  EXPECT_EQ(2, presence(p.cc(), cn::k708Present));
}

TEST(Availability, ARecheckPostsAgainAndCallbackClearUnregistersThePlayer) {
  CaptionPipeline p({.player = 9, .permitted = true});
  p.pushAndSync(pair(0x14, 0x2C));
  ASSERT_EQ(1u, p.avails().size());
  // The registered player rechecks: not yet known, and the next caption data tells again.
  g_object_set(p.cc(), cn::kRecheckAvail, TRUE, nullptr);
  EXPECT_EQ(2, presence(p.cc(), cn::k608Present));
  p.pushAndSync(pair(0x14, 0x2C));
  EXPECT_EQ(2u, p.avails().size());
  // Once cleared, no player is registered: a recheck only waits for the next buffer, which
  // registers the callback again, performs it and posts.
  g_object_set(p.cc(), cn::kCallbackClear, TRUE, nullptr);
  g_object_set(p.cc(), cn::kRecheckAvail, TRUE, nullptr);
  EXPECT_EQ(1, presence(p.cc(), cn::k608Present));
  p.pushAndSync(pair(0x14, 0x2C));
  const std::vector<captiongst::Avail> avails = p.avails();
  ASSERT_EQ(3u, avails.size());
  EXPECT_EQ(9, avails[2].streamPlayer);
  // Without permission a recheck does nothing.
  g_object_set(p.cc(), cn::kPermitted, FALSE, cn::kRecheckAvail, TRUE, nullptr);
  EXPECT_EQ(1, presence(p.cc(), cn::k608Present));
}

TEST(Availability, AccumulateModeKeepsThePresentBits) {
  CaptionPipeline p({.permitted = true});
  g_object_set(p.cc(), cn::kAccumMode, TRUE, nullptr);
  p.pushAndSync(pair(0x14, 0x2C));
  p.pushAndSync(Bytes{0x02, 0x07, 0x00});  // no captions
  EXPECT_EQ(1, presence(p.cc(), cn::k608Present));
  g_object_set(p.cc(), cn::kAccumMode, FALSE, nullptr);
  p.pushAndSync(Bytes{0x02, 0x07, 0x00});
  EXPECT_EQ(0, presence(p.cc(), cn::k608Present));
}

TEST(Decoding, ModelsArePushedOnlyWhenSomethingChanged) {
  CaptionPipeline p({.enable = true});
  pushCaption(p, "Hello");
  const int pushed = p.pushes();
  EXPECT_GE(pushed, 1);
  ASSERT_FALSE(p.texts().empty());
  EXPECT_EQ("Hello", p.texts().back());
  for (int i = 0; i < 10; ++i) p.push(kPadding);
  p.sync();
  EXPECT_EQ(pushed, p.pushes());  // nothing changed
  GstCaps* caps = p.sinkCaps();
  ASSERT_NE(nullptr, caps);
  EXPECT_TRUE(gst_structure_has_name(gst_caps_get_structure(caps, 0), cn::kSourceCaps));
  gst_caps_unref(caps);
  // The model's buffers carry no timestamps.
  for (const Bytes& out : p.outputs()) EXPECT_EQ(sizeof(CaptionModel), out.size());
}

TEST(Decoding, AServiceChangeClearsTheModelWithTheNextBufferUndecoded) {
  CaptionPipeline p({.enable = true});
  pushCaption(p, "First");
  ASSERT_EQ("First", p.texts().back());
  g_object_set(p.cc(), cn::kServiceId, 3u, nullptr);
  guint service = 0;
  g_object_get(p.cc(), cn::kServiceId, &service, nullptr);
  EXPECT_EQ(3u, service);
  const int before = p.pushes();
  // The next buffer clears the model (a push) and is not decoded: its CC3 control is lost.
  p.pushAndSync(captiontest::ga94Pair(2, 0x15, 0x20));
  ASSERT_EQ(before + 1, p.pushes());
  EXPECT_EQ("", p.texts().back());
  // CC3: field 2, data channel 1.
  for (const captiontest::Pair& x :
       join({control(0x15, 0x20), control(0x15, 0x70), textPairs("Third"), control(0x15, 0x2F)}))
    p.push(captiontest::ga94Pair(2, x.first, x.second));
  p.push(pair(0x14, 0x20));  // CC1 is not shown any more
  p.sync();
  EXPECT_EQ("Third", p.texts().back());
}

TEST(Decoding, DigitalCaptionsOfTheSelectedService) {
  CaptionPipeline p({.enable = true});
  g_object_set(p.cc(), cn::kServiceType, FALSE, cn::kServiceId, 1u, nullptr);
  // A DTVCC packet: a block of service 1 with DF0 and "Hi 708".
  const Bytes block = {0x98, 0x38, 0x4B, 0x00, 0x60, 0x1F, 0x11, 'H', 'i', ' ', '7', '0', '8'};
  Bytes packet = {static_cast<uint8_t>(0x20 | block.size())};
  packet.insert(packet.end(), block.begin(), block.end());
  if (packet.size() % 2 == 0) packet.push_back(0);  // the header's odd byte count
  std::vector<captiontest::Triplet> triplets = {
      {0xFF, static_cast<uint8_t>(1 << 6 | (packet.size() + 1) / 2), packet[0]}};
  for (std::size_t i = 1; i < packet.size(); i += 2)
    triplets.push_back({0xFE, packet[i], packet[i + 1]});
  p.pushAndSync(kPadding);  // takes the pending reset of the service change
  p.pushAndSync(captiontest::ga94(triplets));
  ASSERT_FALSE(p.texts().empty());
  EXPECT_EQ("Hi 708", p.texts().back());
}

TEST(WebGl, EveryInputIsForwardedByteForByteAndNothingIsDecoded) {
  CaptionPipeline p({.enable = true, .permitted = true, .webgl = true});
  std::vector<Bytes> inputs = {pair(0x14, 0x20), Bytes{1, 2, 3}, Bytes(300, 0x5A),
                               pair(0x14, 0x2F)};
  for (const Bytes& in : inputs) p.push(in);
  p.sync();
  EXPECT_EQ(inputs, p.outputs());
  EXPECT_TRUE(p.avails().empty());
  EXPECT_EQ(2, presence(p.cc(), cn::k608Present));
}

TEST(Flushing, FlushStopStartsTheDecoderAgain) {
  CaptionPipeline p({.enable = true});
  pushCaption(p, "Before");
  ASSERT_EQ("Before", p.texts().back());
  GstPad* sink = gst_element_get_static_pad(p.cc(), "sink");
  EXPECT_TRUE(gst_pad_send_event(sink, gst_event_new_flush_start()));
  EXPECT_TRUE(gst_pad_send_event(sink, gst_event_new_flush_stop(TRUE)));
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  EXPECT_TRUE(gst_pad_send_event(sink, gst_event_new_segment(&segment)));
  gst_object_unref(sink);
  const int before = p.pushes();
  // The windows were cleared: the next buffer's copy empties the model.
  p.pushAndSync(kPadding);
  ASSERT_EQ(before + 1, p.pushes());
  EXPECT_EQ("", p.texts().back());
  pushCaption(p, "After");
  EXPECT_EQ("After", p.texts().back());
}

// The CEA-608 streams of the ffmpeg comparison, as "GA94" user data one pair per buffer.
class ThroughTheElement : public testing::TestWithParam<captiontest::OracleStream> {};

TEST_P(ThroughTheElement, ShowsTheDecodersTextAndFfmpegsEvents) {
  const captiontest::OracleStream& stream = GetParam();
  const std::vector<std::string> reference = captiontest::ffmpegCaptionEvents(
      captiontest::sccFile(stream.lines), "element_" + stream.name);
  CaptionPipeline p({.enable = true});
  captiontest::CaptionRecorder alone;
  for (const captiontest::Pairs& line : stream.lines) {
    for (const captiontest::Pair& x : line) p.push(pair(x.first, x.second));
    alone.feedLine(line);
  }
  p.sync();
  const std::vector<std::string> shown = captiontest::CaptionRecorder::compact(p.texts());
  EXPECT_EQ(alone.pairEvents(), shown) << stream.name;
  // Every caption event of ffmpeg's, in order, among the element's.
  std::size_t at = 0;
  for (const std::string& event : reference) {
    while (at < shown.size() && shown[at] != event) ++at;
    ASSERT_LT(at, shown.size()) << stream.name << ": ffmpeg's \"" << event << "\" never shown";
    ++at;
  }
}

INSTANTIATE_TEST_SUITE_P(Cc1, ThroughTheElement, testing::ValuesIn(captiontest::oracleStreams()),
                         [](const testing::TestParamInfo<captiontest::OracleStream>& info) {
                           return info.param.name;
                         });

}  // namespace
