#include "tsp/BitmapOverlay.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Layout = BitmapOverlay::Layout;

// A PNG written by libpng: rows of samples as the colour type and depth pack them.
struct PngSpec {
  int width, height, colorType, bitDepth;
  std::vector<Bytes> rows;
  std::vector<png_color> palette;
  Bytes trnsAlpha;    // palette transparency
  int trnsGrey = -1;  // grey transparency
};

Bytes writePng(const PngSpec& spec) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) {
    png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  }
  if (!spec.trnsAlpha.empty()) {
    png_set_tRNS(png, info, spec.trnsAlpha.data(), static_cast<int>(spec.trnsAlpha.size()),
                 nullptr);
  }
  png_color_16 grey{};
  if (spec.trnsGrey >= 0) {
    grey.gray = static_cast<png_uint_16>(spec.trnsGrey);
    png_set_tRNS(png, info, nullptr, 0, &grey);
  }
  png_write_info(png, info);
  for (const Bytes& row : spec.rows) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::array<uint8_t, 4> pixelAt(const BitmapOverlay::Image& image, int x, int y) {
  const uint8_t* p = &image.pixels[4 * (static_cast<size_t>(y) * image.width + x)];
  return {p[0], p[1], p[2], p[3]};
}

TEST(BitmapOverlay, EveryAcceptedColourTypeDecodesToBgra) {
  struct Case {
    const char* name;
    PngSpec spec;
    std::array<uint8_t, 4> firstPixel;  // B, G, R, A
  };
  const Case cases[] = {
      {"grey1", {2, 1, PNG_COLOR_TYPE_GRAY, 1, {{0x80}}}, {255, 255, 255, 255}},
      {"grey2", {2, 1, PNG_COLOR_TYPE_GRAY, 2, {{0xC0}}}, {255, 255, 255, 255}},
      {"grey4", {2, 1, PNG_COLOR_TYPE_GRAY, 4, {{0x80}}}, {136, 136, 136, 255}},
      {"grey8", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {{77, 0}}}, {77, 77, 77, 255}},
      {"grey16", {1, 1, PNG_COLOR_TYPE_GRAY, 16, {{0xAB, 0xAB}}}, {0xAB, 0xAB, 0xAB, 255}},
      {"rgb8", {1, 1, PNG_COLOR_TYPE_RGB, 8, {{10, 20, 30}}}, {30, 20, 10, 255}},
      {"rgb16", {1, 1, PNG_COLOR_TYPE_RGB, 16, {{10, 10, 20, 20, 30, 30}}}, {30, 20, 10, 255}},
      {"rgba8", {1, 1, PNG_COLOR_TYPE_RGBA, 8, {{10, 20, 30, 40}}}, {30, 20, 10, 40}},
      {"rgba16",
       {1, 1, PNG_COLOR_TYPE_RGBA, 16, {{10, 10, 20, 20, 30, 30, 40, 40}}},
       {30, 20, 10, 40}},
      {"palette",
       {1, 1, PNG_COLOR_TYPE_PALETTE, 8, {{1}}, {{0, 0, 0}, {50, 60, 70}}},
       {70, 60, 50, 255}},
      {"palette+tRNS",
       {1, 1, PNG_COLOR_TYPE_PALETTE, 8, {{1}}, {{0, 0, 0}, {50, 60, 70}}, {255, 99}},
       {70, 60, 50, 99}},
  };
  for (const Case& c : cases) {
    const Bytes png = writePng(c.spec);
    ASSERT_FALSE(png.empty()) << c.name;
    BitmapOverlay overlay;
    ASSERT_TRUE(overlay.setPng(png.data(), png.size())) << c.name;
    const auto image = overlay.source();
    EXPECT_EQ(image.width, c.spec.width) << c.name;
    EXPECT_EQ(pixelAt(image, 0, 0), c.firstPixel) << c.name;
  }
}

TEST(BitmapOverlay, GreyWithAlphaOrTransparencyIsRefusedAndLeavesTheOverlayOff) {
  const PngSpec refused[] = {
      {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{10, 20}}},
      {1, 1, PNG_COLOR_TYPE_GRAY, 8, {{10}}, {}, {}, 10},
  };
  for (const PngSpec& spec : refused) {
    const Bytes png = writePng(spec);
    BitmapOverlay overlay;
    EXPECT_FALSE(overlay.setPng(png.data(), png.size()));
    EXPECT_FALSE(overlay.hasSource());
  }
}

