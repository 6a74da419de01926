// The picture job entry mpvdec_slice_job_run on the slices of an ffmpeg-made I picture: slices
// out of order are skipped (0x101, 0x103, 0x102, 0x104 decodes three of them), a job without any
// slice decodes nothing without error, and either way every macroblock row is posted.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Mpeg2HostDriver.h"
#include "Mpeg2SliceJob.h"
#include "Mpeg2Tables.h"

namespace {

using namespace mpeg2host;

class RowRecorder final : public mpv::Mpeg2RowSync {
 public:
  void waitRow(int, int) override {}
  void postRow(int field, int row) override {
    if (field < 0) posted.insert(row);
  }
  std::set<int> posted;
};

// One slice unit of the stream: from its start code up to the next start code.
Bytes sliceUnit(const Bytes& s, int code) {
  const size_t at = startCodesOf(s, code).at(0);
  size_t end = at + 4;
  while (!(s[end] == 0 && s[end + 1] == 0 && s[end + 2] == 1)) ++end;
  return Bytes(s.begin() + long(at), s.begin() + long(end));
}

struct JobCase {
  std::vector<int> slices;
  int32_t decodedMacroblocks;
};

TEST(Mpeg2JobEntry, SlicesBelowThePreviousAreSkippedAndEveryRowIsPosted) {
  // 176 x 144: nine rows of eleven macroblocks, one slice per row; one I picture.
  const Bytes stream = mpeg2test::makeStream(mpeg2test::tempPath("job_entry.m2v"), "176x144", 1,
                                             "-g 1 -q:v 4");
  ASSERT_FALSE(stream.empty());
  const JobCase cases[] = {{{0x101, 0x103, 0x102, 0x104}, 33}, {{}, 0}, {{0x101, 0x102}, 22}};
  for (const JobCase& c : cases) {
    Bytes data;
    for (int code : c.slices) {
      const Bytes unit = sliceUnit(stream, code);
      data.insert(data.end(), unit.begin(), unit.end());
    }
    const uint8_t close[4] = {0, 0, 1, 0};
    data.insert(data.end(), close, close + 4);
    Bytes y(size_t(176) * 144, 0), cb(size_t(88) * 72 + 4096, 128), cr(size_t(88) * 72 + 4096, 128);
    y.resize(y.size() + 4096);
    mpv::Mpeg2SliceSetup setup;
    setup.mbWidth = 11;
    setup.mbHeight = 9;
    setup.verticalSize = 144;
    setup.scan = mpv::kZigzagScan;
    uint8_t nonIntra[64];
    std::fill(nonIntra, nonIntra + 64, 16);
    setup.matrices[0] = setup.matrices[2] = mpv::kDefaultIntraMatrix;
    setup.matrices[1] = setup.matrices[3] = nonIntra;
    setup.current = {y.data(), cb.data(), cr.data(), 176, 88};
    RowRecorder rows;
    setup.currentRows = &rows;
    mpv::Mpeg2SliceJob job;
    job.decoder = std::make_unique<mpv::Mpeg2SliceDecoder>();
    job.decoder->setupPicture(setup);
    job.data = data.data();
    job.size = int64_t(data.size());
    job.lastSliceCode = 0x100 + 9;
    job.decoded = -1;
    job.sliceError = true;
    EXPECT_EQ(mpvdec_slice_job_run(&job), 0);
    EXPECT_EQ(job.decoded, c.decodedMacroblocks) << c.slices.size();
    EXPECT_FALSE(job.sliceError) << c.slices.size();
    EXPECT_EQ(rows.posted.size(), 9u) << c.slices.size();
    // Decoded rows hold the picture; rows no slice covered stay as they were.
    const Bytes oracle = mpeg2test::ffmpegDecode(mpeg2test::tempPath("job_entry.m2v"), "yuv420p");
    for (int row = 0; row < 9; ++row) {
      const bool covered = c.decodedMacroblocks == 33 ? (row == 0 || row == 2 || row == 3)
                           : c.decodedMacroblocks == 22 ? row < 2
                                                        : false;
      const uint8_t* ours = y.data() + row * 16 * 176;
      if (covered) {
        EXPECT_GE(mpeg2test::psnr(ours, oracle.data() + row * 16 * 176, 16 * 176), 45.0) << row;
      } else {
        EXPECT_TRUE(std::all_of(ours, ours + 16 * 176, [](uint8_t v) { return v == 0; })) << row;
      }
    }
  }
}

}  // namespace
