// Decodes an ADTS or LOAS/LATM file to raw interleaved signed 16-bit PCM and prints the decode
// speed; with --ratio it also times `ffmpeg -threads 1` decoding the same file to null.
//
//   aac_decode [--latm] [--ratio] [--max-channels N] INPUT [OUTPUT|-]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aac/aacdec.h"

namespace {

bool readFile(const char* path, std::vector<std::uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// Decodes the whole input; returns PCM bytes produced and the decoded duration in seconds.
std::size_t decodeAll(const std::vector<std::uint8_t>& in, bool latm, int maxChannels, FILE* sink,
                      double* seconds) {
  AacDecoderContext* ctx = aacdec_create();
  AacConfigBlock block;
  std::memset(&block, 0xFF, sizeof block);
  block.transport = latm ? AACDEC_TRANSPORT_LATM : AACDEC_TRANSPORT_ADTS;
  block.sampleRate = 48000;
  block.channels = 2;
  block.sampleFormat = AACDEC_FORMAT_S16LE;
  block.maxChannels = maxChannels;
  block.concealErrors = 0;
  aacdec_reset(ctx, &block);
  std::vector<std::uint8_t> out(32768);
  std::size_t pos = 0, total = 0;
  *seconds = 0;
  while (pos < in.size()) {
    PcmBuffer pcm{out.data(), static_cast<int32_t>(out.size())};
    int32_t used = aacdec_decode(ctx, in.data() + pos, static_cast<int32_t>(in.size() - pos), &pcm);
    pos += static_cast<std::size_t>(used);
    if (aacdec_get_status(ctx) & AACDEC_STATUS_FRAME) {
      AacStreamInfo info;
      aacdec_get_stream_info(ctx, &info);
      if (pcm.size > 0) {
        total += static_cast<std::size_t>(pcm.size);
        if (info.sampleRate > 0 && info.channels > 0)
          *seconds += static_cast<double>(pcm.size) / (2.0 * info.channels * info.sampleRate);
        if (sink) std::fwrite(out.data(), 1, static_cast<std::size_t>(pcm.size), sink);
      }
    } else if (used == 0) {
      break;
    }
  }
  aacdec_destroy(ctx);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  bool latm = false, ratio = false;
  int maxChannels = 8;
  const char* input = nullptr;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--latm"))
      latm = true;
    else if (!std::strcmp(argv[i], "--ratio"))
      ratio = true;
    else if (!std::strcmp(argv[i], "--max-channels") && i + 1 < argc)
      maxChannels = std::atoi(argv[++i]);
    else if (!input)
      input = argv[i];
    else
      output = argv[i];
  }
  if (!input) {
    std::fprintf(stderr,
                 "usage: aac_decode [--latm] [--ratio] [--max-channels N] INPUT [OUTPUT|-]\n");
    return 2;
  }
  std::vector<std::uint8_t> in;
  if (!readFile(input, &in)) {
    std::fprintf(stderr, "aac_decode: cannot read %s\n", input);
    return 1;
  }
  FILE* sink = nullptr;
  if (output) sink = std::strcmp(output, "-") ? std::fopen(output, "wb") : stdout;
  double audio = 0;
  auto t0 = std::chrono::steady_clock::now();
  std::size_t bytes = decodeAll(in, latm, maxChannels, sink, &audio);
  double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (sink && sink != stdout) std::fclose(sink);
  FILE* report = sink == stdout ? stderr : stdout;
  std::fprintf(report, "aac_decode: %zu PCM bytes, %.2f s of audio in %.3f s (%.1fx real time)\n",
               bytes, audio, ours, ours > 0 ? audio / ours : 0.0);
  if (ratio) {
    std::string cmd = std::string("ffmpeg -nostdin -hide_banner -loglevel error -threads 1 ") +
                      (latm ? "-f loas " : "-f aac ") + "-i '" + input + "' -f null - 2>/dev/null";
    auto t1 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    double ref = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    if (rc != 0) {
      std::fprintf(report, "aac_decode: ffmpeg failed (%d)\n", rc);
      return 1;
    }
    std::fprintf(report, "aac_decode: ffmpeg -threads 1 %.3f s; ratio ours/ffmpeg %.2f\n", ref,
                 ref > 0 ? ours / ref : 0.0);
  }
  return 0;
}
