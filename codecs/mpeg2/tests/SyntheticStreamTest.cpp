// Streams written bit by bit for what no local encoder makes: field pictures (a pair, and a
// first field left alone before a frame picture or a group header), the 4:4:4 block layout, and the dual-prime
// vector arithmetic of clause 7.6.3.6 on fixed inputs.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "Mpeg2DriveSupport.h"
#include "Mpeg2DualPrime.h"
#include "Mpeg2Tables.h"
#include "Mpeg2TestSupport.h"
#include "mpeg2/mpvdec.h"
#include "codectest/BitWriter.h"
#include "host/TspOs.h"
#include "host/TspSemaphore.h"
#include "host/TspWorkerPool.h"

namespace {

using codectest::BitWriter;
using namespace mpeg2test;

void startCode(BitWriter& w, int code) { w.align().u(24, 1).u(8, code & 0xFF); }

void writeCode(BitWriter& w, const char* bits) {
  for (const char* p = bits; *p; ++p)
    if (*p == '0' || *p == '1') w.u(1, *p == '1');
}

struct Sequence {
  int width = 16, height = 32, chromaFormat = 1, progressive = 0;
};

void sequenceHeaders(BitWriter& w, const Sequence& s) {
  startCode(w, 0x1B3);
  w.u(12, s.width).u(12, s.height).u(4, 1).u(4, 3).u(18, 0x3FFFF).u(1, 1).u(10, 8).u(1, 0);
  w.u(1, 0).u(1, 0);  // default matrices
  startCode(w, 0x1B5);
  w.u(4, 1).u(8, 0x14).u(1, s.progressive).u(2, s.chromaFormat).u(2, 0).u(2, 0).u(12, 0);
  w.u(1, 1).u(8, 0).u(1, 0).u(2, 0).u(5, 0);
}

// An intra picture header with its coding extension.
void intraPicture(BitWriter& w, int structure, bool progressiveFrame) {
  startCode(w, 0x100);
  w.u(10, 0).u(3, 1).u(16, 0xFFFF).u(1, 0);
  startCode(w, 0x1B5);
  w.u(4, 8).u(4, 15).u(4, 15).u(4, 15).u(4, 15);
  w.u(2, 0).u(2, structure).u(1, 1).u(1, 1).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0);
  w.u(1, progressiveFrame).u(1, 0);
}

// One intra block whose samples all come out as `value` (intra_dc_precision 0: the DC
// coefficient is 8 x the predictor, and a DC-only block reconstructs to the predictor).
void intraBlock(BitWriter& w, bool luma, int* predictor, int value) {
  const int diff = value - *predictor;
  *predictor = value;
  int size = 0;
  while ((std::abs(diff) >> size) != 0) ++size;
  const auto& codes = luma ? mpv::kB12Codes : mpv::kB13Codes;
  writeCode(w, codes[size].bits);
  if (size) w.u(size, diff >= 0 ? diff : diff + (1 << size) - 1);
  writeCode(w, "10");  // end of block (table B.14)
}

// A slice of intra macroblocks in one macroblock row, each block of the given values in block
// order (luma 0..3, then chroma in the standard's order).
void intraSlice(BitWriter& w, int row, const std::vector<std::vector<int>>& macroblocks,
                bool frameDctFlag, const char* firstIncrement = "1") {
  startCode(w, 0x101 + row);
  w.u(5, 8).u(1, 0);
  int predictor[3] = {128, 128, 128};
  bool first = true;
  for (const std::vector<int>& blocks : macroblocks) {
    writeCode(w, first ? firstIncrement : "1");  // macroblock_address_increment
    first = false;
    w.u(1, 1);  // macroblock_type: intra
    if (frameDctFlag) w.u(1, 0);
    for (size_t b = 0; b < blocks.size(); ++b) {
      const int cc = b < 4 ? 0 : (b & 1) ? 2 : 1;
      intraBlock(w, cc == 0, &predictor[cc], blocks[b]);
    }
  }
}

