// Converts one 1920x1080 picture per destination with our rows at each SIMD level and with the
// libyuv call that writes the same layout from the same chroma subsampling, libyuv once as
// built (its best code for this processor) and once held to SSE4.2. It first checks what the
// outputs share (bytes equal, or where the coefficients differ, how far apart), then times all
// sides in alternating rounds on one thread and prints each side's median and the ratio
// ours / libyuv (below 1: ours is faster).
//
// Every timed run starts with the source and the destination in the caches (read once
// beforehand), as a player's recycled frame is; all sides write the same destination buffer.
// The `read` scene adds the next stage: the run also reads the whole destination once, timed
// together with the conversion.
//
// The source rows are followed by 64 bytes of padding, as a decoder's picture with borders, so
// both sides convert the picture row by row; with --contiguous they are not, and libyuv then
// converts the 1920x1080 picture as one row of 2073600 pixels (our rows are still called per
// row, as the kernels will call them).
//
//   convert_bench [--rounds N] [--scene convert|read] [--only NAME,NAME...] [--contiguous]
//                 [--choices] [--kernels]
//
// --kernels times only whole 1080p I420 and I422 pictures through the entry (the 4:2:0 and 4:2:2
// kernels of each level, one thread, against libyuv's I420ToARGB, I420ToYUY2, I422ToARGB and
// I422ToYUY2), mode 0 in bands on 2 and 4 workers ("--only bands" for the bands alone), and
// the deinterlacing modes 2 and 3 against mode 0 ("--only deinterlace"), and 10-bit pictures to
// v210 and P010 and I422 to I420 against libavcodec's v210 encoder, swscale and libyuv
// ("--only deep").
// --choices times the instruction choices that do not change the bytes (see InstructionChoices.h).
#include <emmintrin.h>
#include <libyuv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "AlternatingRuns.h"
#include "BenchPicture.h"
#include "DeepPictures.h"
#include "EntryPictures.h"
#include "InstructionChoices.h"
#include "LibyuvFlags.h"
#include "MemoryState.h"
#include "OutputCheck.h"
#include "Pairings.h"
#include "cpu/CpuFeatures.h"

namespace convert_bench {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;
// Bytes after each source row: a decoder's picture with borders. With none, a 1920-pixel picture
// is contiguous and libyuv converts it as one long row (--contiguous).
constexpr int kRowPadding = 64;

struct Options {
  int rounds = 31;
  bool read = false;
  bool choices = false;
  bool kernels = false;  // only whole pictures through the entry
  int padding = kRowPadding;
  std::vector<std::string> only;
};

bool levelRuns(int level, uint32_t cpu) {
  static constexpr uint32_t kBits[kSides] = {0, kColconvCpuMmx, kColconvCpuMmxExt, kColconvCpuSse2,
                                             kColconvCpuSse2 | kColconvCpuAvx2};
  return (cpu & kBits[level]) == kBits[level];
}

const char* libyuvBest() {
  libyuv::MaskCpuFlags(kLibyuvDefault);
  if (libyuv::TestCpuFlag(libyuv::kCpuHasAVX512BW)) return "AVX-512";
  if (libyuv::TestCpuFlag(libyuv::kCpuHasAVX2)) return "AVX2";
  if (libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3)) return "SSSE3";
  return "C";
}

struct Side {
  std::string name;
  Convert convert;
  bool ours;
  int libyuvFlags;
  Destination destination;
};

void runOnce(const Side& s, const SourcePicture& picture) {
  if (!s.ours) libyuv::MaskCpuFlags(s.libyuvFlags);
  s.convert(picture, s.destination);
  if (s.ours) _mm_sfence();  // as the entry does after each kernel
}

