#include "InstructionChoices.h"

#include <emmintrin.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AlternatingRuns.h"
#include "BenchPicture.h"
#include "MemoryState.h"
#include "rows/PixelRowEngine.h"
#include "rows/RgbPackers.h"
#include "rows/Y210Row.h"
#include "rows/YuvPackers.h"

namespace convert_bench {
namespace {

using namespace colconv_rows;
using Row = void (*)(const ColconvRowArgs*);

constexpr int kWidth = 1920, kHeight = 1080;

struct Variant {
  const char* name;
  Row row;
};

struct Subject {
  const char* name;
  int bytesPerPixel;
  std::vector<Variant> variants;
  int sampleBytes = 1;    // of the source
  int countPerPixel = 1;  // the rows' count per pixel
};

// The MMX-ext level's earlier store on 16-byte aligned rows: MOVNTDQ.
struct IoMmxExtStream16 : IoMmx {
  static void store(void* p, __m128i v) { _mm_stream_si128(static_cast<__m128i*>(p), v); }
};

// Each differs from the rows' walk (kRowWalk) in one choice.
constexpr Walk kBackward{kRowWalk.stepsPerIteration, true, 0};
constexpr Walk kTwoSteps{2, false, 0};
constexpr Walk kPrefetch{kRowWalk.stepsPerIteration, false, 256};

// The SSE2 level's choices, then the MMX-ext level's stores: 16-byte non-temporal where a row
// is 16-byte aligned, 8-byte where it is only 8-byte aligned (the level's earlier rule).
template <class Format>
Subject subject(const char* name) {
  return {name,
          Format::kBytesPerPixel,
          {{"sse2 as the rows", packPixelRow<IoSse2, Format>},
           {"sse2 non-temporal", packPixelRow<IoSse2Stream, Format>},
           {"sse2 backward", packPixelRow<IoSse2, Format, kBackward>},
           {"sse2 32 px/iteration", packPixelRow<IoSse2, Format, kTwoSteps>},
           {"sse2 prefetch 256 px ahead", packPixelRow<IoSse2, Format, kPrefetch>},
           {"mmxext as the rows (as mmx)", packPixelRow<IoMmx, Format>},
           {"mmxext non-temporal 16-byte", packPixelRow<IoMmxExtStream16, Format>},
           {"mmxext non-temporal 8-byte", packPixelRow<IoMmxExt, Format>}}};
}

// Y210 from 16-bit samples: the stores only, as its walk is its own.
Subject y210Subject() {
  return {"Y210",
          4,
          {{"sse2 as the rows", y210Row<IoSse2>},
           {"sse2 non-temporal", y210Row<IoSse2Stream>},
           {"mmxext as the rows (as mmx)", y210Row<IoMmx>},
           {"mmxext non-temporal 8-byte", y210Row<IoMmxExt>}},
          2,
          2};
}

void convert(const Subject& s, Row row, const SourcePicture& p, const Destination& d) {
  for (int r = 0; r < p.height; ++r) {
    const ColconvRowArgs args{p.lumaRow(r), p.uRow(r), p.vRow(r), d.row(r),
                              s.countPerPixel * p.width};
    row(&args);
  }
  _mm_sfence();
}

enum class Scene { kConvertReadWarm, kConvertReadCold, kConvertWarm };
constexpr const char* kSceneNames[] = {
    "convert, then read the destination once; destination in the caches beforehand",
    "convert, then read the destination once; destination flushed from the caches beforehand",
    "convert only; destination in the caches beforehand"};

void runScene(const Subject& s, Scene scene, const SourcePicture& picture, int rounds) {
  std::vector<Destination> destinations;
  for (size_t i = 0; i < s.variants.size(); ++i)
    destinations.emplace_back(ptrdiff_t(kWidth) * s.bytesPerPixel, kHeight);
  // First: every variant writes the bytes of the first.
  for (size_t i = 0; i < s.variants.size(); ++i)
    convert(s, s.variants[i].row, picture, destinations[i]);
  for (size_t i = 1; i < s.variants.size(); ++i)
    if (std::memcmp(destinations[0].bytes.data(), destinations[i].bytes.data(),
                    destinations[0].bytes.size()) != 0)
      std::printf("  MISMATCH: %s writes other bytes\n", s.variants[i].name);
  // The timed runs share one destination, so no variant gains or loses by where its buffer lies.
  const Destination& d = destinations[0];
  std::vector<TimedSide> timed;
  for (size_t i = 0; i < s.variants.size(); ++i) {
    const Row row = s.variants[i].row;
    timed.push_back({[&d, &picture, scene] {
                       settle(picture);
                       if (scene == Scene::kConvertReadCold)
                         flush(d.bytes);
                       else
                         settle(d.bytes);
                     },
                     [&s, &d, &picture, row, scene] {
                       convert(s, row, picture, d);
                       if (scene != Scene::kConvertWarm) readOnce(d);
                     }});
  }
  const auto seconds = runAlternating(timed, rounds);
  std::printf("  %s\n", kSceneNames[int(scene)]);
  const double first = median(seconds[0]);
  for (size_t i = 0; i < s.variants.size(); ++i) {
    const double m = median(seconds[i]);
    std::printf("    %-32s %7.3f ms  %5.2f\n", s.variants[i].name, m * 1e3, m / first);
  }
}

}  // namespace

int runInstructionChoices(int rounds) {
  const SourcePicture picture = makePicture8(kWidth, kHeight, Chroma::k422, 64, 1);
  const SourcePicture wide = makePicture16(kWidth, kHeight, Chroma::k422, 64, 1);
  const Subject subjects[] = {subject<Bgr4>("BGR4"), subject<Bgr3>("BGR3"), subject<R565>("R565"),
                              subject<Yuy2>("YUY2"), y210Subject()};
  std::printf(
      "Instruction choices of the pixel rows that keep the bytes: %dx%d 4:2:2, %d alternating "
      "rounds, one thread, medians, time relative to the first line.\nThe rows: ordinary "
      "stores, forward, %d px/iteration, no prefetch; each other line changes one choice.\n",
      kWidth, kHeight, rounds, 16 * kRowWalk.stepsPerIteration);
  for (const Subject& s : subjects) {
    std::printf("\n%s\n", s.name);
    for (Scene scene : {Scene::kConvertReadWarm, Scene::kConvertReadCold, Scene::kConvertWarm})
      runScene(s, scene, s.sampleBytes == 2 ? wide : picture, rounds);
  }
  return 0;
}

}  // namespace convert_bench
