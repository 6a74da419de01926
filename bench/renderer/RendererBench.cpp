// The renderer's work per 1080p picture, BGRA and 4:2:0, against a memcpy of the same bytes:
//   slot copy    the link's copy of a picture call's pixels into its slot;
//   upload+draw  one render pass of a plug-in instance (the upload into the picture texture,
//                the two draws, the swap's finish) on Mesa's software GL through the host.
// Each case first checks what it produced (the slot's bytes; the drawn pixels read back) and
// prints no ratio when they are wrong. Rounds alternate the two sides; the medians per picture
// and the ratio (ours / memcpy) are printed.
//   bench_renderer [pictures per round] [rounds]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Median.h"
#include "OpenGLRenderer.h"
#include "RendererInstance.h"
#include "RendererModule.h"
#include "RendererPlugin.h"
#include "platform/pepper/PepperHost.h"
#include "platform/pepper/cpp/Module.h"
#include "renderer/RendererChannel.h"

extern "C" {
int32_t PPP_InitializeModule(PP_Module module, PPB_GetInterface get_browser_interface);
const void* PPP_GetInterface(const char* interface_name);
void PPP_ShutdownModule();
}

namespace {

using Clock = std::chrono::steady_clock;
using sentrava::bench::median;

constexpr int32_t kWidth = 1920, kHeight = 1080;

struct Picture {
  bool rgb;
  std::vector<uint8_t> payload;  // the head-room, then the pixels
  size_t pixels() const { return payload.size() - rendererchannel::kPictureHeadRoom; }
  const uint8_t* data() const { return payload.data() + rendererchannel::kPictureHeadRoom; }
};

// BGRA: pixel (x, y) = (x + y, x * 3, y * 5, 255); 4:2:0: 8 x 4 flat blocks of Y, U, V.
uint8_t blockY(int c, int r) { return static_cast<uint8_t>(40 + 20 * c + 10 * r); }
uint8_t blockU(int c, int r) { return static_cast<uint8_t>(60 + 15 * c + 5 * r); }
uint8_t blockV(int c, int r) { return static_cast<uint8_t>(200 - 12 * c - 7 * r); }

Picture makePicture(bool rgb) {
  Picture p{rgb, std::vector<uint8_t>(rendererchannel::kPictureHeadRoom, 0)};
  const size_t w = kWidth, h = kHeight;
  if (rgb) {
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        p.payload.push_back(static_cast<uint8_t>(x + y));
        p.payload.push_back(static_cast<uint8_t>(x * 3));
        p.payload.push_back(static_cast<uint8_t>(y * 5));
        p.payload.push_back(255);
      }
    return p;
  }
  auto block = [](size_t x, size_t y) {
    return std::pair<int, int>(static_cast<int>(x * 8 / kWidth), static_cast<int>(y * 4 / kHeight));
  };
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      auto [c, r] = block(x, y);
      p.payload.push_back(blockY(c, r));
    }
  for (int plane = 0; plane < 2; ++plane)
    for (size_t y = 0; y < h / 2; ++y)
      for (size_t x = 0; x < w / 2; ++x) {
        auto [c, r] = block(2 * x, 2 * y);
        p.payload.push_back(plane == 0 ? blockU(c, r) : blockV(c, r));
      }
  return p;
}

// What a 4:2:0 block should draw as (BT.601 video range, the renderer's matrix).
void expectedRgb(int c, int r, int out[3]) {
  const double y = blockY(c, r) / 255.0 - 0.0625, u = blockU(c, r) / 255.0 - 0.5,
               v = blockV(c, r) / 255.0 - 0.5;
  const double rgb[3] = {1.1643828 * y + 1.5960274 * v,
                         1.1643828 * y - 0.39176172 * u - 0.81296873 * v,
                         1.1643828 * y + 2.0172343 * u};
  for (int i = 0; i < 3; ++i)
    out[i] = static_cast<int>(std::lround(std::clamp(rgb[i], 0.0, 1.0) * 255.0));
}