// Prints the checks; returns false where bytes that must be equal are not.
bool check(const Pairing& p, const std::vector<Side>& sides, int best) {
  bool ok = true;
  std::vector<const char*> differ;
  for (const Side& s : sides)
    if (s.ours && &s != &sides[0] &&
        !compare(p, kWidth, sides[0].destination, s.destination).equal())
      differ.push_back(s.name.c_str());
  if (differ.empty()) {
    std::printf("  check: our levels write the same bytes\n");
  } else {
    std::printf("  check: %s", p.levelsDiffer ? "as documented," : "MISMATCH:");
    for (const char* name : differ) std::printf(" %s", name);
    std::printf(" differ%s%s\n", p.levelsDiffer ? " from plain: " : " from plain",
                p.levelsDiffer ? p.levelsDiffer : "");
    ok = ok && p.levelsDiffer;
  }
  if (!p.reference.convert) {
    std::printf("  check: libyuv has no such conversion\n");
    return ok;
  }
  const Side& ours = sides[size_t(best)];
  const Side& libyuvDefault = sides[sides.size() - 3];
  const Side& libyuvAvx2 = sides[sides.size() - 2];
  const Side& libyuvSse42 = sides.back();
  const Difference builds = compare(p, kWidth, libyuvDefault.destination, libyuvSse42.destination);
  std::printf("  check: libyuv as built and held to SSE4.2 %s\n",
              builds.equal() ? "write the same bytes" : describe(builds, p.fields).c_str());
  const Difference avx2 = compare(p, kWidth, libyuvAvx2.destination, libyuvSse42.destination);
  std::printf("  check: libyuv held to AVX2 and to SSE4.2 %s\n",
              avx2.equal() ? "write the same bytes" : describe(avx2, p.fields).c_str());
  const Difference d = compare(p, kWidth, ours.destination, libyuvDefault.destination);
  switch (p.reference.agreement) {
    case Agreement::kBytesEqual:
      std::printf("  check: %s and libyuv %s\n", ours.name.c_str(),
                  d.equal() ? "write the same bytes" : "MISMATCH");
      if (!d.equal()) std::printf("         %s\n", describe(d, p.fields).c_str());
      ok = ok && d.equal();
      break;
    case Agreement::kCoefficientsDiffer:
    case Agreement::kOtherValues:
      std::printf("  check: ours and libyuv differ, times compared only: %s;\n         %s\n",
                  p.reference.why, describe(d, p.fields).c_str());
      break;
  }
  return ok;
}

bool runPairing(const Pairing& p, const SourcePicture& picture, const Options& o, uint32_t cpu) {
  const ptrdiff_t stride = (p.rowBytes(kWidth) + 63) / 64 * 64;
  std::vector<Side> sides;
  for (int level = 0; level < kSides; ++level)
    if (p.levels[size_t(level)] && levelRuns(level, cpu))
      sides.push_back({std::string("ours ") + kLevelNames[level], p.levels[size_t(level)], true, 0,
                       Destination(stride, kHeight)});
  const int best = int(sides.size()) - 1;
  if (p.reference.convert) {
    sides.push_back({"libyuv default", p.reference.convert, false, kLibyuvDefault,
                     Destination(stride, kHeight)});
    sides.push_back(
        {"libyuv avx2", p.reference.convert, false, kLibyuvAvx2, Destination(stride, kHeight)});
    sides.push_back(
        {"libyuv sse4.2", p.reference.convert, false, kLibyuvSse42, Destination(stride, kHeight)});
  }
  std::printf("\n%s (%s) from %s%s, against libyuv %s\n", p.name, p.layout,
              p.source.chroma == Chroma::k420 ? "4:2:0" : "4:2:2",
              p.source.sampleBytes == 2 ? " 16-bit" : "",
              p.reference.call ? p.reference.call : "(none)");
  for (Side& s : sides) {
    std::memset(s.destination.bytes.data(), 0xA5, s.destination.bytes.size());
    runOnce(s, picture);
  }
  const bool ok = check(p, sides, best);

  // The timed runs share one destination, so no side gains or loses by where its buffer lies.
  const Destination shared(stride, kHeight);
  std::vector<TimedSide> timed;
  for (const Side& s : sides) {
    timed.push_back({[&s, &picture, &shared] {
                       if (!s.ours) libyuv::MaskCpuFlags(s.libyuvFlags);
                       settle(picture);
                       settle(shared.bytes);
                     },
                     [&s, &picture, &o, &shared] {
                       s.convert(picture, shared);
                       if (s.ours) _mm_sfence();
                       if (o.read) readOnce(shared);
                     }});
  }
  const std::vector<std::vector<double>> seconds = runAlternating(timed, o.rounds);
  libyuv::MaskCpuFlags(kLibyuvDefault);
  std::vector<double> medians;
  for (const auto& s : seconds) medians.push_back(median(s));
  const bool ratios = p.reference.convert && ok;
  std::printf("  %-15s %9s %14s %14s %14s\n", "side", "median ms", ratios ? "ours/default" : "",
              ratios ? "ours/avx2" : "", ratios ? "ours/sse4.2" : "");
  for (size_t i = 0; i < sides.size(); ++i) {
    std::printf("  %-15s %9.3f", sides[i].name.c_str(), medians[i] * 1e3);
    if (ratios && sides[i].ours)
      std::printf(" %14.2f %14.2f %14.2f", medians[i] / medians[sides.size() - 3],
                  medians[i] / medians[sides.size() - 2], medians[i] / medians.back());
    std::printf("\n");
  }
  return ok;
}

