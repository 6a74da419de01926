// The five drawing back ends through a drawing layer: a four-quadrant picture (rows longer
// than its width) comes out upright at its place, black around it, scaled as ffmpeg's scale
// filter scales it (neighbor for GDI, bilinear for the others); sizes change, the stand-ins
// lose what real devices lose, and the back ends recover; odd row lengths stay inside their
// buffers.

#include "server/overlay/DrawingBackends.h"
#include "server/overlay/DrawingLayer.h"

#include "ChildProcess.h"
#include "ManualClock.h"
#include "codectest/GuardedBuffer.h"
#include "platform/GdiPlus.h"
#include "platform/SystemVersion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

namespace ro = renderer;
namespace sp = sentrava::platform;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 160, kHeight = 90, kStride = 176;

// Each quadrant its own colour, rising gently to the right and down, so that a misplaced or
// misscaled quadrant shows, and so does a filter that does not interpolate.
uint32_t quadrantPixel(int x, int y) {
  // Red top left, green top right, blue bottom left, yellow bottom right.
  static const uint32_t kColours[2][2][3] = {{{200, 40, 30}, {40, 190, 40}},
                                             {{30, 40, 200}, {220, 220, 40}}};
  const uint32_t* c = kColours[y >= kHeight / 2][x >= kWidth / 2];
  const uint32_t ramp = uint32_t((x % (kWidth / 2)) + (y % (kHeight / 2))) / 2;  // 0 .. 61
  auto up = [&](uint32_t v) { return v < 128 ? v + ramp : v; };
  return 0xFF000000u | up(c[0]) << 16 | up(c[1]) << 8 | up(c[2]);
}

// The picture in rows of `rowBytes` (the padding holds a marker that must never show).
struct QuadrantPicture {
  std::vector<uint8_t> bytes;
  uint32_t rowBytes;
  explicit QuadrantPicture(uint32_t rowBytes = kStride * 4)
      : bytes(size_t(rowBytes) * kHeight, 0xC3), rowBytes(rowBytes) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth && size_t(x + 1) * 4 <= rowBytes; ++x) {
        const uint32_t p = quadrantPixel(x, y);
        std::memcpy(bytes.data() + size_t(y) * rowBytes + size_t(x) * 4, &p, 4);
      }
  }
  std::shared_ptr<ro::LayerFrame> frame(uint8_t* at = nullptr) {
    auto f = std::make_shared<ro::LayerFrame>();
    f->pixels = at ? at : bytes.data();
    f->width = kWidth;
    f->height = kHeight;
    f->stride = int32_t(rowBytes / 4);
    f->totalLength = uint32_t(bytes.size());
    return f;
  }
};

// A window whose client area can change size, as a real one does.
struct TestWindow : sp::DrawTarget {
  int width, height;
  std::vector<uint32_t> words;
  TestWindow(int w, int h) : width(w), height(h), words(size_t(w) * h, 0x12345678u) {}
  void resize(int w, int h) {
    width = w, height = h;
    words.assign(size_t(w) * h, 0x12345678u);
  }
  bool alphaBlend(int, int, const sp::ConstPixelView&) override { return false; }
  sp::PixelView pixels() override { return {words.data(), width, height, width}; }
  uint32_t at(int x, int y) const { return words[size_t(y) * width + x]; }
  Rect client() const { return Rect(0, 0, width, height); }
};

using BackendMaker = std::function<std::unique_ptr<ro::DrawingBackend>(sp::MonotonicClock&)>;

struct BackendCase {
  const char* name;
  BackendMaker make;
  bool nearest;  // GDI samples the nearest pixel; the others filter
};

const BackendCase kBackends[] = {
    {"D2D", [](sp::MonotonicClock& c) { return std::make_unique<ro::Direct2DBackend>(c); }, false},
    {"D3D", [](sp::MonotonicClock& c) { return std::make_unique<ro::Direct3D9Backend>(c); }, false},
    {"GDI+", [](sp::MonotonicClock& c) { return std::make_unique<ro::GdiPlusBackend>(c); }, false},
    {"DDraw", [](sp::MonotonicClock& c) { return std::make_unique<ro::DirectDrawBackend>(c); },
     false},
    {"GDI", [](sp::MonotonicClock& c) { return std::make_unique<ro::GdiBackend>(c); }, true},
};