Bytes finish(BitWriter& w) {
  startCode(w, 0x1B7);
  return w.data();
}

TEST(Mpeg2Synthetic, FieldPicturesPairAndAFirstFieldAloneIsHandedOutOnItsOwn) {
  BitWriter w;
  sequenceHeaders(w, {});
  const std::vector<int> top(6, 50), bottom(6, 150), frame(6, 90);
  intraPicture(w, 1, false);  // top field
  intraSlice(w, 0, {top}, false);
  intraPicture(w, 2, false);  // bottom field: pairs with it
  intraSlice(w, 0, {bottom}, false);
  intraPicture(w, 1, false);  // a top field followed by a frame picture: left alone
  intraSlice(w, 0, {top}, false);
  intraPicture(w, 3, false);
  intraSlice(w, 0, {frame}, false);  // frame_pred_frame_dct 1: no dct_type
  intraSlice(w, 1, {frame}, false);
  const std::vector<Picture> got = decodeWithCore(finish(w));
  ASSERT_EQ(got.size(), 3u);
  // The pair: lines alternate between the two fields' values.
  for (int y = 0; y < 32; ++y) EXPECT_EQ(got[0].planes[y * 16 + 3], y % 2 ? 150 : 50) << y;
  EXPECT_FALSE(got[0].damaged);
  // The lone top field: its own lines decoded, the other field's lines as the planes were.
  for (int y = 0; y < 32; y += 2) EXPECT_EQ(got[1].planes[y * 16 + 3], 50) << y;
  for (int y = 0; y < 32; ++y) EXPECT_EQ(got[2].planes[y * 16 + 3], 90) << y;
  EXPECT_FALSE(got[2].damaged);
}

// What follows the top field of a stream below before its P frame.
enum class AfterField { kGroupHeader, kSecondFieldWithoutSlices };

// A top field, then a group header (the field stays alone) or a bottom field header without
// slices, then a P frame predicted from that field's frame with a zero vector. *framedAt: the
// offset just past the start code of the P frame's first slice.
Bytes fieldThenPFrame(AfterField after, size_t* framedAt = nullptr) {
  BitWriter w;
  sequenceHeaders(w, {});
  intraPicture(w, 1, false);  // a top field
  intraSlice(w, 0, {std::vector<int>(6, 50)}, false);
  if (after == AfterField::kGroupHeader) {
    startCode(w, 0x1B8);               // group of pictures
    w.u(25, 1 << 12).u(1, 0).u(1, 0);  // time code with its marker bit; open, unbroken
  } else {
    intraPicture(w, 2, false);  // its bottom field, whose slices never come
  }
  startCode(w, 0x100);                       // a P frame picture
  w.u(10, 1).u(3, 2).u(16, 0xFFFF).u(1, 0).u(3, 7).u(1, 0);
  startCode(w, 0x1B5);
  w.u(4, 8).u(4, 1).u(4, 1).u(4, 15).u(4, 15);  // forward f_codes 1
  w.u(2, 0).u(2, 3).u(1, 1).u(1, 1).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0);
  w.u(1, 0).u(1, 0);
  for (int row = 0; row < 2; ++row) {
    startCode(w, 0x101 + row);
    if (row == 0 && framedAt) *framedAt = w.bitCount() / 8;
    w.u(5, 8).u(1, 0);
    // Increment 1; forward motion, not coded (table B.2); a zero vector.
    writeCode(w, "1 001 1 1");
  }
  return finish(w);
}

