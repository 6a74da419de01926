// The WebGL frame stream: packets and their header, captions, drops and the switch from raw
// to encoded pictures, TurboJPEG output that decodes back, and a noise picture that the
// encoder cannot squeeze into the block.

#include "FakeContentDirectory.h"

#include "kestrix/FrameStreamSession.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <random>

namespace {

uint32_t big32(const std::vector<uint8_t>& packet, size_t offset) {
  return uint32_t(packet[offset]) << 24 | uint32_t(packet[offset + 1]) << 16 |
         uint32_t(packet[offset + 2]) << 8 | packet[offset + 3];
}
uint32_t field(const std::vector<uint8_t>& packet, int index) { return big32(packet, 4 * index); }

struct Picture {
  std::vector<uint8_t> bytes;
  WebGLFrame frame;
  Picture(int width, int height, bool noise) : bytes(size_t(width) * height * 3 / 2) {
    std::mt19937 random(7);
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = noise ? uint8_t(random()) : uint8_t((i % width) * 255 / width);
    frame.data = bytes.data();
    frame.size = static_cast<int32_t>(bytes.size());
    frame.width = width;
    frame.height = height;
    frame.displayWidth = width;
    frame.frameInterval = webglFrameInterval(25, 1);
    frame.format = FramePixelFormat::yuv;
    frame.tag = 3;
  }
};

struct ManualMicroseconds {
  int64_t now = 1;
  std::function<int64_t()> clock() {
    return [this] { return now; };
  }
};

FrameStreamSession::Options options(ManualMicroseconds& time) {
  FrameStreamSession::Options o;
  o.microseconds = time.clock();
  o.rateMeterThread = false;
  return o;
}

TEST(FrameStream, A1080pPictureBecomesARawPacketWithTheHeader) {
  RecordingCallbacks page;
  ManualMicroseconds time;
  FrameStreamSession session(4, 9, true, &page, options(time));
  Picture picture(1920, 1080, false);
  ASSERT_TRUE(session.onVideoFrame(picture.frame));
  ASSERT_EQ(1u, page.frames.size());
  const std::vector<uint8_t>& packet = page.frames[0].second;
  EXPECT_EQ(4, page.frames[0].first);
  ASSERT_EQ(76u + 1920 * 1080 * 3 / 2, packet.size());
  const uint32_t expected[19] = {
      76, 0, 0, 1920 * 1080 * 3 / 2, 1920, 1080, 1920, 1, 0, 0, 0, 8, 0, 0, 40000000, 3, 9, 0, 0};
  for (int index = 0; index < 19; ++index)
    EXPECT_EQ(expected[index], field(packet, index)) << index;
  EXPECT_TRUE(std::equal(picture.bytes.begin(), picture.bytes.end(), packet.begin() + 76));
  ASSERT_TRUE(session.onVideoFrame(picture.frame));
  EXPECT_EQ(1u, field(page.frames[1].second, 1));  // the sequence number
}

TEST(FrameStream, CaptionsTravelWithTheNextPictureInOrder) {
  RecordingCallbacks page;
  ManualMicroseconds time;
  FrameStreamSession session(1, 2, true, &page, options(time));
  Picture picture(64, 32, false);
  std::vector<uint8_t> big(1001, 'x');
  EXPECT_FALSE(session.onCaptionData({big.data(), 1001, 3}));
  EXPECT_TRUE(session.onCaptionData({big.data(), 1000, 3}));
  session.onCaptionData({big.data(), 0, 7});  // another tag empties the queue
  EXPECT_EQ(0u, session.queuedCaptions());
  const std::string texts[] = {"a", "bb", "ccc", "dddd"};
  for (const std::string& text : texts)
    EXPECT_TRUE(session.onCaptionData(
        {reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()), 7}));
  ASSERT_TRUE(session.onVideoFrame(picture.frame));
  EXPECT_EQ(0u, session.queuedCaptions());
  const std::vector<uint8_t>& packet = page.frames[0].second;
  EXPECT_EQ(4u, field(packet, 17));
  size_t at = field(packet, 18);
  EXPECT_EQ(76u + picture.bytes.size(), at);
  for (const std::string& text : texts) {
    ASSERT_EQ(text.size(), big32(packet, at));
    EXPECT_EQ(text, std::string(packet.begin() + at + 4, packet.begin() + at + 4 + text.size()));
    at += 4 + text.size();
  }
  EXPECT_EQ(packet.size(), at);
}