void resetHooks() {
  sp::d3d9::testHooks() = {};
  sp::d2d::testHooks() = {};
  sp::ddraw::TestHooks& dd = sp::ddraw::testHooks();
  dd.cooperativeLevel = sp::ddraw::kOk;
  dd.restoreFails = dd.refuseCreate = false;
}

struct BackendFixture : ::testing::Test {
  testclock::ManualClock clock;
  void SetUp() override { resetHooks(); }
  std::unique_ptr<ro::DrawingLayer> layer(const BackendMaker& make) {
    ro::LayerOptions options;
    options.clock = &clock;
    options.rateMeterThread = false;
    options.backends = [make](sp::MonotonicClock& c) {
      std::vector<std::unique_ptr<ro::DrawingBackend>> made;
      made.push_back(make(c));
      return made;
    };
    return std::make_unique<ro::DrawingLayer>(1, 20, 30, 340, 210, false, options);
  }
};

// ffmpeg's scale filter on the picture's visible pixels (cropped first when asked).
std::vector<uint32_t> ffmpegScaled(const ro::DrawRect& source, int w, int h, bool nearest) {
  const std::string in = ::testing::TempDir() + "/quadrants.bgra";
  const std::string out = ::testing::TempDir() + "/scaled.bgra";
  {
    std::ofstream file(in, std::ios::binary);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t p = quadrantPixel(x, y);
        file.write(reinterpret_cast<const char*>(&p), 4);
      }
  }
  const std::string filter = "crop=" + std::to_string(source.width) + ":" +
                             std::to_string(source.height) + ":" + std::to_string(source.x) + ":" +
                             std::to_string(source.y) + ",scale=" + std::to_string(w) + ":" +
                             std::to_string(h) + ":flags=" + (nearest ? "neighbor" : "bilinear");
  sp::ChildProcess ffmpeg;
  EXPECT_TRUE(ffmpeg.start({"/usr/bin/ffmpeg",
                            "-v",
                            "error",
                            "-nostdin",
                            "-y",
                            "-f",
                            "rawvideo",
                            "-pix_fmt",
                            "bgra",
                            "-s",
                            std::to_string(kWidth) + "x" + std::to_string(kHeight),
                            "-i",
                            in,
                            "-vf",
                            filter,
                            "-f",
                            "rawvideo",
                            "-pix_fmt",
                            "bgra",
                            out}));
  EXPECT_EQ(0, ffmpeg.wait(60000));
  std::ifstream file(out, std::ios::binary);
  std::vector<uint32_t> scaled(size_t(w) * h);
  file.read(reinterpret_cast<char*>(scaled.data()), std::streamsize(scaled.size() * 4));
  EXPECT_EQ(std::streamsize(scaled.size() * 4), file.gcount());
  return scaled;
}

int channelDifference(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift = 0; shift < 24; shift += 8)
    most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return most;
}

// The drawn destination against ffmpeg's: every pixel within 6 levels, except along the
// quadrant borders (where filters may place the blend a pixel apart); and nowhere more than a
// few such pixels.
::testing::AssertionResult matchesReference(const TestWindow& window, const Rect& place,
                                            const ro::DrawRect& source, bool nearest) {
  const int w = place.right - place.left, h = place.bottom - place.top;
  const std::vector<uint32_t> reference = ffmpegScaled(source, w, h, nearest);
  // The quadrant borders in the destination.
  const double borderX = (kWidth / 2.0 - source.x) * w / source.width;
  const double borderY = (kHeight / 2.0 - source.y) * h / source.height;
  const double band = nearest ? 1.5 : 2.5 * std::max(1.0, double(w) / source.width);
  int borderMisses = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t got = window.at(place.left + x, place.top + y);
      const uint32_t want = reference[size_t(y) * w + x];
      const int difference = channelDifference(got, want);
      if (difference <= 6) continue;
      const bool nearBorder =
          std::abs(x + 0.5 - borderX) <= band || std::abs(y + 0.5 - borderY) <= band;
      if (!nearBorder)
        return ::testing::AssertionFailure()
               << "at " << x << "," << y << std::hex << " drawn " << got << ", ffmpeg " << want;
      ++borderMisses;
    }
  if (borderMisses > (w + h) * 4)
    return ::testing::AssertionFailure() << borderMisses << " pixels along the borders differ";
  return ::testing::AssertionSuccess();
}