// The lines of the top field of a 4:2:0 picture, the only ones the pictures of that stream have
// from it: the lone field's other lines are whatever its buffer held (two decodes draw on
// different buffers), and the P frame copies its lines from the same lines of that field's
// frame.
Bytes topFieldLines(const Picture& p) {
  Bytes lines;
  const int cw = p.width / 2, ch = p.height / 2;
  size_t at = 0;
  for (auto [w, h] : {std::pair{p.width, p.height}, std::pair{cw, ch}, std::pair{cw, ch}}) {
    for (int y = 0; y < h; y += 2)
      lines.insert(lines.end(), p.planes.begin() + at + size_t(y) * w,
                   p.planes.begin() + at + size_t(y + 1) * w);
    at += size_t(w) * h;
  }
  return lines;
}

// A group header between a first field and the next picture ends the field's wait for its
// second. Threaded, a picture predicted from that lone field used to wait for rows of the other
// field that no job would ever decode; it now decodes as it does on the caller's thread.
TEST(Mpeg2Synthetic, AFirstFieldBeforeAGroupHeaderDoesNotHoldPicturesPredictedFromIt) {
  const Bytes stream = fieldThenPFrame(AfterField::kGroupHeader);
  DecodeOptions callers;
  callers.displayOrder = false;
  const std::vector<Picture> want = decodeWithCore(stream, callers);
  ASSERT_EQ(want.size(), 2u);
  for (int y = 0; y < 32; y += 2) EXPECT_EQ(want[1].planes[y * 16 + 3], 50) << y;
  DecodeOptions threaded = callers;
  threaded.workers = 2;
  const std::vector<Picture> got = decodeWithCore(stream, threaded);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(topFieldLines(got[i]) == topFieldLines(want[i])) << i;
}

// Every worker of the shared decoder pool held at a gate until release(), so that picture jobs
// started meanwhile wait in its queue.
class HeldDecoderPool {
 public:
  HeldDecoderPool() {
    TspOs::createWorkerPool(0);
    for (Gate& g : gates_) {
      if (TspOs::startJob(&wait, &g, &g.completion) != 0) return;
      // The guard only ends a hang: a worker takes a queued job at once.
      if (g.entered.wait(30000) != TspSemaphore::WaitResult::Signalled) return;
    }
    holding_ = true;
  }
  ~HeldDecoderPool() { release(); }
  bool holding() const { return holding_; }
  void release() {
    for (Gate& g : gates_) {
      if (g.completion == kTspNoHandle) continue;
      g.open.release();
      TspOs::waitInfinite(g.completion);
      TspOs::closeHandle(g.completion);
      g.completion = kTspNoHandle;
    }
    holding_ = false;
  }

 private:
  struct Gate {
    TspSemaphore entered{0, 1}, open{0, 1};
    TspHandle completion = kTspNoHandle;
  };
  static int wait(void* gate) {
    static_cast<Gate*>(gate)->entered.release();
    static_cast<Gate*>(gate)->open.wait();
    return 0;
  }
  std::array<Gate, TspWorkerPool::kDecoderPool.workers> gates_;
  bool holding_ = false;
};

class PictureRecorder : public Collector {
 public:
  void attachPendingData(mpv::Mpeg2Picture* p) override {
    begun.push_back(p);
    Collector::attachPendingData(p);
  }
  std::vector<mpv::Mpeg2Picture*> begun;
};

// Whether a row semaphore has been posted; a posted one is left posted.
bool rowPosted(int32_t slot) {
  if (TspOs::semaphoreWait(slot, 0) != 0) return false;
  TspOs::semaphorePost(slot);
  return true;
}

