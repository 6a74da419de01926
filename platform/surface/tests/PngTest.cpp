#include "platform/Png.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace sp = sentrava::platform;

TEST(Png, APictureInMemoryReadsBackAsTheFileDoes) {
  // Opaque, clear and half-covered pixels (premultiplied words).
  std::vector<uint32_t> words = {0xFF102030u, 0x00000000u, 0x80402010u, 0x01010000u,
                                 0xFFFFFFFFu, 0x40200000u};
  sp::ConstPixelView picture(words.data(), 3, 2, 3);
  std::string path = testing::TempDir() + "/memory.png";
  ASSERT_EQ(0, sp::writePng(path, picture));
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  std::vector<uint32_t> fromFile, fromMemory;
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  ASSERT_TRUE(sp::readPng(path, fromFile, w1, h1));
  ASSERT_TRUE(sp::readPng(bytes.data(), bytes.size(), fromMemory, w2, h2));
  EXPECT_EQ(3, w2);
  EXPECT_EQ(2, h2);
  EXPECT_EQ(fromFile, fromMemory);
  EXPECT_EQ(0xFF102030u, fromMemory[0]);
  EXPECT_EQ(0u, fromMemory[1]);
  EXPECT_EQ(0xFFFFFFFFu, fromMemory[4]);
  EXPECT_EQ(0x80u, fromMemory[2] >> 24);

  std::vector<uint32_t> none;
  EXPECT_FALSE(sp::readPng(bytes.data(), bytes.size() / 2, none, w2, h2));
  EXPECT_FALSE(sp::readPng(nullptr, 0, none, w2, h2));
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_FALSE(sp::readPng(junk, sizeof junk, none, w2, h2));
}