// Whether the view (RGBA rows from the top) shows the picture at 1:1.
bool drawnCorrectly(const Picture& p, const std::vector<uint8_t>& view) {
  if (view.size() != static_cast<size_t>(kWidth) * kHeight * 4) return false;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const uint8_t* got = &view[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4];
      int want[3];
      if (p.rgb) {
        const uint8_t* bgra =
            p.data() + (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4;
        want[0] = bgra[2], want[1] = bgra[1], want[2] = bgra[0];
      } else {
        // Away from the blocks' edges, where chroma filtering differs.
        const int xi = x * 8 % kWidth, yi = y * 4 % kHeight;  // within the block, scaled
        if (xi < 64 || xi > kWidth - 64 || yi < 32 || yi > kHeight - 32) continue;
        expectedRgb(x * 8 / kWidth, y * 4 / kHeight, want);
      }
      const int tolerance = p.rgb ? 1 : 2;
      for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > tolerance) {
          std::printf("  drawn pixel %d,%d channel %d is %d, expected %d\n", x, y, i, got[i],
                      want[i]);
          return false;
        }
    }
  return true;
}

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The median seconds per picture of `ours` (one picture's work, timed by itself) and of a
// memcpy of the same `bytes` from the same place into a buffer allocated as the slot's is, in
// alternating rounds of `pictures` each.
void compare(const char* name, const uint8_t* from, size_t bytes, int pictures, int rounds,
             const std::function<double()>& ours, bool checked) {
  std::unique_ptr<uint8_t[]> to(new uint8_t[bytes]());
  auto copy = [&] {
    const auto start = Clock::now();
    std::memcpy(to.get(), from, bytes);
    return seconds(start);
  };
  auto round = [&](const std::function<double()>& one) {
    double total = 0;
    for (int i = 0; i < pictures; ++i) total += one();
    return total / pictures;
  };
  round(ours);
  round(copy);
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      a.push_back(round(ours));
      b.push_back(round(copy));
    } else {
      b.push_back(round(copy));
      a.push_back(round(ours));
    }
  }
  const double ms = 1000.0 * median(a), reference = 1000.0 * median(b);
  if (checked)
    std::printf("%-24s %9.3f ms   memcpy %7.3f ms   ratio %.2f\n", name, ms, reference,
                ms / reference);
  else
    std::printf("%-24s %9.3f ms   memcpy %7.3f ms   (output wrong: no ratio)\n", name, ms,
                reference);
}

}  // namespace

int main(int argc, char** argv) {
  const int pictures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  const std::string brand = "Sentrava Bench";

  sentrava::pepper::PepperHost host;
  if (!host.attach(&PPP_InitializeModule, &PPP_GetInterface, &PPP_ShutdownModule)) {
    std::fprintf(stderr, "the module did not start: %s\n", host.error().c_str());
    return 1;
  }
  const PP_Instance instance = host.createInstance({{"apprefid", brand}});
  host.changeView(instance, kWidth, kHeight);
  host.sendMessage(instance, "play");
  auto* object =
      dynamic_cast<renderer::RendererInstance*>(pp::Module::Get()->InstanceForPPInstance(instance));
  if (!object || host.contextsAlive() != 1) {
    std::fprintf(stderr, "no instance with a context\n");
    return 1;
  }
  renderer::RendererPlugin& link = object->renderer()->link();
  std::printf("renderer: %s, %dx%d, %d pictures a round, %d rounds\n", host.renderer().c_str(),
              kWidth, kHeight, pictures, rounds);

  for (bool rgb : {true, false}) {
    const Picture picture = makePicture(rgb);
    renderer::FrameInfo info{kWidth, kHeight, kWidth, rgb};
    const ipc::Bytes payload(picture.payload.data(), picture.payload.size());

    // The slot's copy.
    renderer::PictureSlot slot(renderer::RendererPlugin::kDefaultMaximumPictureSide);
    slot.take(payload, info);
    const bool copied =
        slot.pixels() && std::memcmp(slot.pixels(), picture.data(), picture.pixels()) == 0;
    compare(
        rgb ? "slot copy, BGRA" : "slot copy, 4:2:0", picture.data(), picture.pixels(),
        pictures * 5, rounds,
        [&] {
          const auto start = Clock::now();
          slot.take(payload, info);
          return seconds(start);
        },
        copied);

    // One render pass for each new picture: the picture arrives (untimed), then the pass
    // uploads it, draws and finishes the swap.
    auto pass = [&] {
      link.onFrameReceived(payload, info);
      const auto start = Clock::now();
      host.runTurn();
      return seconds(start);
    };
    pass();
    pass();
    const bool drawn = drawnCorrectly(picture, host.readPixels(instance));
    compare(rgb ? "upload+draw, BGRA" : "upload+draw, 4:2:0", picture.data(), picture.pixels(),
            pictures, rounds, pass, drawn);
  }
  host.destroyInstance(instance);
  return 0;
}
