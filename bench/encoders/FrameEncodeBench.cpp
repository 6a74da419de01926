// Times the frame stream's TurboJPEG encoder per frame at 720p and 1080p against a direct
// tjCompressFromYUV call on the same frame in the same process, with the same flags
// (TJSAMP_420, rows aligned to 1 byte, TJFLAG_NOREALLOC into a buffer of tjBufSize) and
// quality: the ratio shows only what the encoder's own work adds (its copy into the caller's
// area). The frames are ffmpeg's testsrc2; both outputs are first checked byte for byte.
// Runs alternate, one thread.
//
//   frame_encode [runs]
#include "server/encoders/FrameEncoderBackends.h"

#include "Median.h"

#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One testsrc2 frame from ffmpeg in planar 4:2:0; empty when ffmpeg cannot make it.
std::vector<uint8_t> testFrame(int width, int height) {
  const std::string command =
      "ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
      std::to_string(height) + ":rate=25 -frames:v 1 -pix_fmt yuv420p -f rawvideo -";
  std::vector<uint8_t> frame(size_t(width) * height * 3 / 2);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  const size_t got = std::fread(frame.data(), 1, frame.size(), pipe);
  if (pclose(pipe) != 0 || got != frame.size()) return {};
  return frame;
}

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  std::printf("one JPEG per frame, median of %d runs: the encoder against tjCompressFromYUV\n",
              runs);
  std::printf("%-10s %7s %10s %12s %12s %8s\n", "frame", "quality", "bytes", "encoder ms",
              "direct ms", "ratio");
  bool allSame = true;
  for (const auto& size : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
    const int w = size.first, h = size.second;
    const std::vector<uint8_t> frame = testFrame(w, h);
    if (frame.empty()) {
      std::printf("%dx%d: ffmpeg made no frame\n", w, h);
      return 1;
    }
    for (int quality : {80, 95}) {
      TurboJpegEncoder encoder;
      if (encoder.init(quality) != 0) return 1;
      tjhandle direct = tjInitCompress();
      const unsigned long worst = tjBufSize(w, h, TJSAMP_420);
      std::vector<uint8_t> area(worst), directOut(worst);
      int32_t encoded = 0;
      unsigned long directSize = 0;
      auto encodeOnce = [&] {
        uint8_t* at = area.data();
        encoded = static_cast<int32_t>(area.size());
        return encoder.encode(frame.data(), w, h, &at, &encoded);
      };
      auto directOnce = [&] {
        unsigned char* at = directOut.data();
        directSize = worst;
        return tjCompressFromYUV(direct, frame.data(), w, 1, h, TJSAMP_420, &at, &directSize,
                                 quality, TJFLAG_NOREALLOC);
      };
      if (encodeOnce() != 0 || directOnce() != 0 || size_t(encoded) != directSize ||
          std::memcmp(area.data(), directOut.data(), directSize) != 0) {
        std::printf("%4dx%-5d %7d outputs differ\n", w, h, quality);
        allSame = false;
        tjDestroy(direct);
        continue;
      }
      std::vector<double> ours, reference;
      for (int i = 0; i < runs; ++i) {
        for (int side = 0; side < 2; ++side) {
          const bool oursNow = (side == 0) == (i % 2 == 0);
          const auto start = Clock::now();
          if (oursNow) {
            encodeOnce();
            ours.push_back(seconds(start));
          } else {
            directOnce();
            reference.push_back(seconds(start));
          }
        }
      }
      tjDestroy(direct);
      const double a = sentrava::bench::median(ours) * 1e3;
      const double b = sentrava::bench::median(reference) * 1e3;
      std::printf("%4dx%-5d %7d %10d %12.3f %12.3f %8.3f\n", w, h, quality, encoded, a, b, a / b);
    }
  }
  return allSame ? 0 : 1;
}