// A header that claims a huge picture is refused before any pixel memory is asked for.
TEST(BitmapOverlay, AnOversizedBitmapIsRefused) {
  PngSpec spec{2, 1, PNG_COLOR_TYPE_RGBA, 8, {Bytes(8, 7)}};
  Bytes png = writePng(spec);
  ASSERT_GE(png.size(), 24u);
  for (auto [w, h] : {std::pair{100000u, 1u}, std::pair{65535u, 65535u}}) {
    Bytes claimed = png;
    for (int i = 0; i < 4; ++i) {
      claimed[16 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
      claimed[20 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
    }
    const uLong crc = crc32(0, claimed.data() + 12, 17);  // a valid header for the claim
    for (int i = 0; i < 4; ++i) claimed[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    BitmapOverlay overlay;
    EXPECT_FALSE(overlay.setPng(claimed.data(), claimed.size())) << w << "x" << h;
    EXPECT_FALSE(overlay.hasSource());
  }
}

TEST(BitmapOverlay, ATruncatedPngLeavesTheOverlayOffAndFramesUnchanged) {
  PngSpec spec{4, 4, PNG_COLOR_TYPE_RGBA, 8, {}};
  for (int y = 0; y < 4; ++y) spec.rows.push_back(Bytes(16, 200));
  const Bytes png = writePng(spec);
  BitmapOverlay overlay;
  ASSERT_TRUE(overlay.setPng(png.data(), png.size()));
  for (size_t cut : {png.size() / 2, size_t{20}, size_t{0}}) {
    EXPECT_FALSE(overlay.setPng(png.data(), cut)) << cut;
    EXPECT_FALSE(overlay.hasSource());
    Bytes frame(4 * 4 * 4, 9);
    overlay.blend(frame.data(), 4, 4, Layout::Bgra);
    EXPECT_EQ(frame, Bytes(64, 9));
  }
}

// A PNG whose picture reads but whose last chunk is broken: refused, no crash (the reader
// would otherwise fail after the picture, where it cannot recover).
TEST(BitmapOverlay, ABrokenChunkAfterThePictureIsRefused) {
  PngSpec spec{2, 2, PNG_COLOR_TYPE_RGBA, 8, {Bytes(8, 100), Bytes(8, 150)}};
  Bytes png = writePng(spec);
  ASSERT_GE(png.size(), 12u);
  png[png.size() - 7] = 0;  // "IEND" becomes "IE\0D"
  BitmapOverlay overlay;
  EXPECT_FALSE(overlay.setPng(png.data(), png.size()));
  EXPECT_FALSE(overlay.hasSource());
}

// The oracle: the stretch formula, the BT.601 integer conversion and the blend rule written
// out independently of the overlay.
int nearest(int x, int destination, int source) {
  const double d = std::max(destination - 1, 1), s = std::max(source - 1, 1);
  const double v = (x - d / 2) * s / d + s / 2;
  return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5);
}
int luma(int r, int g, int b) { return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16; }
int cb(int r, int g, int b) { return ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128; }
int cr(int r, int g, int b) { return ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128; }

struct Source {
  int width = 4, height = 2;
  std::vector<std::array<int, 4>> rgba;  // R, G, B, A
};

Source testSource() {
  Source s;
  for (int i = 0; i < 8; ++i) {
    const int alpha = i == 3 || i == 6 ? 0 : 200;  // two unmasked pixels
    s.rgba.push_back({30 * i, 255 - 20 * i, (70 * i) % 256, alpha});
  }
  return s;
}

Bytes pngOf(const Source& s) {
  PngSpec spec{s.width, s.height, PNG_COLOR_TYPE_RGBA, 8, {}};
  for (int y = 0; y < s.height; ++y) {
    Bytes row;
    for (int x = 0; x < s.width; ++x) {
      for (int c : s.rgba[y * s.width + x]) row.push_back(static_cast<uint8_t>(c));
    }
    spec.rows.push_back(row);
  }
  return writePng(spec);
}

Bytes expectedFrame(const Source& s, const Bytes& frame, int W, int H, Layout layout, int level) {
  auto over = [&](int x, int y) {
    return s.rgba[nearest(y, H, s.height) * s.width + nearest(x, W, s.width)];
  };
  const int a0 = over(0, 0)[3];
  const int w = a0 * level / 255, v = 255 - w;
  auto mix = [&](int o, int f) { return static_cast<uint8_t>((o * w + f * v) >> 8); };
  Bytes out = frame;
  if (layout == Layout::Bgra) {
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const auto p = over(x, y);
        uint8_t* f = &out[4 * (y * W + x)];
        if (p[3] != 0) {
          f[0] = mix(p[2], f[0]);
          f[1] = mix(p[1], f[1]);
          f[2] = mix(p[0], f[2]);
        }
        f[3] = 255;
      }
    }
  } else if (layout == Layout::Yuy2) {
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; x += 2) {
        const auto p0 = over(x, y), p1 = over(x + 1, y);
        uint8_t* f = &out[2 * (y * W + x)];
        if (p0[3] != 0) {
          f[0] = mix(luma(p0[0], p0[1], p0[2]), f[0]);
          f[1] = mix(cb(p0[0], p0[1], p0[2]), f[1]);
          f[3] = mix(cr(p0[0], p0[1], p0[2]), f[3]);
        }
        if (p1[3] != 0) f[2] = mix(luma(p1[0], p1[1], p1[2]), f[2]);
      }
    }
  } else {
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const auto p = over(x, y);
        if (p[3] != 0) out[y * W + x] = mix(luma(p[0], p[1], p[2]), out[y * W + x]);
      }
    }
    uint8_t* u = &out[W * H];
    uint8_t* vv = u + W * H / 4;
    for (int y = 0; y < H / 2; ++y) {
      for (int x = 0; x < W / 2; ++x) {
        const auto p = over(2 * x, 2 * y);
        if (p[3] != 0) {
          u[y * W / 2 + x] = mix(cb(p[0], p[1], p[2]), u[y * W / 2 + x]);
          vv[y * W / 2 + x] = mix(cr(p[0], p[1], p[2]), vv[y * W / 2 + x]);
        }
      }
    }
  }
  return out;
}

