#include "EntryPictures.h"

#include <emmintrin.h>
#include <libyuv.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "AlternatingRuns.h"
#include "LibyuvFlags.h"
#include "MemoryState.h"
#include "convert/ColourConverter.h"

namespace convert_bench {

// A converter of `workers` bands held to one SIMD level: the processor mask is read when a
// converter is made.
std::shared_ptr<ColourConverter> levelContext(int level, int workers) {
  static constexpr uint32_t kMasks[kSides] = {
      0x0001, kColconvCpuMmx, kColconvCpuMmx | kColconvCpuMmxExt, 0xFFFFFFFF, 0xFFFFFFFF};
  colconv_set_cpu_feature_mask(kMasks[level]);
  std::shared_ptr<ColourConverter> c(colconv_create(workers), colconv_destroy);
  colconv_set_cpu_feature_mask(0xFFFFFFFF);
  return c;
}

uint32_t sideCallMask(int side) { return side == 3 ? ~uint32_t(kColconvCpuAvx2) : 0xFFFFFFFFu; }

namespace {

using Context = std::shared_ptr<ColourConverter>;

VideoPictureDesc sourceDesc(const SourcePicture& p) {
  VideoPictureDesc d;
  d.width = uint32_t(p.width);
  d.height = p.height;
  d.fourcc = p.chroma == Chroma::k420 ? colconv_fourcc('I', '4', '2', '0')
                                      : colconv_fourcc('I', '4', '2', '2');
  d.plane[0] = p.y.data(), d.plane[1] = p.u.data(), d.plane[2] = p.v.data();
  d.stride[0] = int32_t(p.lumaStride), d.stride[1] = d.stride[2] = int32_t(p.chromaStride);
  return d;
}

}  // namespace

// Our whole-picture conversion through the entry with `context`, with `flags` (mode 0 unless
// they say otherwise). `callMask`: the processor mask while the call runs (the SSE2 level's rows
// choose their form on every call; all ones leaves them their AVX2 form where it runs).
Convert entry(std::shared_ptr<ColourConverter> context, const char* fourcc, uint32_t flags,
              uint32_t callMask) {
  const uint32_t code = colconv_fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
  return [context, code, flags, callMask](const SourcePicture& p, const Destination& d) {
    const VideoPictureDesc src = sourceDesc(p);
    VideoPictureDesc dst;
    dst.width = uint32_t(p.width);
    dst.height = d.rows;
    dst.fourcc = code;
    dst.plane[0] = d.row(0);
    dst.stride[0] = int32_t(d.stride);
    if (callMask != 0xFFFFFFFFu) colconv_set_cpu_feature_mask(callMask);
    const int result = colconv_convert(context.get(), &dst, &src, flags);
    if (callMask != 0xFFFFFFFFu) colconv_set_cpu_feature_mask(0xFFFFFFFFu);
    if (result != 1) std::abort();
  };
}

std::array<Convert, kSides> entryLevels(const char* fourcc) {
  std::array<Convert, kSides> levels;
  for (int level = 0; level < kSides; ++level)
    levels[size_t(level)] = entry(levelContext(level, 1), fourcc, 0, sideCallMask(level));
  return levels;
}

namespace {

using LibyuvI420 = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*,
                           int, int, int);
Convert libyuvI420(LibyuvI420 f) {
  return [f](const SourcePicture& p, const Destination& d) {
    f(p.y.data(), int(p.lumaStride), p.u.data(), int(p.chromaStride), p.v.data(),
      int(p.chromaStride), d.bytes.data(), int(d.stride), p.width, p.height);
  };
}

void bytes4(const uint8_t* p, int* v) {
  for (int k = 0; k < 4; ++k) v[k] = p[k];
}
ptrdiff_t bytes4PerPixel(int width) { return ptrdiff_t(width) * 4; }
ptrdiff_t bytes2PerPixel(int width) { return ptrdiff_t(width) * 2; }

constexpr SourceKind k420{Chroma::k420, 1};
constexpr SourceKind k422{Chroma::k422, 1};
constexpr Fields kBgrx{4, {"B", "G", "R", "A"}, bytes4};
constexpr Fields kYuy2{4, {"Y0", "U", "Y1", "V"}, bytes4};

}  // namespace

std::vector<Pairing> entryPairings() {
  return {
      {"entry-BGR4",
       "B G R 255, whole pictures through the entry",
       k420,
       bytes4PerPixel,
       4,
       1,
       kBgrx,
       entryLevels("BGR4"),
       nullptr,
       {"I420ToARGB", libyuvI420(libyuv::I420ToARGB), Agreement::kCoefficientsDiffer,
        "libyuv rounds BT.601 to 6-bit coefficients, ours are exact to 14 bits"}},
      {"entry-YUY2",
       "Y0 U Y1 V, whole pictures through the entry",
       k420,
       bytes2PerPixel,
       4,
       2,
       kYuy2,
       entryLevels("YUY2"),
       nullptr,
       {"I420ToYUY2", libyuvI420(libyuv::I420ToYUY2), Agreement::kBytesEqual, nullptr}},
      {"entry422-BGR4",
       "B G R 255, whole 4:2:2 pictures through the entry",
       k422,
       bytes4PerPixel,
       4,
       1,
       kBgrx,
       entryLevels("BGR4"),
       nullptr,
       {"I422ToARGB", libyuvI420(libyuv::I422ToARGB), Agreement::kCoefficientsDiffer,
        "libyuv rounds BT.601 to 6-bit coefficients, ours are exact to 14 bits"}},
      {"entry422-YUY2",
       "Y0 U Y1 V, whole 4:2:2 pictures through the entry",
       k422,
       bytes2PerPixel,
       4,
       2,
       kYuy2,
       entryLevels("YUY2"),
       nullptr,
       {"I422ToYUY2", libyuvI420(libyuv::I422ToYUY2), Agreement::kBytesEqual, nullptr}},
  };
}