bool selected(const Options& o, const char* name) {
  if (o.only.empty()) return true;
  for (const std::string& n : o.only)
    if (n == name) return true;
  return false;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      o.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--scene" && i + 1 < argc) {
      o.read = std::string(argv[++i]) == "read";
    } else if (a == "--only" && i + 1 < argc) {
      std::string list = argv[++i];
      for (size_t start = 0; start <= list.size();) {
        const size_t comma = std::min(list.find(',', start), list.size());
        o.only.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
    } else if (a == "--kernels") {
      o.kernels = true;
    } else if (a == "--choices") {
      o.choices = true;
    } else if (a == "--contiguous") {
      o.padding = 0;
    } else {
      std::fprintf(stderr,
                   "usage: convert_bench [--rounds N] [--scene convert|read] [--only NAME,...] "
                   "[--contiguous] [--choices] [--kernels]\n");
      std::exit(2);
    }
  }
  return o;
}

}  // namespace
}  // namespace convert_bench

int main(int argc, char** argv) {
  using namespace convert_bench;
  const Options o = parse(argc, argv);
  const uint32_t cpu = colconv_detect_cpu();
  if (o.choices) return runInstructionChoices(o.rounds);
  std::printf("convert_bench: %dx%d, %d alternating rounds, one thread, medians; scene: %s\n",
              kWidth, kHeight, o.rounds,
              o.read ? "convert, then read the destination once (timed together)"
                     : "convert (source and destination in the caches beforehand)");
  std::printf("source rows: %s\n", o.padding
                                       ? "followed by 64 bytes of padding (both sides walk rows)"
                                       : "contiguous (libyuv converts one long row)");
  int bestLevel = 0;
  for (int level = 0; level < kSides; ++level)
    if (levelRuns(level, cpu)) bestLevel = level;
  std::printf(
      "our best level here: %s; libyuv as built: %s rows; held to AVX2: AVX2 rows; held to "
      "SSE4.2: SSSE3 rows\n",
      kLevelNames[bestLevel], libyuvBest());
  std::map<int, SourcePicture> pictures;
  bool ok = true;
  std::vector<Pairing> all = o.kernels ? std::vector<Pairing>{} : pairings();
  for (Pairing& p : entryPairings()) all.push_back(std::move(p));
  for (const Pairing& p : all) {
    if (!selected(o, p.name)) continue;
    const int key = int(p.source.chroma) * 4 + p.source.sampleBytes;
    if (!pictures.count(key))
      pictures.emplace(key, p.source.sampleBytes == 1
                                ? makePicture8(kWidth, kHeight, p.source.chroma, o.padding, 1)
                                : makePicture16(kWidth, kHeight, p.source.chroma, o.padding, 1));
    ok = runPairing(p, pictures.at(key), o, cpu) && ok;
  }
  if (selected(o, "bands")) {
    const int key = int(Chroma::k420) * 4 + 1;
    if (!pictures.count(key))
      pictures.emplace(key, makePicture8(kWidth, kHeight, Chroma::k420, o.padding, 1));
    ok = runEntryBands(pictures.at(key), o.rounds) && ok;
  }
  if (o.kernels && selected(o, "deep")) ok = runDeepDestinations(o.rounds) && ok;
  if (o.kernels && selected(o, "deinterlace")) {
    const int key = int(Chroma::k420) * 4 + 1;
    if (!pictures.count(key))
      pictures.emplace(key, makePicture8(kWidth, kHeight, Chroma::k420, o.padding, 1));
    runDeinterlace(pictures.at(key), o.rounds);
  }
  return ok ? 0 : 1;
}