// Everything of the window outside `place` is opaque black.
::testing::AssertionResult blackAround(const TestWindow& window, const Rect& place) {
  for (int y = 0; y < window.height; ++y)
    for (int x = 0; x < window.width; ++x) {
      const bool in = x >= place.left && x < place.right && y >= place.top && y < place.bottom;
      if (!in && window.at(x, y) != 0xFF000000u)
        return ::testing::AssertionFailure()
               << "at " << x << "," << y << std::hex << ": " << window.at(x, y);
    }
  return ::testing::AssertionSuccess();
}

TEST_F(BackendFixture, EachDrawsThePictureUprightInPlaceAndScaledAsFfmpegDoes) {
  QuadrantPicture picture;
  for (const BackendCase& c : kBackends) {
    for (int tag : {0, 1}) {
      TestWindow window(400, 300);
      auto l = layer(c.make);
      l->setTag(tag);
      const Rect target = ro::layerRect(*l, window.client());
      ASSERT_EQ(Rect(20, 30, 360, 240), target);
      l->submitFrame(picture.frame());
      ASSERT_FALSE(l->paint(window.client(), target, 40, &window, false)) << c.name;
      EXPECT_EQ(c.name, l->backendName());
      const ro::Placement p = ro::placePicture(tag, 340, 210, kWidth, kHeight, kStride);
      const Rect place = ro::placedIn(target, p.dest);
      EXPECT_TRUE(blackAround(window, place)) << c.name << " tag " << tag;
      EXPECT_TRUE(matchesReference(window, place, p.source, c.nearest)) << c.name << " tag " << tag;
      // Upright: each corner of the place shows the colour of that corner of the picture.
      const int right = place.right - 3, bottom = place.bottom - 3;
      const int sourceRight = p.source.x + p.source.width - 2, sourceBottom = kHeight - 2;
      EXPECT_LT(channelDifference(window.at(place.left + 2, place.top + 2),
                                  quadrantPixel(p.source.x + 1, 1)),
                24)
          << c.name;
      EXPECT_LT(channelDifference(window.at(right, place.top + 2), quadrantPixel(sourceRight, 1)),
                24)
          << c.name;
      EXPECT_LT(channelDifference(window.at(place.left + 2, bottom),
                                  quadrantPixel(p.source.x + 1, sourceBottom)),
                24)
          << c.name;
      EXPECT_LT(
          channelDifference(window.at(right, bottom), quadrantPixel(sourceRight, sourceBottom)), 24)
          << c.name;
    }
  }
}