TEST(FrameStream, DroppedPicturesAreCountedInTheNextHeaderOnly) {
  RecordingCallbacks page;
  ManualMicroseconds time;
  FrameStreamSession session(1, 2, true, &page, options(time));
  Picture picture(64, 32, false);
  page.deliver = false;
  EXPECT_FALSE(session.onVideoFrame(picture.frame));
  EXPECT_FALSE(session.onVideoFrame(picture.frame));
  page.deliver = true;
  ASSERT_TRUE(session.onVideoFrame(picture.frame));
  ASSERT_TRUE(session.onVideoFrame(picture.frame));
  EXPECT_EQ(2u, field(page.frames[2].second, 12));
  EXPECT_EQ(0u, field(page.frames[3].second, 12));
  EXPECT_EQ(2, session.droppedFrames());
  FrameStreamSession nowhere(-1, 2, true, &page, options(time));
  EXPECT_FALSE(nowhere.onVideoFrame(picture.frame));
  EXPECT_EQ(1, nowhere.droppedFrames());
}

// Decodes a JPEG payload and answers its size.
std::pair<int, int> jpegSize(const uint8_t* data, size_t size) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  EXPECT_EQ(0,
            tjDecompressHeader3(handle, data, size, &width, &height, &subsampling, &colourspace));
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  EXPECT_EQ(0, tjDecompress2(handle, data, size, rgb.data(), width, 0, height, TJPF_RGB, 0));
  tjDestroy(handle);
  return {width, height};
}

TEST(FrameStream, UnderDropsTheControllerSwitchesToEncodedPicturesThatDecode) {
  RecordingCallbacks page;
  ManualMicroseconds time;
  FrameStreamSession session(1, 2, true, &page, options(time));
  Picture picture(1920, 1080, false);
  // Thirty seconds of raw pictures, every other one lost on the way.
  for (int i = 0; i < 60; ++i) {
    page.deliver = i % 2 == 0;
    session.onVideoFrame(picture.frame);
    time.now += 500000;
    ASSERT_EQ(FrameModeController::kRaw, session.modeController().mode());
  }
  page.deliver = true;
  time.now += 500000;
  ASSERT_TRUE(session.onVideoFrame(picture.frame));
  EXPECT_EQ(FrameModeController::kEncoded, session.modeController().mode());
  const std::vector<uint8_t>& packet = page.frames.back().second;
  EXPECT_EQ(2u, field(packet, 7));  // encoder output
  EXPECT_EQ(packet.size(), 76u + field(packet, 3));
  EXPECT_EQ((std::pair<int, int>(1920, 1080)), jpegSize(packet.data() + 76, field(packet, 3)));
}

TEST(FrameStream, ANoisePictureNeverMakesTheEncoderWritePastItsBuffer) {
  Picture noise(1920, 1080, true);
  std::shared_ptr<FrameEncoder> encoder = createFrameEncoder(95);
  ASSERT_TRUE(encoder);
  // A buffer of exactly the capacity given: AddressSanitizer sees any write past it.
  std::vector<uint8_t> small(noise.bytes.size() / 4);
  uint8_t* area = small.data();
  int32_t size = static_cast<int32_t>(small.size());
  EXPECT_EQ(-1, encoder->encode(noise.bytes.data(), 1920, 1080, &area, &size));
  EXPECT_EQ(static_cast<int32_t>(small.size()), size);  // unchanged on failure
  // In the stream the picture's size is the capacity: what fits goes, and decodes back.
  RecordingCallbacks page;
  ManualMicroseconds time;
  FrameStreamSession::Options o = options(time);
  o.encoder = encoder;
  FrameStreamSession session(1, 2, false, &page, o);
  if (session.onVideoFrame(noise.frame)) {
    const std::vector<uint8_t>& packet = page.frames.back().second;
    EXPECT_LE(packet.size(), FrameStreamSession::kFrameBlockSize);
    EXPECT_EQ(2u, field(packet, 7));
    EXPECT_EQ((std::pair<int, int>(1920, 1080)), jpegSize(packet.data() + 76, field(packet, 3)));
  } else {
    EXPECT_EQ(1, session.droppedFrames());  // did not fit: dropped like an encoder failure
  }
}

TEST(FrameStream, ZeroDurationsRatesAndEmptyRecordsDivideByNothing) {
  EXPECT_EQ(0, webglFrameInterval(0, 1));
  EXPECT_EQ(0, webglFrameInterval(25, 0));
  EXPECT_EQ(33, webglFrameInterval(30000, 1001));  // integer divisions, as the player computes it
  RecordingCallbacks page;
  ManualMicroseconds time;
  FrameStreamSession session(1, 2, true, &page, options(time));
  ClientReport report;
  report.values[1] = 25;  // received, over a duration of 0
  session.onClientReport(report);
  FrameModeController controller(time.clock());
  FrameMetrics metrics{64, 32, 0};
  EXPECT_EQ(FrameModeController::kRaw, controller.update(metrics, 0));
  EXPECT_EQ(100, controller.counts(metrics, 2).dropPercent());
}