// A first field whose second never decodes, closed while its job still waits in the pool's
// queue: by a group header (the field stays alone) or by the next picture after a second field
// without slices. The second field's rows are posted (nothing will decode them); the first
// field's own rows are left to its job, so a picture predicted from them waits for the samples
// rather than reading the buffer before the job has written it.
TEST(Mpeg2Synthetic, AFirstFieldWithoutADecodedSecondLeavesItsOwnRowsToItsJob) {
  for (AfterField after : {AfterField::kGroupHeader, AfterField::kSecondFieldWithoutSlices}) {
    SCOPED_TRACE(after == AfterField::kGroupHeader ? "group header" : "second field");
    size_t framedAt = 0;
    const Bytes stream = fieldThenPFrame(after, &framedAt);
    ASSERT_GT(framedAt, 0u);
    DecodeOptions o;
    o.displayOrder = false;
    o.workers = 4;  // a job slot of its own for every picture: no start waits for the field's job
    PictureRecorder recorder;
    mpv::Mpeg2VideoCore core(&recorder);
    applyOptions(core, o);
    uint32_t seen = 0;
    HeldDecoderPool pool;  // released before the core goes, which waits for its jobs
    ASSERT_TRUE(pool.holding());
    // Up to the P frame's first slice: its header, and what came before it, processed.
    feedCore(core, stream, 0, framedAt, o.chunk, &seen);
    ASSERT_EQ(recorder.begun.size(), after == AfterField::kGroupHeader ? 2u : 3u);
    const mpv::Mpeg2Picture* field = recorder.begun[0];
    ASSERT_TRUE(field->threadedRows);
    ASSERT_EQ(field->pendingJobs, 1);  // its job is queued behind the gates
    for (int32_t slot : field->rows[0]) EXPECT_FALSE(rowPosted(slot));
    for (int32_t slot : field->rows[1]) EXPECT_TRUE(rowPosted(slot));
    pool.release();
    feedCore(core, stream, framedAt, stream.size(), o.chunk, &seen);
    core.finish();
    while (core.handOutNext()) {}
    DecodeOptions callers = o;
    callers.workers = 1;
    const std::vector<Picture> want = decodeWithCore(stream, callers);
    ASSERT_EQ(recorder.pictures.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_TRUE(topFieldLines(recorder.pictures[i]) == topFieldLines(want[i])) << i;
  }
}

// One 16x16 4:4:4 intra picture of one macroblock whose twelve blocks are flat at 10, 20, ..., 120:
// luma 0..3, then Cb 4, Cr 5, Cb 6, Cr 7, Cb 8, Cr 9, Cb 10, Cr 11.
Bytes fourFourFourStream() {
  BitWriter w;
  Sequence s;
  s.chromaFormat = 3;
  s.height = 16;
  s.progressive = 1;
  sequenceHeaders(w, s);
  intraPicture(w, 3, true);
  intraSlice(w, 0, {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}}, false);
  return finish(w);
}

TEST(Mpeg2Synthetic, FourFourFourMacroblocksPlaceTheirTwelveBlocks) {
  const std::vector<Picture> got = decodeWithCore(fourFourFourStream());
  ASSERT_EQ(got.size(), 1u);
  const Bytes& p = got[0].planes;
  const auto at = [&](int plane, int x, int y) { return p[plane * 256 + y * 16 + x]; };
  // Luma: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
  EXPECT_EQ(at(0, 0, 0), 10);
  EXPECT_EQ(at(0, 8, 0), 20);
  EXPECT_EQ(at(0, 0, 8), 30);
  EXPECT_EQ(at(0, 8, 8), 40);
  // Chroma: the first pair top left, the second bottom left, the third top right, the fourth
  // bottom right.
  EXPECT_EQ(at(1, 0, 0), 50);
  EXPECT_EQ(at(2, 0, 0), 60);
  EXPECT_EQ(at(1, 0, 8), 70);
  EXPECT_EQ(at(2, 0, 8), 80);
  EXPECT_EQ(at(1, 8, 0), 90);
  EXPECT_EQ(at(2, 8, 0), 100);
  EXPECT_EQ(at(1, 8, 8), 110);
  EXPECT_EQ(at(2, 8, 8), 120);
}