TEST_F(BackendFixture, SizesChangeAndLossesRecover) {
  QuadrantPicture picture;
  for (const BackendCase& c : kBackends) {
    TestWindow window(400, 300);
    auto l = layer(c.make);
    auto paint = [&] {
      l->submitFrame(picture.frame());
      return !l->paint(window.client(), ro::layerRect(*l, window.client()), 40, &window, false);
    };
    ASSERT_TRUE(paint()) << c.name;
    window.resize(500, 380);  // the window grows, the layer stays where it is
    ASSERT_TRUE(paint()) << c.name;
    const Rect target = ro::layerRect(*l, window.client());
    const ro::Placement p = ro::placePicture(0, 340, 210, kWidth, kHeight, kStride);
    EXPECT_TRUE(matchesReference(window, ro::placedIn(target, p.dest), p.source, c.nearest))
        << c.name;
  }
  // What each stand-in loses, and how its back end comes back.
  {
    TestWindow window(400, 300);
    auto l = layer(kBackends[1].make);  // D3D
    auto paint = [&] {
      l->submitFrame(picture.frame());
      return !l->paint(window.client(), ro::layerRect(*l, window.client()), 40, &window, false);
    };
    ASSERT_TRUE(paint());
    sp::d3d9::testHooks().state = sp::d3d9::kDeviceLost;
    EXPECT_FALSE(paint());
    EXPECT_FALSE(paint());  // still lost: it cannot draw
    sp::d3d9::testHooks().state = sp::d3d9::kDeviceNotReset;
    const int resets = sp::d3d9::testHooks().resets;
    EXPECT_TRUE(paint());  // usable again at once, banned or not: reset and drawn
    EXPECT_EQ(resets + 1, sp::d3d9::testHooks().resets);
    sp::d3d9::testHooks().state = static_cast<sp::gfx::Result>(0x88760827u);  // unexpected
    EXPECT_FALSE(l->backend(0).isUsable(false));
    EXPECT_EQ(600.0, l->backend(0).banSeconds());
  }
  {
    TestWindow window(400, 300);
    auto l = layer(kBackends[0].make);  // D2D
    auto paint = [&] {
      l->submitFrame(picture.frame());
      return !l->paint(window.client(), ro::layerRect(*l, window.client()), 40, &window, false);
    };
    ASSERT_TRUE(paint());
    sp::d2d::testHooks().recreateTarget = true;
    EXPECT_FALSE(paint());
    EXPECT_TRUE(paint());
  }
  {
    TestWindow window(400, 300);
    auto l = layer(kBackends[3].make);  // DirectDraw
    auto paint = [&] {
      l->submitFrame(picture.frame());
      return !l->paint(window.client(), ro::layerRect(*l, window.client()), 40, &window, false);
    };
    ASSERT_TRUE(paint());
    sp::ddraw::loseSurfaces();
    EXPECT_TRUE(paint());  // restored within the draw
    sp::ddraw::testHooks().cooperativeLevel = sp::ddraw::kWrongMode;
    EXPECT_FALSE(l->backend(0).isUsable(false));
    sp::ddraw::testHooks().cooperativeLevel = sp::ddraw::kOk;
    sp::ddraw::testHooks().restoreFails = true;
    EXPECT_FALSE(l->backend(0).isUsable(false));  // the restore failed: banned for 10 minutes
    EXPECT_EQ(600.0, l->backend(0).banSeconds());
    sp::ddraw::testHooks().restoreFails = false;
    clock.advance(601s);
    EXPECT_TRUE(l->backend(0).isUsable(false));
    EXPECT_TRUE(paint());
  }
}

TEST_F(BackendFixture, GdiPlusRefusesAWindowWiderThan1920) {
  QuadrantPicture picture;
  TestWindow window(1921, 40);
  ro::GdiPlusBackend gdiPlus(clock);
  EXPECT_EQ(1, gdiPlus.draw(&window, window.client(), Rect(0, 0, 100, 40), {0, 0, kWidth, kHeight},
                            {0, 0, 100, 40}, *picture.frame()));
  for (uint32_t word : window.words) ASSERT_EQ(0x12345678u, word);  // not touched
  window.resize(1920, 40);
  EXPECT_EQ(0, gdiPlus.draw(&window, window.client(), Rect(0, 0, 100, 40), {0, 0, kWidth, kHeight},
                            {0, 0, 100, 40}, *picture.frame()));
}

TEST_F(BackendFixture, OddRowLengthsAreCopiedInsideBothBuffers) {
  // Rows of 4 x width + 3 bytes (the pixels of odd rows not on a word) and of 4 x width - 2
  // (shorter than the width): each picture in a buffer of exactly its size.
  const QuadrantPicture regular(kWidth * 4);
  for (uint32_t rowBytes : {uint32_t(kWidth * 4 + 3), uint32_t(kWidth * 4 - 2)}) {
    QuadrantPicture odd(rowBytes);
    kernelcheck::GuardedBuffer exact(odd.bytes.size());
    std::memcpy(exact.data(), odd.bytes.data(), odd.bytes.size());
    for (const BackendCase& c : kBackends) {
      // One layer at a time (DirectDraw's screen belongs to the window it was made for).
      TestWindow drawn(400, 300), expected(400, 300);
      const Rect target(20, 30, 360, 240);
      {
        auto l = layer(c.make);
        auto frame = odd.frame(exact.data());
        frame->stride = kWidth;
        l->submitFrame(frame);
        l->paint(drawn.client(), target, 40, &drawn, false);
      }
      {
        auto reference = layer(c.make);
        QuadrantPicture copy = regular;
        reference->submitFrame(copy.frame());
        reference->paint(expected.client(), target, 40, &expected, false);
      }
      EXPECT_TRUE(exact.guardsIntact()) << c.name;
      if (rowBytes > uint32_t(kWidth * 4))
        EXPECT_EQ(expected.words, drawn.words) << c.name << " " << rowBytes;
    }
  }
}

