// What libGlimra.so draws, read back from the host's context: letter-boxing, 4:2:0 pictures
// against ffmpeg's BT.601 conversion of the same frame, odd widths, the unpack alignment of
// each plane, and the BGRA internal format chosen from the GL's extension string.
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "RendererTestSupport.h"

namespace renderertest {
namespace {

using Upload = sentrava::pepper::PepperHost::TextureUpload;

// Flat colours in video range (Y, U, V).
struct YuvColour {
  uint8_t y, u, v;
};
const YuvColour kColours[] = {{81, 90, 240},  {145, 54, 34},   {41, 240, 110},  {210, 16, 146},
                              {170, 166, 16}, {106, 202, 222}, {128, 128, 128}, {60, 110, 150}};
constexpr int kColourCount = sizeof kColours / sizeof kColours[0];

// A 4:2:0 picture of `columns` x `rows` flat blocks, block (c, r) of colour (r * columns + c)
// modulo the colour count. Chroma samples take the block of their top-left luma sample.
Yuv yuvBlocks(int32_t width, int32_t height, int columns, int rows) {
  Yuv picture;
  picture.width = width;
  picture.height = height;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t cw = w / 2, ch = h / 2;
  picture.bytes.resize(w * h + 2 * cw * ch);
  auto block = [&](size_t x, size_t y) {
    const int c = static_cast<int>(x * static_cast<size_t>(columns) / w);
    const int r = static_cast<int>(y * static_cast<size_t>(rows) / h);
    return kColours[(r * columns + c) % kColourCount];
  };
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) picture.bytes[y * w + x] = block(x, y).y;
  for (size_t y = 0; y < ch; ++y)
    for (size_t x = 0; x < cw; ++x) {
      picture.bytes[w * h + y * cw + x] = block(2 * x, 2 * y).u;
      picture.bytes[w * h + cw * ch + y * cw + x] = block(2 * x, 2 * y).v;
    }
  return picture;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ffmpeg's conversion of a yuv420p frame of even size to BGRA.
std::vector<uint8_t> ffmpegBgra(const Yuv& picture) {
  const std::string in = writeTempFile("frame.yuv", picture.bytes);
  const std::string out = in + ".bgra";
  sentrava::platform::ChildProcess ffmpeg;
  const std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
  if (!ffmpeg.start({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                     "yuv420p", "-s", size, "-i", in, "-pix_fmt", "bgra", "-f", "rawvideo", out}))
    return {};
  if (ffmpeg.wait(60000) != 0) return {};
  return readFile(out);
}

// ffmpeg's BGRA for each colour, from one frame holding a 16 x 16 block of each.
std::vector<Rgba> ffmpegColours() {
  Yuv strip = yuvBlocks(16 * kColourCount, 16, kColourCount, 1);
  const std::vector<uint8_t> bgra = ffmpegBgra(strip);
  std::vector<Rgba> colours;
  if (bgra.size() != static_cast<size_t>(strip.width) * 16 * 4) return colours;
  for (int i = 0; i < kColourCount; ++i) {
    const Rgba bgr = pixelAt(bgra, strip.width, i * 16 + 8, 8);  // read as B, G, R, A
    colours.push_back(Rgba{bgr.b, bgr.g, bgr.r, 255});
  }
  return colours;
}

// Whether every pixel inside each block (8 pixels in from its edges) is within `tolerance`
// of `expected(block colour index)`; the first difference goes to `why`.
template <class Expected>
bool blocksMatch(const std::vector<uint8_t>& drawn, int32_t width, int32_t height, int columns,
                 int rows, int tolerance, Expected expected, std::string& why) {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      const int32_t x0 = c * width / columns + 8, x1 = (c + 1) * width / columns - 8;
      const int32_t y0 = r * height / rows + 8, y1 = (r + 1) * height / rows - 8;
      for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
          const Rgba got = pixelAt(drawn, width, x, y);
          const Rgba want = expected(x, y, (r * columns + c) % kColourCount);
          if (std::abs(got.r - want.r) > tolerance || std::abs(got.g - want.g) > tolerance ||
              std::abs(got.b - want.b) > tolerance) {
            why = "at " + std::to_string(x) + "," + std::to_string(y) + ": drawn " +
                  std::to_string(got.r) + " " + std::to_string(got.g) + " " +
                  std::to_string(got.b) + ", expected " + std::to_string(want.r) + " " +
                  std::to_string(want.g) + " " + std::to_string(want.b);
            return false;
          }
        }
    }
  return true;
}

bool isBlack(const Rgba& p) { return p.r == 0 && p.g == 0 && p.b == 0; }