TEST(Mpeg2Synthetic, AnEscapeBeforeIncrementOneStartsTheSliceAtColumn33) {
  BitWriter w;
  Sequence s;
  s.width = 40 * 16;
  s.height = 16;
  s.progressive = 1;
  sequenceHeaders(w, s);
  intraPicture(w, 3, true);
  intraSlice(w, 0, {std::vector<int>(6, 200)}, false, "0000 0001 000 1");
  const std::vector<Picture> got = decodeWithCore(finish(w));
  ASSERT_EQ(got.size(), 1u);
  const Bytes& p = got[0].planes;
  EXPECT_EQ(p[33 * 16 + 5], 200);  // column 33, row 0
  EXPECT_EQ(p[32 * 16 + 15], 0);   // column 32 untouched
  EXPECT_EQ(p[34 * 16], 0);        // column 34 untouched
  EXPECT_TRUE(got[0].damaged);     // 39 of 40 macroblocks missing
}

// "//" of the standard: integer division rounding half away from zero.
int roundedHalf(int x) { return x >= 0 ? (x + 1) / 2 : -((-x + 1) / 2); }

TEST(Mpeg2Synthetic, DualPrimeVectorsFollowTheClause) {
  for (int v = -64; v <= 64; ++v)
    for (int m : {1, 3})
      for (int dmv : {-1, 0, 1})
        for (int e : {-1, 0, 1})
          ASSERT_EQ(mpv::dualPrimeComponent(v, m, dmv, e), roundedHalf(v * m) + dmv + e)
              << v << " " << m;
  // Fixed cases: vector (5, -3) with dmvector (1, -1).
  EXPECT_EQ(mpv::dualPrimeComponent(5, 3, 1, 0), 9);      // 15 // 2 = 8, + 1
  EXPECT_EQ(mpv::dualPrimeComponent(-3, 3, -1, -1), -7);  // -9 // 2 = -5, - 1 - 1
  EXPECT_EQ(mpv::dualPrimeComponent(-3, 1, -1, 1), -2);   // -3 // 2 = -2, - 1 + 1
  // m and e by parities (table 7-11 and 7-12).
  EXPECT_EQ(mpv::dualPrimeScale(true, true), 1);
  EXPECT_EQ(mpv::dualPrimeScale(false, true), 3);
  EXPECT_EQ(mpv::dualPrimeScale(true, false), 3);
  EXPECT_EQ(mpv::dualPrimeScale(false, false), 1);
  EXPECT_EQ(mpv::dualPrimeCorrection(true), -1);
  EXPECT_EQ(mpv::dualPrimeCorrection(false), 1);
}

TEST(Mpeg2Synthetic, FourFourFourPicturesAreNeitherDescribedNorConverted) {
  const Bytes stream = fourFourFourStream();
  MpvHandle* h = mpvdec_create();
  mpvdec_control_v1(h, 0, kMpvStart, nullptr, 0);
  size_t at = 0;
  uint32_t status = 0;
  while (at < stream.size() && !(status & kMpvStatusPictureOut)) {
    at += size_t(mpvdec_decode_v1(h, stream.data() + at, int32_t(stream.size() - at)));
    status = uint32_t(mpvdec_control_v1(h, 0, kMpvTakeStatus, nullptr, 0));
  }
  for (int guard = 0; guard < 4 && !(status & kMpvStatusPictureOut); ++guard) {
    mpvdec_decode_v1(h, nullptr, 0);
    status = uint32_t(mpvdec_control_v1(h, 0, kMpvTakeStatus, nullptr, 0));
  }
  ASSERT_TRUE(status & kMpvStatusPictureOut);
  EXPECT_TRUE(status & kMpvStatusDecoded);
  VideoPictureDesc d{};
  EXPECT_EQ(mpvdec_control_v1(h, 0, kMpvConvert, &d, sizeof d), -1);
  EXPECT_EQ(d.fourcc, 0u);
  std::vector<uint8_t> yuy2(16 * 16 * 2);
  VideoPictureDesc out = mpeg2drive::yuy2Destination(yuy2.data(), 16, 16);
  EXPECT_EQ(mpvdec_control_v1(h, 0, kMpvConvert, &out, sizeof out), -1);
  mpvdec_destroy(h);
}

}  // namespace