TEST_F(BackendFixture, Direct3DResetsForANewTargetSizeAndClearsOnlyWhenThePictureMoves) {
  QuadrantPicture picture;
  TestWindow window(400, 300);
  ro::Direct3D9Backend d3d(clock);
  auto draw = [&](const Rect& target, const ro::DrawRect& dest) {
    return d3d.draw(&window, window.client(), target, {0, 0, kWidth, kHeight}, dest,
                    *picture.frame());
  };
  ASSERT_EQ(0, draw(Rect(0, 0, 200, 100), {10, 10, 100, 50}));
  sp::d3d9::TestHooks& hooks = sp::d3d9::testHooks();
  EXPECT_EQ(0, hooks.resets);
  EXPECT_EQ(1, hooks.colorFills);  // the first picture is not inside the empty last place
  ASSERT_EQ(0, draw(Rect(0, 0, 200, 100), {10, 10, 100, 50}));  // the same place
  ASSERT_EQ(0, draw(Rect(0, 0, 200, 100), {5, 5, 150, 80}));    // grows over it
  EXPECT_EQ(1, hooks.colorFills);
  ASSERT_EQ(0, draw(Rect(0, 0, 200, 100), {20, 5, 150, 80}));  // moves
  EXPECT_EQ(2, hooks.colorFills);
  EXPECT_EQ(0, hooks.resets);
  ASSERT_EQ(0, draw(Rect(0, 0, 220, 100), {20, 5, 150, 80}));  // a new target size
  EXPECT_EQ(1, hooks.resets);
  EXPECT_EQ(1, hooks.devicesCreated);
  QuadrantPicture other(kWidth * 4);
  auto small = other.frame();
  small->width = 80;
  EXPECT_EQ(0, d3d.draw(&window, window.client(), Rect(0, 0, 220, 100), {0, 0, 80, kHeight},
                        {20, 5, 150, 80}, *small));
  EXPECT_EQ(1, hooks.resets);  // only the offscreen surface is made again
  EXPECT_EQ(int(sp::d3d9::kCreateHardwareVertexProcessing | sp::d3d9::kCreateMultithreaded |
                sp::d3d9::kCreateFpuPreserve),
            hooks.lastBehaviour);
  // In fullscreen a system before version 6.0 does not use it.
  sp::overrideSystemVersion(sp::SystemVersion{5, 1, 3});
  EXPECT_FALSE(d3d.isUsable(true));
  EXPECT_TRUE(d3d.isUsable(false));
  sp::overrideSystemVersion(std::nullopt);
  EXPECT_TRUE(d3d.isUsable(true));
}

// The controller makes its canvas again at every size change and drops the old one: every back
// end draws into the window it is handed, never into one it drew into before (the Direct2D
// target kept its first window, freed by then).
TEST_F(BackendFixture, EveryBackendDrawsIntoANewWindowAfterTheOldOneWent) {
  QuadrantPicture picture;
  for (const BackendCase& c : kBackends) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ro::DrawingBackend> backend = c.make(clock);
    auto first = std::make_unique<TestWindow>(400, 300);
    ASSERT_EQ(0, backend->draw(first.get(), first->client(), first->client(),
                               {0, 0, kWidth, kHeight}, {0, 0, 400, 300}, *picture.frame()));
    first.reset();
    TestWindow second(320, 200);
    ASSERT_EQ(0, backend->draw(&second, second.client(), second.client(), {0, 0, kWidth, kHeight},
                               {0, 0, 320, 200}, *picture.frame()));
    EXPECT_EQ(quadrantPixel(20, 10) & 0xFFFFFFu, second.at(40, 22) & 0xFFFFFFu);
    EXPECT_EQ(quadrantPixel(kWidth - 20, kHeight - 10) & 0xFFFFFFu,
              second.at(320 - 40, 200 - 22) & 0xFFFFFFu);
  }
}