class Drawing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.loaded);
    ASSERT_TRUE(player.started());
  }

  // An instance of the view's size, bound to the player and playing.
  void open(int32_t width, int32_t height) {
    instance = plugin.create();
    ASSERT_NE(0, instance);
    plugin.host.changeView(instance, width, height);
    ASSERT_TRUE(plugin.bind(instance, kDrawingPlayer));
    plugin.host.sendMessage(instance, "play");
    ASSERT_TRUE(player.waitFor("a 0"));
  }

  // Sends the picture, turns the loop until its upload is recorded (the pass that uploads it
  // draws it) and reads the view back.
  std::vector<uint8_t> show(int32_t width, int32_t height, int32_t displayWidth, bool rgb,
                            const std::vector<uint8_t>& bytes) {
    const size_t before = plugin.host.uploads(instance).size();
    if (!player.picture(width, height, displayWidth, rgb, bytes)) return {};
    const bool drawn = plugin.host.runUntil([&] {
      const std::vector<Upload> uploads = plugin.host.uploads(instance);
      return uploads.size() > before && uploads.back().width == (rgb ? width : width / 2);
    });
    return drawn ? plugin.host.readPixels(instance) : std::vector<uint8_t>();
  }

  // The picture texture's uploads since `from` (the 1 x 1 and 2 x 2 placeholders left out).
  std::vector<Upload> pictureUploads(size_t from = 0) {
    std::vector<Upload> all = plugin.host.uploads(instance), picture;
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].width > 2) picture.push_back(all[i]);
    return picture;
  }

  static constexpr int32_t kDrawingPlayer = 61;
  PluginHost plugin;
  FakePlayer player{kDrawingPlayer};
  PP_Instance instance = 0;
};

TEST_F(Drawing, A640By480PictureIn1280By720HasBarsOf160PixelsLeftAndRight) {
  open(1280, 720);
  std::vector<uint8_t> flat(640 * 480 * 4);
  for (size_t i = 0; i < flat.size(); i += 4) {
    flat[i] = 40;
    flat[i + 1] = 120;
    flat[i + 2] = 200;
    flat[i + 3] = 255;
  }
  const std::vector<uint8_t> drawn = show(640, 480, 640, true, flat);
  ASSERT_EQ(1280u * 720u * 4u, drawn.size());
  for (int32_t y = 0; y < 720; ++y)
    for (int32_t x = 0; x < 1280; ++x) {
      const Rgba p = pixelAt(drawn, 1280, x, y);
      if (x < 160 || x >= 1120)
        ASSERT_TRUE(isBlack(p)) << x << "," << y;
      else
        ASSERT_TRUE(p.r == 200 && p.g == 120 && p.b == 40) << x << "," << y;
    }
  EXPECT_TRUE(plugin.runUntilMessage(instance, "frameSizeChanged;640;480"));
}

TEST_F(Drawing, A720By576PictureShownAt1024In800By600HasBarsOf75PixelsAboveAndBelow) {
  const std::vector<Rgba> colours = ffmpegColours();
  ASSERT_EQ(static_cast<size_t>(kColourCount), colours.size());
  open(800, 600);
  const Yuv picture = yuvBlocks(720, 576, 1, 1);
  const std::vector<uint8_t> drawn = show(720, 576, 1024, false, picture.bytes);
  ASSERT_EQ(800u * 600u * 4u, drawn.size());
  for (int32_t y = 0; y < 600; ++y)
    for (int32_t x = 0; x < 800; ++x) {
      const Rgba p = pixelAt(drawn, 800, x, y);
      if (y < 75 || y >= 525) {
        // The 4:2:0 placeholder's black: Y 16, U and V 128, which the matrix's offsets of
        // 0.0625 and 0.5 turn into 1, 0, 1 (128 / 255 is a little above 0.5).
        ASSERT_TRUE(p.r <= 1 && p.g <= 1 && p.b <= 1) << x << "," << y;
      } else {
        ASSERT_NEAR(colours[0].r, p.r, 2) << x << "," << y;
        ASSERT_NEAR(colours[0].g, p.g, 2) << x << "," << y;
        ASSERT_NEAR(colours[0].b, p.b, 2) << x << "," << y;
      }
    }
}

TEST_F(Drawing, FourTwoZeroPatchesEqualFfmpegsBt601ConversionWithinTwoLevels) {
  const Yuv picture = yuvBlocks(320, 240, 4, 2);
  const std::vector<uint8_t> reference = ffmpegBgra(picture);
  ASSERT_EQ(320u * 240u * 4u, reference.size());
  open(320, 240);
  const std::vector<uint8_t> drawn = show(320, 240, 320, false, picture.bytes);
  ASSERT_EQ(320u * 240u * 4u, drawn.size());
  std::string why;
  EXPECT_TRUE(blocksMatch(
      drawn, 320, 240, 4, 2, 2,
      [&](int32_t x, int32_t y, int) {
        const Rgba bgr = pixelAt(reference, 320, x, y);
        return Rgba{bgr.b, bgr.g, bgr.r, 255};
      },
      why))
      << why;
}

