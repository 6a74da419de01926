#include "platform/LayeredWindowSink.h"

#include "platform/Png.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace sp = sentrava::platform;

namespace {

std::string scratchFile(const std::string& name) {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  return std::string(root ? root : "/tmp") + "/" + name;
}

// Reads back what ffmpeg decodes from a PNG file, as RGBA bytes.
std::vector<uint8_t> decodeWithFfmpeg(const std::string& path) {
  std::string command = "ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgba - 2>/dev/null";
  std::vector<uint8_t> bytes;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return bytes;
  uint8_t buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  pclose(pipe);
  return bytes;
}

}  // namespace

TEST(PngWindowSink, WritesWhatFfmpegReadsBack) {
  // Opaque red, half-transparent green (premultiplied 0x80 → 255), transparent, opaque grey.
  std::vector<uint32_t> pixels = {0xFFFF0000, 0x80008000, 0x00000000, 0xFF808080};
  std::string path = scratchFile("sink.png");
  sp::PngWindowSink sink(path);
  sp::Point where{10, 20};
  ASSERT_TRUE(sink.present(sp::ConstPixelView(pixels.data(), 2, 2, 2), &where));
  EXPECT_EQ(1, sink.presented());
  EXPECT_EQ(20, sink.lastPosition().y);

  std::vector<uint8_t> expected = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 0, 0, 128, 128, 128, 255};
  EXPECT_EQ(expected, decodeWithFfmpeg(path));

  std::vector<uint32_t> back;
  int width = 0, height = 0;
  ASSERT_TRUE(sp::readPng(path, back, width, height));
  EXPECT_EQ(2, width);
  EXPECT_EQ(pixels, back);
  EXPECT_NE(
      0, sp::writePng(scratchFile("missing/dir.png"), sp::ConstPixelView(pixels.data(), 2, 2, 2)));
}