TEST_F(BackendFixture, Direct2DScalesItsDestinationByTheDesktopDpi) {
  sp::d2d::testHooks().desktopDpiX = sp::d2d::testHooks().desktopDpiY = 144;
  QuadrantPicture picture;
  TestWindow scaled(400, 300), plain(400, 300);
  ro::Direct2DBackend at144(clock);
  ASSERT_EQ(0, at144.draw(&scaled, scaled.client(), Rect(30, 60, 330, 210), {0, 0, kWidth, kHeight},
                          {0, 0, 300, 150}, *picture.frame()));
  const sp::d2d::RectF dip = sp::d2d::testHooks().lastDestination;
  EXPECT_FLOAT_EQ(30 * 96.0f / 144, dip.left);
  EXPECT_FLOAT_EQ(60 * 96.0f / 144, dip.top);
  EXPECT_FLOAT_EQ(330 * 96.0f / 144, dip.right);
  EXPECT_FLOAT_EQ(210 * 96.0f / 144, dip.bottom);
  sp::d2d::testHooks().desktopDpiX = sp::d2d::testHooks().desktopDpiY = 96;
  ro::Direct2DBackend at96(clock);
  ASSERT_EQ(0, at96.draw(&plain, plain.client(), Rect(30, 60, 330, 210), {0, 0, kWidth, kHeight},
                         {0, 0, 300, 150}, *picture.frame()));
  EXPECT_EQ(plain.words, scaled.words);  // the render target takes the dpi back: same pixels
}

TEST_F(BackendFixture, DirectDrawLayersShareOneObjectUntilTheLastGoes) {
  sp::ddraw::TestHooks& hooks = sp::ddraw::testHooks();
  ASSERT_EQ(0, hooks.loadedModules);
  const int primaries = hooks.primariesCreated;
  QuadrantPicture picture;
  TestWindow window(400, 300);
  auto first = layer(kBackends[3].make), second = layer(kBackends[3].make);
  EXPECT_EQ(1, hooks.loadedModules);
  for (auto* l : {first.get(), second.get()}) {
    l->submitFrame(picture.frame());
    ASSERT_FALSE(l->paint(window.client(), ro::layerRect(*l, window.client()), 40, &window, false));
  }
  EXPECT_EQ(1, hooks.liveObjects);
  EXPECT_EQ(primaries + 1, hooks.primariesCreated);
  first.reset();
  EXPECT_EQ(1, hooks.liveObjects);
  EXPECT_EQ(1, hooks.loadedModules);
  second.reset();
  EXPECT_EQ(0, hooks.liveObjects);
  EXPECT_EQ(0, hooks.liveSurfaces);
  EXPECT_EQ(0, hooks.loadedModules);  // freed, loaded again by the next back end
  auto third = layer(kBackends[3].make);
  EXPECT_EQ(1, hooks.loadedModules);
}

TEST_F(BackendFixture, DirectDrawBlacksTheTargetWhenThePictureMovesOrShrinks) {
  QuadrantPicture picture;
  TestWindow window(400, 300);
  ro::DirectDrawBackend ddraw(clock);
  const Rect target(20, 30, 360, 240);
  ASSERT_EQ(0, ddraw.draw(&window, window.client(), target, {0, 0, kWidth, kHeight},
                          {0, 0, 340, 210}, *picture.frame()));
  ASSERT_EQ(0, ddraw.draw(&window, window.client(), target, {0, 0, kWidth, kHeight},
                          {100, 50, 100, 60}, *picture.frame()));
  // Outside the new place the target is black: nothing of the larger picture is left.
  for (int y = target.top; y < target.bottom; ++y)
    for (int x = target.left; x < target.right; ++x)
      if (x < 120 || x >= 220 || y < 80 || y >= 140)
        ASSERT_EQ(0xFF000000u, window.at(x, y)) << x << "," << y;
}

TEST(GdiPlusLibrary, StartsOnceAndStopsWithTheLastBackEnd) {
  testclock::ManualClock clock;
  const int startups = sp::gdiplus::testHooks().startups;
  const int shutdowns = sp::gdiplus::testHooks().shutdowns;
  {
    ro::GdiPlusBackend first(clock);
    {
      ro::GdiPlusBackend second(clock);
      EXPECT_EQ(startups + 1, sp::gdiplus::testHooks().startups);
    }
    EXPECT_EQ(shutdowns, sp::gdiplus::testHooks().shutdowns);
    EXPECT_TRUE(sp::gdiplus::running());
  }
  EXPECT_EQ(shutdowns + 1, sp::gdiplus::testHooks().shutdowns);
  EXPECT_FALSE(sp::gdiplus::running());
}

}  // namespace