TEST_F(Drawing, OddWidthsDrawUprightWithEachPlaneAlignedByItsOwnRows) {
  const std::vector<Rgba> colours = ffmpegColours();
  ASSERT_EQ(static_cast<size_t>(kColourCount), colours.size());
  const struct {
    int32_t width, height;
    std::vector<GLint> alignments;  // Y, U, V
  } cases[] = {{1366, 768, {2, 1, 1}}, {641, 480, {1, 8, 8}}, {1280, 720, {8, 8, 8}}};
  for (const auto& c : cases) {
    open(c.width, c.height);
    const size_t from = plugin.host.uploads(instance).size();
    const Yuv picture = yuvBlocks(c.width, c.height, 4, 2);
    const std::vector<uint8_t> drawn = show(c.width, c.height, c.width, false, picture.bytes);
    ASSERT_EQ(static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 4, drawn.size());
    std::string why;
    EXPECT_TRUE(blocksMatch(
        drawn, c.width, c.height, 4, 2, 2,
        [&](int32_t, int32_t, int colour) { return colours[colour]; }, why))
        << c.width << ": " << why;
    std::vector<GLint> alignments;
    for (const Upload& u : pictureUploads(from)) alignments.push_back(u.unpackAlignment);
    EXPECT_EQ(c.alignments, alignments) << c.width;
    plugin.host.sendMessage(instance, "disconnectFromPlayer");
    plugin.host.destroyInstance(instance);
    ASSERT_TRUE(player.command("rebind"));
  }
}

TEST_F(Drawing, BgraPicturesOfOddWidthsDrawPixelForPixelAndRefillTheirTexture) {
  for (int32_t width : {641, 1366}) {
    const int32_t height = 97;
    open(width, height);
    const size_t from = plugin.host.uploads(instance).size();
    const std::vector<uint8_t> drawn = show(width, height, width, true, bgraPattern(width, height));
    ASSERT_EQ(static_cast<size_t>(width) * height * 4, drawn.size());
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const Rgba p = pixelAt(drawn, width, x, y);
        const uint32_t want = bgraPatternAt(x, y);
        ASSERT_NEAR((want >> 16) & 0xFF, p.r, 1) << width << ": " << x << "," << y;
        ASSERT_NEAR((want >> 8) & 0xFF, p.g, 1) << width << ": " << x << "," << y;
        ASSERT_NEAR(want & 0xFF, p.b, 1) << width << ": " << x << "," << y;
      }
    // A second picture of the same size goes into the same storage.
    show(width, height, width, true, bgraPattern(width, height));
    const std::vector<Upload> uploads = pictureUploads(from);
    ASSERT_EQ(2u, uploads.size());
    EXPECT_FALSE(uploads[0].sub);
    EXPECT_TRUE(uploads[1].sub);
    EXPECT_EQ(width % 2 ? 4 : 8, uploads[0].unpackAlignment);
    EXPECT_EQ(static_cast<GLenum>(GL_BGRA_EXT), uploads[0].format);
    plugin.host.sendMessage(instance, "disconnectFromPlayer");
    plugin.host.destroyInstance(instance);
    ASSERT_TRUE(player.command("rebind"));
  }
}

TEST_F(Drawing, ASwitchBetweenBgraAnd420DrawsEachWithItsOwnProgramAndKeepsTheSizeReport) {
  const std::vector<Rgba> colours = ffmpegColours();
  ASSERT_EQ(static_cast<size_t>(kColourCount), colours.size());
  open(64, 48);
  std::vector<uint8_t> drawn = show(64, 48, 64, true, bgraPattern(64, 48));
  ASSERT_EQ(64u * 48u * 4u, drawn.size());
  EXPECT_NEAR(bgraPatternAt(5, 9) & 0xFF, pixelAt(drawn, 64, 5, 9).b, 1);
  const Yuv picture = yuvBlocks(64, 48, 1, 1);
  drawn = show(64, 48, 64, false, picture.bytes);
  ASSERT_EQ(64u * 48u * 4u, drawn.size());
  std::string why;
  EXPECT_TRUE(blocksMatch(
      drawn, 64, 48, 1, 1, 2, [&](int32_t, int32_t, int colour) { return colours[colour]; }, why))
      << why;
  drawn = show(64, 48, 64, true, bgraPattern(64, 48));
  EXPECT_NEAR(bgraPatternAt(5, 9) & 0xFF, pixelAt(drawn, 64, 5, 9).b, 1);
  int reports = 0;
  for (const std::string& m : plugin.host.messages(instance))
    reports += m.rfind("frameSize", 0) == 0;
  EXPECT_EQ(1, reports);
}

