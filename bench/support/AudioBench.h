#pragma once
// The frame of the audio decoder benchmarks (bench/mpa, bench/ac3): the command line, reading
// the stream, and the timed comparison with its report once both outputs have been checked.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "host/PcmBuffer.h"

#include "AlternatingRuns.h"

namespace sentrava::bench {

// `prog [--runs N] [--pcm OUT] STREAM...`; false (after printing `usage`) without a stream.
struct AudioBenchArgs {
  int runs = 15;
  const char* pcmPath = nullptr;
  std::vector<const char*> streams;

  bool parse(int argc, char** argv, const char* usage) {
    for (int i = 1; i < argc; ++i) {
      if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
        runs = std::max(1, std::atoi(argv[++i]));
      } else if (!std::strcmp(argv[i], "--pcm") && i + 1 < argc) {
        pcmPath = argv[++i];
      } else {
        streams.push_back(argv[i]);
      }
    }
    if (streams.empty()) std::fprintf(stderr, "usage: %s\n", usage);
    return !streams.empty();
  }
};

inline bool readWholeFile(const char* path, std::vector<std::uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

template <class T>
void writeWholeFile(const char* path, const std::vector<T>& values) {
  if (!path) return;
  FILE* f = std::fopen(path, "wb");
  if (!f) return;
  std::fwrite(values.data(), sizeof(T), values.size(), f);
  std::fclose(f);
}

// Offers each frame (offset, length into `bytes`; the first without its first `skipFirst`
// bytes) to `decode(data, length, PcmBuffer*)`, a flat decode entry, until it is consumed,
// through `out`; appends the PCM to `pcm` when given. The samples (of type T) delivered.
template <class T, class Decode>
long feedFrames(const std::vector<std::uint8_t>& bytes,
                const std::vector<std::pair<std::size_t, std::size_t>>& frames,
                std::size_t skipFirst, std::vector<std::uint8_t>& out, std::vector<T>* pcm,
                Decode decode) {
  long samples = 0;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const std::size_t skip = f == 0 ? skipFirst : 0;
    const std::uint8_t* data = bytes.data() + frames[f].first + skip;
    std::int32_t left = std::int32_t(frames[f].second - skip);
    while (left > 0) {
      PcmBuffer b{out.data(), std::int32_t(out.size())};
      const std::int32_t used = decode(data, left, &b);
      samples += b.size / std::int32_t(sizeof(T));
      if (pcm) {
        const std::size_t at = pcm->size();
        pcm->resize(at + std::size_t(b.size) / sizeof(T));
        std::memcpy(pcm->data() + at, out.data(), std::size_t(b.size));
      }
      if (used == 0 && b.size == 0) break;
      data += used;
      left -= used;
    }
  }
  return samples;
}

// Our side alone (a build without libavcodec): its median, and no ratio. 1.
template <class Ours>
int timeOursAlone(Ours& ours, long expected, int runs, double seconds) {
  std::vector<double> times;
  bool same = true;
  for (int r = 0; r < runs; ++r) times.push_back(timeOneRun(ours, expected, &same));
  const double t = median(times);
  std::printf(
      "  ours: median of %d runs %.2f ms (%.0fx real time); built without libavcodec: no "
      "ratio\n",
      runs, 1e3 * t, seconds / t);
  return 1;
}

// Both sides alternately, with the medians and the ratio; 0, or 1 when a run went wrong.
template <class Ours, class Reference>
int timeAndReport(Ours& ours, long oursExpected, Reference& reference, long referenceExpected,
                  int runs, double seconds) {
  const PairTimes t = timeAlternating(ours, oursExpected, reference, referenceExpected, runs);
  if (!t.same) {
    std::printf("  a timed run delivered another sample count: no ratio\n");
    return 1;
  }
  std::printf("  median of %d runs: ours %.2f ms, libavcodec %.2f ms (%.0fx and %.0fx real time)\n",
              runs, 1e3 * t.ours, 1e3 * t.reference, seconds / t.ours, seconds / t.reference);
  std::printf("  ratio ours/libavcodec %.3f\n", t.ours / t.reference);
  return 0;
}

}  // namespace sentrava::bench