bool runEntryBands(const SourcePicture& picture, int rounds) {
  bool ok = true;
  struct Target {
    const char* fourcc;
    int bytesPerPixel;
    LibyuvI420 libyuv;
    const char* call;
  };
  const Target targets[] = {{"BGR4", 4, libyuv::I420ToARGB, "I420ToARGB"},
                            {"YUY2", 2, libyuv::I420ToYUY2, "I420ToYUY2"}};
  for (const Target& t : targets) {
    const ptrdiff_t stride = (ptrdiff_t(picture.width) * t.bytesPerPixel + 63) / 64 * 64;
    struct Side {
      std::string name;
      Convert convert;
      int libyuvFlags;  // 0: ours
    };
    std::vector<Side> sides;
    for (int workers : {1, 2, 4})
      sides.push_back({"ours, " + std::to_string(workers) + (workers == 1 ? " thread" : " workers"),
                       entry(levelContext(3, workers), t.fourcc), 0});
    sides.push_back({"libyuv default", libyuvI420(t.libyuv), kLibyuvDefault});
    sides.push_back({"libyuv avx2", libyuvI420(t.libyuv), kLibyuvAvx2});
    sides.push_back({"libyuv sse4.2", libyuvI420(t.libyuv), kLibyuvSse42});
    std::printf(
        "\n%s from 4:2:0 through the entry at the best level, bands on 1, 2 and 4 workers, "
        "against libyuv %s on one thread%s\n",
        t.fourcc, t.call,
        std::strcmp(t.fourcc, "YUY2") == 0 ? " (YUY2 is never split into bands)" : "");
    // The banded pictures first: they must equal the one-thread picture.
    const Destination single(stride, picture.height), banded(stride, picture.height);
    sides[0].convert(picture, single);
    for (size_t i = 1; i < 3; ++i) {
      std::memset(banded.bytes.data(), 0xA5, banded.bytes.size());
      sides[i].convert(picture, banded);
      const bool same =
          std::memcmp(single.bytes.data(), banded.bytes.data(), single.bytes.size()) == 0;
      std::printf("  check: %s %s\n", sides[i].name.c_str(),
                  same ? "writes the one-thread picture" : "MISMATCH with the one-thread picture");
      ok = ok && same;
    }
    const Destination shared(stride, picture.height);
    std::vector<TimedSide> timed;
    for (const Side& s : sides)
      timed.push_back({[&s, &picture, &shared] {
                         if (s.libyuvFlags) libyuv::MaskCpuFlags(s.libyuvFlags);
                         settle(picture);
                         settle(shared.bytes);
                       },
                       [&s, &picture, &shared] {
                         s.convert(picture, shared);
                         if (!s.libyuvFlags) _mm_sfence();
                       }});
    const std::vector<std::vector<double>> seconds = runAlternating(timed, rounds);
    libyuv::MaskCpuFlags(kLibyuvDefault);
    std::vector<double> medians;
    for (const auto& s : seconds) medians.push_back(median(s));
    const size_t def = sides.size() - 3, avx2 = sides.size() - 2, sse42 = sides.size() - 1;
    std::printf("  %-18s %9s %14s %14s %14s\n", "side", "median ms", "ours/default", "ours/avx2",
                "ours/sse4.2");
    for (size_t i = 0; i < sides.size(); ++i) {
      std::printf("  %-18s %9.3f", sides[i].name.c_str(), medians[i] * 1e3);
      if (!sides[i].libyuvFlags)
        std::printf(" %14.2f %14.2f %14.2f", medians[i] / medians[def], medians[i] / medians[avx2],
                    medians[i] / medians[sse42]);
      std::printf("\n");
    }
  }
  return ok;
}

void runDeinterlace(const SourcePicture& picture, int rounds) {
  struct Mode {
    const char* name;
    uint32_t flags;
  };
  const Mode modes[] = {
      {"mode 0", 0},
      {"mode 2, first field", kColconvFlagInterpolateField},
      {"mode 2, second field", kColconvFlagInterpolateField | kColconvFlagSecondField},
      {"mode 3", kColconvFlagBlendLines}};
  for (const char* fourcc : {"BGR4", "YUY2"}) {
    const int bytesPerPixel = std::strcmp(fourcc, "BGR4") == 0 ? 4 : 2;
    const ptrdiff_t stride = (ptrdiff_t(picture.width) * bytesPerPixel + 63) / 64 * 64;
    const Destination shared(stride, picture.height);
    const Context context = levelContext(3, 1);
    std::vector<Convert> converts;
    std::vector<TimedSide> timed;
    for (const Mode& m : modes) converts.push_back(entry(context, fourcc, m.flags));
    for (const Convert& c : converts)
      timed.push_back({[&picture, &shared] {
                         settle(picture);
                         settle(shared.bytes);
                       },
                       [&c, &picture, &shared] { c(picture, shared); }});
    const std::vector<std::vector<double>> seconds = runAlternating(timed, rounds);
    std::printf("\n%s from 1080i 4:2:0 through the entry at the best level, one thread\n", fourcc);
    std::printf("  %-22s %9s %14s %16s\n", "mode", "median ms", "/ mode 0", "frames in 40 ms");
    const double zero = median(seconds[0]);
    for (size_t i = 0; i < seconds.size(); ++i) {
      const double ms = median(seconds[i]) * 1e3;
      std::printf("  %-22s %9.3f %14.2f %16.1f\n", modes[i].name, ms, ms / (zero * 1e3), 40.0 / ms);
    }
  }
}

}  // namespace convert_bench
