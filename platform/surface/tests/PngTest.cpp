#include "platform/Png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace sp = sentrava::platform;

TEST(Png, APictureInMemoryReadsBackAsTheFileDoes) {
  // Opaque, clear and half-covered pixels (premultiplied words).
  std::vector<uint32_t> words = {0xFF102030u, 0x00000000u, 0x80402010u,
                                 0x01010000u, 0xFFFFFFFFu, 0x40200000u};
  sp::ConstPixelView picture(words.data(), 3, 2, 3);
  std::string path = testing::TempDir() + "/memory.png";
  ASSERT_EQ(0, sp::writePng(path, picture));
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());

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

namespace {

// A PNG of straight-alpha RGBA pixels written with libpng in the form asked: colour type,
// interlace, and a gAMA chunk when `gamma` is not 0.
std::vector<uint8_t> encode(const std::vector<uint8_t>& rgba, int width, int height, int type,
                            bool interlaced, png_fixed_point gamma) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (gamma) png_set_gAMA_fixed(png, info, gamma);
  png_write_info(png, info);
  // One row's samples in the file's form: RGBA, RGB or gray + alpha (gray from the red).
  const int channels = type == PNG_COLOR_TYPE_RGBA ? 4 : type == PNG_COLOR_TYPE_RGB ? 3 : 2;
  std::vector<uint8_t> rows(static_cast<size_t>(width) * height * channels);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    const uint8_t* p = &rgba[i * 4];
    uint8_t* q = &rows[i * channels];
    if (channels == 2) {
      q[0] = p[0];
      q[1] = p[3];
    } else {
      std::copy(p, p + channels, q);
    }
  }
  std::vector<png_bytep> pointers;
  for (int y = 0; y < height; ++y)
    pointers.push_back(&rows[static_cast<size_t>(y) * width * channels]);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

uint32_t premultipliedWord(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  auto times = [a](uint32_t c) { return (c * a + 127) / 255; };  // rounded to nearest
  return a << 24 | times(r) << 16 | times(g) << 8 | times(b);
}

}  // namespace

// Every colour value under every alpha, in each form a file may take: 8-bit RGBA and RGB as
// browsers write them, and the forms libpng converts (interlaced, gray with alpha): each
// reads as the colours times alpha / 255 rounded to nearest, a clear pixel as 0.
TEST(Png, EveryColourUnderEveryAlphaReadsPremultipliedInEachForm) {
  const int width = 256, height = 256;
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int a = 0; a < height; ++a)
    for (int c = 0; c < width; ++c) {
      uint8_t* p = &rgba[(static_cast<size_t>(a) * width + c) * 4];
      p[0] = static_cast<uint8_t>(c);
      p[1] = static_cast<uint8_t>(255 - c);
      p[2] = static_cast<uint8_t>(c ^ 0x5A);
      p[3] = static_cast<uint8_t>(a);
    }
  struct Form {
    const char* name;
    int type;
    bool interlaced;
  };
  for (const Form& form :
       {Form{"RGBA", PNG_COLOR_TYPE_RGBA, false}, Form{"RGB", PNG_COLOR_TYPE_RGB, false},
        Form{"RGBA interlaced", PNG_COLOR_TYPE_RGBA, true},
        Form{"gray and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, false}}) {
    const std::vector<uint8_t> file = encode(rgba, width, height, form.type, form.interlaced, 0);
    ASSERT_FALSE(file.empty()) << form.name;
    std::vector<uint32_t> words;
    int w = 0, h = 0;
    ASSERT_TRUE(sp::readPng(file.data(), file.size(), words, w, h)) << form.name;
    ASSERT_EQ(width, w);
    ASSERT_EQ(height, h);
    size_t wrong = 0;
    for (int a = 0; a < height; ++a)
      for (int c = 0; c < width; ++c) {
        const uint8_t* p = &rgba[(static_cast<size_t>(a) * width + c) * 4];
        const bool gray = form.type == PNG_COLOR_TYPE_GRAY_ALPHA;
        const uint32_t alpha = form.type == PNG_COLOR_TYPE_RGB ? 255 : p[3];
        const uint32_t want =
            premultipliedWord(p[0], gray ? p[0] : p[1], gray ? p[0] : p[2], alpha);
        const uint32_t got = words[static_cast<size_t>(a) * width + c];
        if (got != want && wrong++ < 3)
          ADD_FAILURE() << form.name << " colour " << c << " alpha " << a << ": " << std::hex << got
                        << " for " << want;
      }
    EXPECT_EQ(0u, wrong) << form.name;
  }
}

// A file in another gamma than sRGB's is converted by libpng's reader to its sRGB (a power of
// 1 / 2.2): linear mid-gray reads as 186, not as the 128 stored; one marked with sRGB's own
// gamma is read as stored.
TEST(Png, AFileInAnotherGammaIsConvertedToSrgb) {
  const std::vector<uint8_t> rgba = {128, 128, 128, 255};
  for (auto [gamma, want] : {std::pair<png_fixed_point, int>{PNG_FP_1, 186}, {45455, 128}}) {
    const std::vector<uint8_t> file = encode(rgba, 1, 1, PNG_COLOR_TYPE_RGBA, false, gamma);
    std::vector<uint32_t> words;
    int w = 0, h = 0;
    ASSERT_TRUE(sp::readPng(file.data(), file.size(), words, w, h));
    EXPECT_NEAR(want, static_cast<int>(words[0] & 0xFF), 1) << gamma;
    EXPECT_EQ(0xFFu, words[0] >> 24);
  }
}

namespace {

// The bytes of a PNG file of `picture` whose header then claims `width` x `height` (its
// check value made anew): a damaged or hostile header over a small body.
std::vector<uint8_t> pngClaiming(uint32_t width, uint32_t height) {
  std::vector<uint32_t> words = {0xFF102030u};
  std::string path = testing::TempDir() + "/claim.png";
  EXPECT_EQ(0, sp::writePng(path, sp::ConstPixelView(words.data(), 1, 1, 1)));
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  // Signature (8), IHDR length (4), "IHDR" (4), width and height (4 + 4), the rest of the
  // header (5), then its check value over type and data.
  auto put = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  };
  put(16, width);
  put(20, height);
  put(29, static_cast<uint32_t>(crc32(0, bytes.data() + 12, 17)));
  return bytes;
}

long residentPeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

TEST(Png, AHeaderClaimingAHugePictureIsRefusedBeforeItsWordsAreMade) {
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  const long before = residentPeakKiB();
  // 30000 x 30000 (each side allowed, 3.6 GB of words) in both readers' forms: the file as
  // written (the direct reader) and with its colour type made grey (the converting reader).
  std::vector<uint8_t> direct = pngClaiming(30000, 30000);
  EXPECT_FALSE(sp::readPng(direct.data(), direct.size(), pixels, width, height));
  std::vector<uint8_t> converted = direct;
  converted[25] = 0;  // colour type grey
  converted[24] = 8;
  {
    auto crcAt = [&](size_t at, uint32_t value) {
      for (int i = 0; i < 4; ++i) converted[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    };
    crcAt(29, static_cast<uint32_t>(crc32(0, converted.data() + 12, 17)));
  }
  EXPECT_FALSE(sp::readPng(converted.data(), converted.size(), pixels, width, height));
  EXPECT_LT(residentPeakKiB() - before, 200 * 1024) << "the reader made the claimed picture";
  // A picture within the bound but with too little data fails as a short file does.
  std::vector<uint8_t> small = pngClaiming(64, 64);
  EXPECT_FALSE(sp::readPng(small.data(), small.size(), pixels, width, height));
}