TEST_F(Drawing, EachInstanceDrawsIntoItsOwnContext) {
  open(64, 48);  // bound and playing
  const PP_Instance other = plugin.create();
  plugin.host.changeView(other, 32, 32);  // made last: its context was the current one
  const std::vector<uint8_t> drawn = show(64, 48, 64, true, bgraPattern(64, 48));
  ASSERT_EQ(64u * 48u * 4u, drawn.size());
  const Rgba p = pixelAt(drawn, 64, 40, 30);
  EXPECT_NEAR((bgraPatternAt(40, 30) >> 16) & 0xFF, p.r, 1);
  EXPECT_NEAR((bgraPatternAt(40, 30) >> 8) & 0xFF, p.g, 1);
  plugin.host.runTurn();
  const std::vector<uint8_t> black = plugin.host.readPixels(other);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x)
      ASSERT_TRUE(isBlack(pixelAt(black, 32, x, y))) << x << "," << y;
}

TEST(BgraFormat, MesasOwnExtensionStringGivesTheBgraInternalFormat) {
  PluginHost plugin;
  const PP_Instance a = plugin.create();
  plugin.host.changeView(a, 32, 32);
  const std::vector<Upload> uploads = plugin.host.uploads(a);
  ASSERT_FALSE(uploads.empty());
  EXPECT_NE(std::string::npos, plugin.host.mesaExtensions().find("GL_EXT_texture_format_BGRA8888"));
  EXPECT_EQ(static_cast<GLenum>(GL_BGRA_EXT), uploads[0].internalFormat);  // the placeholder
  EXPECT_EQ(static_cast<GLenum>(GL_BGRA_EXT), uploads[0].format);
}

// The internal format of the first BGRA upload on the instance's contexts (0: none).
GLenum chosenFormat(PluginHost& plugin, PP_Instance instance, size_t from = 0) {
  const std::vector<Upload> uploads = plugin.host.uploads(instance);
  for (size_t i = from; i < uploads.size(); ++i)
    if (uploads[i].format == GL_BGRA_EXT && !uploads[i].sub) return uploads[i].internalFormat;
  return 0;
}

TEST(BgraFormat, TheExtensionStringChoosesTheInternalFormat) {
  const struct {
    const char* extensions;
    GLenum format;  // 0: no BGRA extension, error 7
  } cases[] = {
      {"GL_APPLE_texture_format_BGRA8888", GL_RGBA},
      {"GL_EXT_bgra", GL_RGBA},
      {"GL_OES_rgb8_rgba8 GL_EXT_texture_format_BGRA8888", GL_BGRA_EXT},
      {"GL_EXT_texture_format_BGRA8888 GL_EXT_bgra", GL_RGBA},
      {"GL_OES_rgb8_rgba8 GL_MESA_bgra", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    PluginHost plugin;  // a new module: its test has not run yet
    plugin.host.setExtensions(std::string(c.extensions));
    const PP_Instance a = plugin.create();
    plugin.host.changeView(a, 32, 32);
    EXPECT_EQ(c.format, chosenFormat(plugin, a)) << '"' << c.extensions << '"';
    const bool refused = c.format == 0;
    EXPECT_EQ(refused ? std::vector<std::string>{"error;0x07;Error in InitGL call - setupGL failed"}
                      : std::vector<std::string>{},
              plugin.host.messages(a))
        << '"' << c.extensions << '"';
  }
}

TEST(BgraFormat, AFailedTestIsMadeAgainAndASuccessfulOneNever) {
  PluginHost plugin;
  plugin.host.setExtensions(std::string("GL_OES_rgb8_rgba8"));
  const PP_Instance a = plugin.create();
  plugin.host.changeView(a, 32, 32);
  ASSERT_EQ(1u, plugin.host.messageCount(a));  // error 7
  plugin.host.setExtensions(std::string("GL_EXT_bgra"));
  size_t from = plugin.host.uploads(a).size();
  plugin.host.changeView(a, 48, 32);
  EXPECT_EQ(static_cast<GLenum>(GL_RGBA), chosenFormat(plugin, a, from));
  // Once chosen, the choice holds for the module: a new context, and another instance, take it
  // whatever the extension string says.
  plugin.host.setExtensions(std::string(""));
  from = plugin.host.uploads(a).size();
  plugin.host.changeView(a, 64, 32);
  EXPECT_EQ(static_cast<GLenum>(GL_RGBA), chosenFormat(plugin, a, from));
  const PP_Instance b = plugin.create();
  plugin.host.changeView(b, 16, 16);
  EXPECT_EQ(static_cast<GLenum>(GL_RGBA), chosenFormat(plugin, b));
  EXPECT_EQ(1u, plugin.host.messageCount(a));
  EXPECT_EQ(0u, plugin.host.messageCount(b));
}

}  // namespace
}  // namespace renderertest