// A report of the page as its ten words: the echo value, what it received and handled late,
// drops, the duration, the last sequence number it acknowledged, the frame rate and the height
// it knows.
ClientReport pageReport(uint32_t echo, uint32_t received, uint32_t late, uint32_t duration,
                        uint32_t acknowledged, uint32_t rate, uint32_t height) {
  ClientReport report;
  const uint32_t words[10] = {echo, received, late, 0, duration, acknowledged, rate, height, 0, 0};
  std::copy(std::begin(words), std::end(words), report.values);
  return report;
}

TEST(FrameStream, ThePacerHoldsPicturesBackAfterAReportAndDropsCountInTheNextHeader) {
  RecordingCallbacks page;
  ManualMicroseconds time;
  FrameStreamSession session(1, 2, false, &page,
                             options(time));  // quality flag clear: encoded only
  Picture picture(320, 240, false);
  ASSERT_TRUE(session.onVideoFrame(picture.frame));  // before any report: sent
  // A report that does not match the stream (the height unknown) holds nothing back.
  session.onClientReport(pageReport(0, 1, 0, 1000, 0, 25, 0));
  ASSERT_TRUE(session.onVideoFrame(picture.frame));
  // One that matches starts the pacer's period: with no target yet, pictures wait 1.3 periods.
  session.onClientReport(pageReport(0, 20, 0, 1000, 0, 25, 240));
  EXPECT_FALSE(session.onVideoFrame(picture.frame));
  time.now += 1300000;
  EXPECT_FALSE(session.onVideoFrame(picture.frame));
  time.now += 1;
  ASSERT_TRUE(session.onVideoFrame(picture.frame));
  ASSERT_TRUE(session.onVideoFrame(picture.frame));
  ASSERT_EQ(4u, page.frames.size());
  EXPECT_EQ(2u, field(page.frames[2].second, 12));  // the two held back
  EXPECT_EQ(0u, field(page.frames[3].second, 12));
  EXPECT_EQ(2, session.droppedFrames());
  for (const auto& [connection, packet] : page.frames) {
    EXPECT_EQ(2u, field(packet, 7));
    EXPECT_EQ((std::pair<int, int>(320, 240)), jpegSize(packet.data() + 76, field(packet, 3)));
  }
  EXPECT_EQ("encoded", session.modeText());
  EXPECT_EQ(80, session.encoderQuality());
}

TEST(FrameStream, TwoMatchingReportsSetThePaceOfThePictures) {
  RecordingCallbacks page;
  ManualMicroseconds time;
  FrameStreamSession session(1, 2, false, &page, options(time));
  Picture picture(320, 240, false);  // 25 a second
  ASSERT_TRUE(session.onVideoFrame(picture.frame));
  // Echo 9, 20 pictures handled late in each second, all acknowledged: the target becomes
  // 20 a second, one picture every 50 ms.
  for (int i = 0; i < 2; ++i) {
    session.onClientReport(pageReport(9, 0, 20, 1000, 0, 25, 240));
    time.now += 1000;
  }
  ASSERT_TRUE(session.onVideoFrame(picture.frame));
  EXPECT_EQ(9u, field(page.frames.back().second, 2));
  time.now += 10000;
  EXPECT_FALSE(session.onVideoFrame(picture.frame));
  time.now += 40000;
  EXPECT_TRUE(session.onVideoFrame(picture.frame));
  time.now += 25000;
  EXPECT_FALSE(session.onVideoFrame(picture.frame));
}

TEST(FrameStream, ReportsAddDropsAndStatisticsReset) {
  RecordingCallbacks page;
  ManualMicroseconds time;
  FrameStreamSession session(1, 2, true, &page, options(time));
  int callbacks = 0;
  session.setReportCallback([&] { ++callbacks; });
  ClientReport report;
  report.values[0] = 77;  // echo
  report.values[3] = 4;   // drops
  report.values[4] = 1000;
  session.onClientReport(report);
  EXPECT_EQ(4, session.droppedFrames());
  EXPECT_EQ(4, session.reportedDrops());
  EXPECT_EQ(1, callbacks);
  Picture picture(64, 32, false);
  ASSERT_TRUE(session.onVideoFrame(picture.frame));
  EXPECT_EQ(77u, field(page.frames[0].second, 2));  // the echo value
  session.resetStatistics();
  EXPECT_EQ(0, session.droppedFrames());
  EXPECT_EQ(4, session.reportedDrops());
}

}  // namespace
