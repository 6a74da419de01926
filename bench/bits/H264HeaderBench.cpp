// Times the H.264 bit reader where the decoder uses it: u(n) of mixed widths and ue(v)/se(v)
// codes through the h264_read_* calls, and the headers of Annex B streams (every NAL unit
// through the decoder's dispatch: parameter sets, SEI, slice headers). Prints the median and
// the best of several runs.
//
//   h264_headers [--runs N] [FILE.264 ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "H264NalDispatch.h"
#include "H264BitReader.h"
#include "H264CoreContext.h"
#include "H264CoreSettings.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

bool readFile(const char* path, Bytes* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// The RBSPs of an Annex B stream: the bytes between start codes without their
// emulation_prevention_three_bytes.
std::vector<Bytes> units(const Bytes& s) {
  std::vector<Bytes> list;
  Bytes unit;
  int zeros = 0;
  bool inUnit = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    uint8_t b = s[i];
    if (zeros >= 2 && b == 1) {
      while (!unit.empty() && unit.back() == 0) unit.pop_back();
      if (inUnit && !unit.empty()) list.push_back(unit);
      unit.clear();
      inUnit = true;
      zeros = 0;
      continue;
    }
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    unit.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  while (!unit.empty() && unit.back() == 0) unit.pop_back();
  if (inUnit && !unit.empty()) list.push_back(unit);
  return list;
}

// Exp-Golomb code words of the values, most significant bit first.
Bytes codeWords(const std::vector<uint32_t>& codeNums) {
  Bytes out;
  uint64_t acc = 0;
  int bits = 0;
  auto put = [&](uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc = (acc << 1) | ((value >> i) & 1);
      if (++bits == 8) {
        out.push_back(uint8_t(acc));
        acc = 0;
        bits = 0;
      }
    }
  };
  for (uint32_t k : codeNums) {
    uint64_t v = uint64_t(k) + 1;
    int length = 0;
    while ((v >> length) > 1) ++length;
    put(0, length);
    put(v, length + 1);
  }
  put(0xFF, 8 - bits);
  return out;
}

struct Result {
  double median, best;
};

template <typename F>
Result time(int runs, F&& body) {
  std::vector<double> seconds;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    body();
    seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return {seconds[seconds.size() / 2], seconds.front()};
}

volatile uint64_t gSink;

}  // namespace

int main(int argc, char** argv) {
  int runs = 11;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else
      files.push_back(argv[i]);
  }

  std::mt19937 random(1);
  Bytes noise(1 << 20);
  for (uint8_t& b : noise) b = uint8_t(random());
  std::vector<int> widths(4096);
  for (int& w : widths) w = 1 + int(random() % 16);
  int64_t widthBits = 0;
  for (int w : widths) widthBits += w;
  const int64_t fixedReads =
      int64_t(widths.size()) * ((8 * int64_t(noise.size()) - 64) / widthBits);

  Result fixed = time(runs, [&] {
    H264BitReader r;
    h264_bitreader_init(&r, noise.data(), int32_t(noise.size()));
    uint64_t sum = 0;
    for (int64_t i = 0; i < fixedReads; ++i) sum += h264_read_bits(&r, widths[i & 4095]);
    gSink = sum;
  });
  std::printf("u(n), n = 1..16:        %6.2f ns a read (best %.2f)\n",
              1e9 * fixed.median / fixedReads, 1e9 * fixed.best / fixedReads);

  // Code numbers as slice headers and parameter sets have them: mostly small.
  std::vector<uint32_t> codeNums(1 << 20);
  for (uint32_t& k : codeNums) {
    uint32_t draw = random() % 100;
    k = draw < 70 ? random() % 4 : draw < 95 ? random() % 64 : random() % 70000;
  }
  const Bytes codes = codeWords(codeNums);
  Result ue = time(runs, [&] {
    H264BitReader r;
    h264_bitreader_init(&r, codes.data(), int32_t(codes.size()));
    uint64_t sum = 0;
    for (std::size_t i = 0; i < codeNums.size(); i += 2)
      sum += uint32_t(h264_read_ue(&r)) + uint32_t(h264_read_se(&r));
    gSink = sum;
  });
  std::printf("ue(v) and se(v):        %6.2f ns a code (best %.2f)\n",
              1e9 * ue.median / double(codeNums.size()), 1e9 * ue.best / double(codeNums.size()));

  if (files.empty()) return 0;
  std::vector<Bytes> all;
  std::size_t bytes = 0;
  for (const char* file : files) {
    Bytes stream;
    if (!readFile(file, &stream)) {
      std::fprintf(stderr, "h264_headers: cannot read %s\n", file);
      return 1;
    }
    for (Bytes& u : units(stream)) {
      bytes += u.size();
      all.push_back(std::move(u));
    }
  }
  H264CoreContext* core = h264_core_create();
  if (!core) return 1;
  h264_core_init_settings(core, 0);
  const int passes = 20;
  uint64_t accepted = 0;
  Result headers = time(runs, [&] {
    for (int p = 0; p < passes; ++p) {
      for (const Bytes& u : all) {
        h264_bitreader_init(&core->reader, u.data(), int32_t(u.size()));
        accepted += h264_dispatch_rbsp(core) != kH264NalDropped;
      }
    }
  });
  gSink = accepted;
  h264_core_destroy(&core);
  const double perPass = 1.0 / passes;
  std::printf("headers of %zu units:  %8.1f us a pass (best %.1f), %zu bytes\n", all.size(),
              1e6 * headers.median * perPass, 1e6 * headers.best * perPass, bytes);
  return 0;
}
