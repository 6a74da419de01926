// TurboJPEG on ffmpeg's testsrc2 frames: the images decode with ffmpeg at their size and come
// close to the source (ffmpeg's psnr filter); the worst-case buffer suffices; an image that
// does not fit the caller's area is refused without a byte written past it.

#include "server/encoders/FrameEncoderBackends.h"

#include "codectest/FixtureFiles.h"
#include "codectest/GuardedBuffer.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <fstream>
#include <random>
#include <string>

namespace {

constexpr const char* kFixtures = "ENCODER_FIXTURES";

struct Frame {
  int width, height;
  std::vector<uint8_t> bytes;
  std::string path;
};

// The testsrc2 frame of that size (the fixture step makes it).
Frame testFrame(int width, int height) {
  const std::string name =
      "testsrc2-" + std::to_string(width) + "x" + std::to_string(height) + ".yuv";
  Frame f{width, height, {}, codectest::fixtureFolder(kFixtures) + "/" + name};
  EXPECT_TRUE(codectest::fixtureFilePresent(kFixtures, name));
  f.bytes = codectest::readFileBytes(f.path);
  const size_t chroma = size_t((width + 1) / 2) * ((height + 1) / 2);
  EXPECT_EQ(size_t(width) * height + 2 * chroma, f.bytes.size());
  return f;
}

// Runs a tool to its end; its exit code, and its first line of output in `line`.
int run(const std::vector<std::string>& argv, std::string* line = nullptr) {
  sentrava::platform::ChildProcess child;
  if (!child.start(argv)) return -1;
  if (line) *line = child.readLine(60000);
  return child.wait(60000);
}

std::string scratch(const std::string& name) { return ::testing::TempDir() + "/" + name; }

void writeBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// The image's size as ffprobe reads it, and its PSNR against the source frame (ffmpeg's
// decoder into the same planar layout, the two compared by the psnr filter).
struct Reading {
  std::string size;
  double psnr = 0;
};
Reading readBack(const Frame& frame, const std::vector<uint8_t>& jpeg, const std::string& tag) {
  Reading r;
  const std::string image = scratch(tag + ".jpg"), decoded = scratch(tag + ".yuv");
  const std::string stats = scratch(tag + ".psnr");
  writeBytes(image, jpeg.data(), jpeg.size());
  EXPECT_EQ(0, run({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                    "stream=width,height", "-of", "csv=p=0", image},
                   &r.size));
  // The decoder's yuvj420p is the layout of yuv420p; the JPEG holds the frame's own values,
  // so the two are compared as they are, with no range conversion.
  EXPECT_EQ(0, run({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-i", image, "-f",
                    "rawvideo", decoded}));
  const std::string size = std::to_string(frame.width) + "x" + std::to_string(frame.height);
  EXPECT_EQ(0, run({"/usr/bin/ffmpeg",
                    "-v",
                    "error",
                    "-nostdin",
                    "-f",
                    "rawvideo",
                    "-pix_fmt",
                    "yuv420p",
                    "-s",
                    size,
                    "-i",
                    decoded,
                    "-f",
                    "rawvideo",
                    "-pix_fmt",
                    "yuv420p",
                    "-s",
                    size,
                    "-i",
                    frame.path,
                    "-lavfi",
                    "psnr=stats_file=" + stats,
                    "-f",
                    "null",
                    "-"}));
  std::ifstream in(stats);
  std::string word;
  while (in >> word)
    if (word.rfind("psnr_avg:", 0) == 0) r.psnr = std::stod(word.substr(9));
  return r;
}

TEST(TurboJpegEncoder, TestFramesDecodeWithFfmpegAtTheirSizeAndCloseToTheSource) {
  for (auto [width, height] : {std::pair{1280, 720}, {321, 241}, {97, 55}}) {
    const Frame frame = testFrame(width, height);
    ASSERT_FALSE(frame.bytes.empty());
    double previous = 0;
    for (int quality : {80, 95}) {
      TurboJpegEncoder encoder;
      ASSERT_EQ(0, encoder.init(quality));
      // An area of the library's worst case always suffices.
      std::vector<uint8_t> out(tjBufSize(width, height, TJSAMP_420));
      uint8_t* area = out.data();
      int32_t size = static_cast<int32_t>(out.size());
      ASSERT_EQ(0, encoder.encode(frame.bytes.data(), width, height, &area, &size));
      ASSERT_GT(size, 0);
      out.resize(size_t(size));
      EXPECT_EQ(0xFF, out[0]);  // start of image ...
      EXPECT_EQ(0xD8, out[1]);
      EXPECT_EQ(0xFF, out[out.size() - 2]);  // ... to end of image
      EXPECT_EQ(0xD9, out[out.size() - 1]);
      const Reading r =
          readBack(frame, out, "q" + std::to_string(quality) + "-" + std::to_string(width));
      EXPECT_EQ(std::to_string(width) + "," + std::to_string(height), r.size);
      EXPECT_GE(r.psnr, quality == 95 ? 38.0 : 32.0) << width << "x" << height << " q" << quality;
      EXPECT_GT(r.psnr, previous);  // a higher quality comes closer
      previous = r.psnr;
    }
  }
}

TEST(TurboJpegEncoder, EncodesNothingBeforeInit) {
  const Frame frame = testFrame(97, 55);
  TurboJpegEncoder encoder;
  std::vector<uint8_t> out(tjBufSize(97, 55, TJSAMP_420));
  uint8_t* area = out.data();
  int32_t size = static_cast<int32_t>(out.size());
  EXPECT_EQ(-1, encoder.encode(frame.bytes.data(), 97, 55, &area, &size));
  EXPECT_EQ(static_cast<int32_t>(out.size()), size);
}

TEST(TurboJpegEncoder, AnImageLargerThanTheAreaIsRefusedAndNothingIsWrittenPastIt) {
  // 1080p noise compresses to about as much as the frame: far more than the area.
  std::vector<uint8_t> noise(1920 * 1080 * 3 / 2);
  std::mt19937 random(11);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  TurboJpegEncoder encoder;
  ASSERT_EQ(0, encoder.init(95));
  kernelcheck::GuardedBuffer area(1000000);
  uint8_t* at = area.data();
  int32_t size = static_cast<int32_t>(area.size());
  EXPECT_EQ(-1, encoder.encode(noise.data(), 1920, 1080, &at, &size));
  EXPECT_EQ(static_cast<int32_t>(area.size()), size);
  EXPECT_TRUE(area.guardsIntact());
  for (uint8_t b : area.bytes()) ASSERT_EQ(0, b);  // not a byte of the image either

  // The next ordinary frame encodes, into an area exactly its image's size, and not one less.
  const Frame frame = testFrame(1280, 720);
  std::vector<uint8_t> whole(tjBufSize(1280, 720, TJSAMP_420));
  uint8_t* wholeAt = whole.data();
  int32_t needed = static_cast<int32_t>(whole.size());
  ASSERT_EQ(0, encoder.encode(frame.bytes.data(), 1280, 720, &wholeAt, &needed));
  kernelcheck::GuardedBuffer exact{size_t(needed)}, short_{size_t(needed) - 1};
  uint8_t* exactAt = exact.data();
  uint8_t* shortAt = short_.data();
  int32_t exactSize = needed, shortSize = needed - 1;
  EXPECT_EQ(0, encoder.encode(frame.bytes.data(), 1280, 720, &exactAt, &exactSize));
  EXPECT_EQ(needed, exactSize);
  EXPECT_TRUE(std::equal(exact.data(), exact.data() + needed, whole.data()));
  EXPECT_EQ(-1, encoder.encode(frame.bytes.data(), 1280, 720, &shortAt, &shortSize));
  EXPECT_TRUE(exact.guardsIntact());
  EXPECT_TRUE(short_.guardsIntact());
}

}  // namespace