TEST(BitmapOverlay, EightByFourFramesMatchTheFormulaInEveryLayout) {
  const Source source = testSource();
  const Bytes png = pngOf(source);
  for (int level : {0, 180, 255}) {
    for (Layout layout : {Layout::Bgra, Layout::Yuy2, Layout::I420}) {
      BitmapOverlay overlay;
      ASSERT_TRUE(overlay.setPng(png.data(), png.size()));
      overlay.setLevel(static_cast<uint8_t>(level));
      const size_t size = layout == Layout::Bgra   ? 8 * 4 * 4
                          : layout == Layout::Yuy2 ? 8 * 4 * 2
                                                   : 48;
      Bytes frame(size);
      for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(37 * i + 11);
      const Bytes expected = expectedFrame(source, frame, 8, 4, layout, level);
      overlay.blend(frame.data(), 8, 4, layout);
      EXPECT_EQ(frame, expected) << "level " << level << " layout " << static_cast<int>(layout);
    }
  }
}

TEST(BitmapOverlay, TheWeightComesFromTheTopLeftAlphaAlone) {
  Source source = testSource();
  source.rgba[0][3] = 0;  // top-left transparent: weight 0 everywhere
  const Bytes png = pngOf(source);
  BitmapOverlay overlay;
  ASSERT_TRUE(overlay.setPng(png.data(), png.size()));
  overlay.setLevel(255);
  Bytes frame(8 * 4 * 2, 100);
  overlay.blend(frame.data(), 8, 4, Layout::Yuy2);
  // Masked samples become (100 * 255) >> 8 = 99; the unmasked ones stay 100.
  const Bytes expected = expectedFrame(source, Bytes(64, 100), 8, 4, Layout::Yuy2, 255);
  EXPECT_EQ(frame, expected);
  EXPECT_NE(std::count(frame.begin(), frame.end(), 99), 0);
}

TEST(BitmapOverlay, TheWeightIsTheExactQuotientForEveryAlphaAndLevel) {
  for (int alpha = 0; alpha < 256; alpha += 5) {
    PngSpec spec{
        2, 1, PNG_COLOR_TYPE_RGBA, 8, {{0, 0, 0, static_cast<uint8_t>(alpha), 0, 0, 0, 255}}};
    const Bytes png = writePng(spec);
    BitmapOverlay overlay;
    ASSERT_TRUE(overlay.setPng(png.data(), png.size()));
    for (int level = 0; level < 256; level += 3) {
      overlay.setLevel(static_cast<uint8_t>(level));
      Bytes frame = {0, 0, 0, 0, 255, 255, 255, 0};
      overlay.blend(frame.data(), 2, 1, Layout::Bgra);
      const int v = 255 - alpha * level / 255;
      EXPECT_EQ(frame[4], (255 * v) >> 8) << alpha << " " << level;
    }
  }
}

TEST(BitmapOverlay, AClearRequestLeavesFramesUnchangedAndSizesRebuild) {
  const Bytes png = pngOf(testSource());
  BitmapOverlay overlay;
  ASSERT_TRUE(overlay.setPng(png.data(), png.size()));
  overlay.setLevel(200);
  for (auto [w, h] : {std::pair{720, 576}, std::pair{1280, 720}, std::pair{720, 576}}) {
    Bytes frame(static_cast<size_t>(w) * h * 3 / 2, 50);
    overlay.blend(frame.data(), w, h, Layout::I420);
    EXPECT_NE(frame, Bytes(frame.size(), 50));
  }
  overlay.setPng(nullptr, 0);
  Bytes frame(8 * 4 * 4, 50);
  overlay.blend(frame.data(), 8, 4, Layout::Bgra);
  EXPECT_EQ(frame, Bytes(frame.size(), 50));
}

}  // namespace
