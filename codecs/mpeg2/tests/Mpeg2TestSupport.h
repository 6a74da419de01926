// Test support of the MPEG-2 video core: streams made at test time by ffmpeg, ffmpeg's own
// decoding of them as the oracle, and a driver that feeds a stream through the core and
// collects the pictures it hands out.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Mpeg2VideoCore.h"

namespace mpeg2test {

using Bytes = std::vector<uint8_t>;

// Standard output of a shell command.
inline Bytes runTool(const std::string& command) {
  Bytes out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
  pclose(pipe);
  return out;
}

inline std::string tempPath(const std::string& name) { return testing::TempDir() + "/" + name; }

inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// An MPEG-2 elementary stream of `frames` pictures of the moving test pattern, written to
// `path`, made by ffmpeg's mpeg2video encoder with the given options.
inline Bytes makeStream(const std::string& path, const std::string& size, int frames,
                        const std::string& options) {
  const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                              ":rate=25 -frames:v " + std::to_string(frames) + " -c:v mpeg2video " +
                              options + " -f mpeg2video " + path + " 2>&1";
  const Bytes log = runTool(command);
  EXPECT_TRUE(log.empty()) << std::string(log.begin(), log.end());
  return readFile(path);
}

// ffmpeg's decoding (one thread) as raw planes of pix_fmt.
inline Bytes ffmpegDecode(const std::string& path, const std::string& pixelFormat) {
  return runTool("ffmpeg -v error -threads 1 -i " + path + " -f rawvideo -pix_fmt " + pixelFormat +
                 " - 2>/dev/null");
}

// The picture types ffprobe reports, in output order ("I", "P", "B").
inline std::string ffprobeTypes(const std::string& path) {
  const Bytes out =
      runTool("ffprobe -v error -threads 1 -show_entries frame=pict_type -of csv=p=0 " + path +
              " 2>/dev/null");
  std::string types;
  for (uint8_t c : out)
    if (c == 'I' || c == 'P' || c == 'B') types += static_cast<char>(c);
  return types;
}

// One handed-out picture: its display-size planes, packed.
struct Picture {
  Bytes planes;
  int type = 0;
  bool damaged = false;
  bool skipped = false;
  int width = 0, height = 0, chromaFormat = 0;
  int timeCode[4] = {};  // hours, minutes, seconds, pictures
};

class Collector : public mpv::Mpeg2CoreOwner {
 public:
  void setOutputPicture(mpv::Mpeg2Picture* p) override {
    Picture out;
    out.type = p->structures[p->isFieldPair ? 0 : 2].header.pictureCodingType;
    if (p->isFieldPair && p->structures[0].header.pictureCodingType == 0)
      out.type = p->structures[1].header.pictureCodingType;
    out.damaged = p->damaged;
    out.skipped = p->skipped;
    out.width = p->displayWidth;
    out.height = p->displayHeight;
    out.chromaFormat = p->chromaFormat;
    for (int k = 0; k < 4; ++k) out.timeCode[k] = p->timeCode[k];
    const int cw = p->chromaFormat == 3 ? out.width : out.width / 2;
    const int ch = p->chromaFormat == 1 ? out.height / 2 : out.height;
    for (int y = 0; y < out.height; ++y) {
      const uint8_t* row = p->planes.y + static_cast<ptrdiff_t>(y) * p->lumaStride;
      out.planes.insert(out.planes.end(), row, row + out.width);
    }
    for (const uint8_t* plane : {p->planes.cb, p->planes.cr})
      for (int y = 0; y < ch; ++y) {
        const uint8_t* row = plane + static_cast<ptrdiff_t>(y) * p->chromaStride;
        out.planes.insert(out.planes.end(), row, row + cw);
      }
    pictures.push_back(std::move(out));
  }
  void attachPendingData(mpv::Mpeg2Picture*) override { ++started; }

  std::vector<Picture> pictures;
  int started = 0;
};

struct DecodeOptions {
  int workers = 1;  // above 1: pictures decode as jobs on the worker pool
  bool displayOrder = true;
  int chunk = 4096;
  int skipMode = 0;
};

inline void applyOptions(mpv::Mpeg2VideoCore& core, const DecodeOptions& o) {
  core.setOption(mpv::Mpeg2Option::kDecodePictures, 1);
  core.setOption(mpv::Mpeg2Option::kDisplayOrder, o.displayOrder ? 1 : 0);
  core.setOption(mpv::Mpeg2Option::kThreaded, o.workers > 1 ? 1 : 0);
  core.setOption(mpv::Mpeg2Option::kWorkerCount, o.workers);
  core.setOption(mpv::Mpeg2Option::kSkipMode, o.skipMode);
}

// Feeds bytes [from, to) of the stream through a core in runs of `chunk` bytes, handing out
// pictures after every unit; the events seen are added to *seen.
inline void feedCore(mpv::Mpeg2VideoCore& core, const Bytes& stream, size_t from, size_t to,
                     int chunk, uint32_t* seen) {
  size_t at = from;
  while (at < to) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(chunk, to - at));
    int32_t used = 0;
    if (core.scan(stream.data() + at, n, &used)) core.process();
    at += static_cast<size_t>(used);
    *seen |= core.takeEvents();
    while (core.handOutNext()) {}
  }
}

// Feeds the stream through a core in runs of `chunk` bytes, handing out pictures after every
// unit, then flushes.
inline std::vector<Picture> decodeWithCore(const Bytes& stream, const DecodeOptions& o = {},
                                           uint32_t* events = nullptr) {
  Collector collector;
  mpv::Mpeg2VideoCore core(&collector);
  applyOptions(core, o);
  uint32_t seen = 0;
  feedCore(core, stream, 0, stream.size(), o.chunk, &seen);
  core.finish();
  seen |= core.takeEvents();
  while (core.handOutNext()) {}
  if (events) *events = seen;
  return collector.pictures;
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

}  // namespace mpeg2test
