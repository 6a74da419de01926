// ffmpeg-made mpeg2video streams decoded through the core give ffmpeg's pictures in ffmpeg's
// order with ffprobe's picture types, at every processor level. The inverse DCT levels differ
// from ffmpeg's by design, so pictures are compared by PSNR: at least 50 dB on I pictures and
// 40 dB over each GOP.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Mpeg2TestSupport.h"
#include "cpu/CpuFeatures.h"

namespace {

using namespace mpeg2test;

struct StreamCase {
  const char* name;
  const char* size;
  int frames;
  const char* options;
  const char* pixelFormat;
};

const StreamCase kStreams[] = {
    {"progressive_420_ipb", "352x288", 13, "-g 12 -bf 2 -b:v 2M", "yuv420p"},
    {"intra_only", "176x144", 4, "-g 1 -q:v 3", "yuv420p"},
    {"interlaced_tff", "720x576", 7, "-g 6 -bf 2 -flags +ildct+ilme -top 1 -b:v 5M", "yuv420p"},
    {"interlaced_bff", "352x288", 7, "-g 6 -bf 2 -flags +ildct+ilme -top 0 -b:v 3M", "yuv420p"},
    {"chroma_422", "352x288", 7, "-g 6 -bf 2 -pix_fmt yuv422p -b:v 3M", "yuv422p"},
    {"intra_vlc_alternate_scan", "352x288", 7, "-g 6 -bf 2 -intra_vlc 1 -alternate_scan 1 -b:v 3M",
     "yuv420p"},
    {"non_linear_quant_dc10", "352x288", 7,
     "-g 6 -bf 2 -non_linear_quant 1 -qmax 28 -dc 10 -b:v 1M", "yuv420p"},
    {"custom_matrices", "352x288", 7,
     "-g 6 -bf 1 -intra_matrix 8,9,10,11,12,13,14,15,9,10,11,12,13,14,15,16,10,11,12,13,14,15,16,"
     "17,11,12,13,14,15,16,17,18,12,13,14,15,16,17,18,19,13,14,15,16,17,18,19,20,14,15,16,17,18,"
     "19,20,21,15,16,17,18,19,20,21,22 -inter_matrix 16,17,18,19,20,21,22,23,17,18,19,20,21,22,"
     "23,24,18,19,20,21,22,23,24,25,19,20,21,22,23,24,25,26,20,21,22,23,24,25,26,27,21,22,23,24,"
     "25,26,27,28,22,23,24,25,26,27,28,29,23,24,25,26,27,28,29,30 -b:v 2M",
     "yuv420p"},
    // The finest quantiser: levels past the tables' 40 (escapes) and the 12- to 16-bit codes
    // of both coefficient tables.
    {"finest_quantiser", "352x288", 7, "-g 6 -bf 2 -qmin 1 -q:v 1", "yuv420p"},
    {"finest_quantiser_intra_vlc", "352x288", 4, "-g 2 -bf 1 -qmin 1 -q:v 1 -intra_vlc 1",
     "yuv420p"},
    {"hd_1080_interlaced", "1920x1080", 3, "-g 3 -bf 1 -flags +ildct+ilme -b:v 12M", "yuv420p"},
};

// The processor words that reach each mc level (and with them the other kernels' levels).
const uint32_t kLevelWords[] = {0x1, 0x21, 0x621, 0xA1, 0x2621, 0xA621};

class Mpeg2CoreDecode : public testing::TestWithParam<StreamCase> {};

TEST_P(Mpeg2CoreDecode, MatchesFfmpegAtEveryLevel) {
  {
    const StreamCase& s = GetParam();
    const std::string path = tempPath(std::string(s.name) + ".m2v");
    const Bytes stream = makeStream(path, s.size, s.frames, s.options);
    ASSERT_FALSE(stream.empty()) << s.name;
    const Bytes oracle = ffmpegDecode(path, s.pixelFormat);
    const std::string types = ffprobeTypes(path);
    ASSERT_EQ(static_cast<int>(types.size()), s.frames) << s.name;
    for (int level = 0; level < 6; ++level) {
      colconv_set_cpu_feature_override(kLevelWords[level]);
      const std::vector<Picture> got = decodeWithCore(stream);
      colconv_set_cpu_feature_override(0);
      ASSERT_EQ(got.size(), types.size()) << s.name << " level " << level;
      const size_t frameBytes = got.empty() ? 0 : got[0].planes.size();
      ASSERT_EQ(frameBytes * got.size(), oracle.size()) << s.name;
      double worstI = 99, worstGop = 99, gopSum = 0;
      int gopCount = 0;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ("?IPB"[got[i].type], types[i]) << s.name << " picture " << i;
        EXPECT_FALSE(got[i].damaged) << s.name << " picture " << i;
        const double db = psnr(got[i].planes.data(), oracle.data() + i * frameBytes, frameBytes);
        if (types[i] == 'I') {
          worstI = std::min(worstI, db);
          if (gopCount) worstGop = std::min(worstGop, gopSum / gopCount);
          gopSum = 0;
          gopCount = 0;
        }
        gopSum += db;
        ++gopCount;
      }
      if (gopCount) worstGop = std::min(worstGop, gopSum / gopCount);
      std::printf("%-26s level %d: I pictures >= %.1f dB, GOP mean >= %.1f dB\n", s.name, level,
                  worstI, worstGop);
      EXPECT_GE(worstI, 50.0) << s.name << " level " << level;
      EXPECT_GE(worstGop, 40.0) << s.name << " level " << level;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Mpeg2CoreDecode, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
