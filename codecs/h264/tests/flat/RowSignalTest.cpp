// Macroblock-row progress signalling over the host's semaphore table: frame and field rows,
// the second field's wait for the first, the rows a slice skips, the bound of every wait and
// the release of an unpaired field, and the reader's side: a reader of a reference picture
// waits only for the rows that hold the lines it needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "H264PictureJobs.h"
#include "H264RowSignals.h"
#include "H264SliceSetup.h"
#include "host/RowSignal.h"
#include "host/TspOs.h"

namespace {

// One table of row slots, open while it lives.
class RowTable {
 public:
  explicit RowTable(int rows) : slots_(std::size_t(rows), -1) {
    TspOs::semaphoreTableInit(4096, 1);
    for (int32_t& slot : slots_) EXPECT_EQ(TspOs::semaphoreOpen(0, &slot), 0);
  }
  ~RowTable() {
    for (int32_t slot : slots_) TspOs::semaphoreClose(slot);
  }
  int32_t* data() { return slots_.data(); }
  // Whether row r was posted (without taking its count).
  bool posted(int r) {
    if (TspOs::semaphoreWait(slots_[std::size_t(r)], 0) != 0) return false;
    h264_sem_post(&slots_[std::size_t(r)]);
    return true;
  }
  int postedCount() {
    int n = 0;
    for (std::size_t r = 0; r < slots_.size(); ++r) n += posted(int(r)) ? 1 : 0;
    return n;
  }

 private:
  std::vector<int32_t> slots_;
};

H264RowSignals frameSignals(RowTable& frame, RowTable& top, RowTable& bottom, int rows) {
  H264RowSignals s{};
  s.enabled = 1;
  s.own = frame.data();
  s.other[0] = top.data();
  s.other[1] = bottom.data();
  s.rows = rows;
  s.waitLimitMs = kH264RowWaitLimitMs;
  return s;
}

TEST(RowSignalTest, WithSignallingOffNothingIsPosted) {
  RowTable frame(8), top(4), bottom(4);
  H264RowSignals s = frameSignals(frame, top, bottom, 8);
  s.enabled = 0;
  h264_signal_rows_range(&s, 0, 8);
  EXPECT_EQ(frame.postedCount() + top.postedCount() + bottom.postedCount(), 0);
  int32_t damaged = 0;
  s.damaged = &damaged;
  EXPECT_EQ(h264_row_wait_for(&s, top.data(), 0), 1);  // no wait
  EXPECT_EQ(damaged, 0);
}

TEST(RowSignalTest, AFrameOf68RowsPostsItsRowsAndTheFieldRowsTheyComplete) {
  RowTable frame(68), top(34), bottom(34);
  H264RowSignals s = frameSignals(frame, top, bottom, 68);
  for (int r = 0; r < 68; ++r) {
    h264_signal_mb_rows(&s, r);
    EXPECT_TRUE(frame.posted(r));
    int fieldRow = r / 2;
    // Field row k is posted right after frame row 2k + 1, not before.
    EXPECT_EQ(top.posted(fieldRow), (r & 1) == 1) << "frame row " << r;
    EXPECT_EQ(bottom.posted(fieldRow), (r & 1) == 1) << "frame row " << r;
  }
  EXPECT_EQ(frame.postedCount(), 68);
  EXPECT_EQ(top.postedCount(), 34);
  EXPECT_EQ(bottom.postedCount(), 34);
}

TEST(RowSignalTest, MbaffPairRowsPostBothRowsAndTheFieldRow) {
  RowTable frame(8), top(4), bottom(4);
  H264RowSignals s = frameSignals(frame, top, bottom, 8);
  s.mbaff = 1;
  h264_signal_rows_range(&s, 0, 4);  // pair rows 0 and 2
  for (int r = 0; r < 4; ++r) EXPECT_TRUE(frame.posted(r));
  EXPECT_FALSE(frame.posted(4));
  EXPECT_TRUE(top.posted(0) && top.posted(1) && bottom.posted(0) && bottom.posted(1));
  EXPECT_FALSE(top.posted(2));
}

TEST(RowSignalTest, ASecondFieldPostsFrameRowsOnceTheFirstFieldHasTheRow) {
  RowTable frame(16), first(8), second(8);
  // The first field has finished rows 0 to 7.
  for (int r = 0; r < 8; ++r) h264_sem_post(&first.data()[r]);
  H264RowSignals s{};
  s.enabled = 1;
  s.fieldPicture = 1;
  s.own = second.data();
  s.other[0] = frame.data();
  s.other[1] = first.data();
  s.rows = 8;
  s.waitLimitMs = kH264RowWaitLimitMs;
  h264_signal_mb_rows(&s, 7);
  EXPECT_TRUE(second.posted(7));
  EXPECT_TRUE(frame.posted(14));
  EXPECT_TRUE(frame.posted(15));
  EXPECT_FALSE(frame.posted(13));
  // The first field's row stays open for other readers.
  EXPECT_TRUE(first.posted(7));
  // A first field itself posts only its own rows.
  H264RowSignals f = s;
  f.own = first.data();
  f.other[1] = second.data();
  f.firstField = 1;
  RowTable frame2(16);
  f.other[0] = frame2.data();
  h264_signal_mb_rows(&f, 3);
  EXPECT_EQ(frame2.postedCount(), 0);
}

TEST(RowSignalTest, ASliceThatStartsLaterFirstPostsTheRowsBefore) {
  RowTable frame(8), top(4), bottom(4);
  H264RowSignals s = frameSignals(frame, top, bottom, 8);
  h264_signal_rows_range(&s, 0, 3);  // a slice that ended in row 2
  h264_signal_rows_range(&s, 3, 5);  // the next begins in row 5: rows 3 and 4 first
  for (int r = 0; r < 5; ++r) EXPECT_TRUE(frame.posted(r)) << r;
  EXPECT_FALSE(frame.posted(5));
  h264_signal_rows_range(&s, 5, 100);  // the end of the picture: every row left
  EXPECT_EQ(frame.postedCount(), 8);
}

// A second field whose first field never finishes its row: the wait ends at its bound, the
// second field is marked damaged and still posts the frame rows.
TEST(RowSignalTest, AnExpiredWaitMarksThePictureDamagedAndGoesOn) {
  RowTable frame(4), first(2), second(2);
  int32_t damaged = 0;
  H264RowSignals s{};
  s.enabled = 1;
  s.fieldPicture = 1;
  s.own = second.data();
  s.other[0] = frame.data();
  s.other[1] = first.data();
  s.rows = 2;
  s.waitLimitMs = 1;
  s.damaged = &damaged;
  h264_signal_mb_rows(&s, 0);
  EXPECT_EQ(damaged, 1);
  EXPECT_TRUE(frame.posted(0));
  EXPECT_TRUE(frame.posted(1));
  EXPECT_FALSE(first.posted(0));  // an expired wait posts nothing back
}

TEST(RowSignalTest, AnUnpairedFieldReleasesTheFrameRows) {
  RowTable frame(6), field(3), other(3);
  H264RowSignals s{};
  s.enabled = 1;
  s.fieldPicture = 1;
  s.firstField = 1;
  s.own = field.data();
  s.other[0] = frame.data();
  s.other[1] = other.data();
  s.rows = 3;
  h264_signal_rows_range(&s, 0, 3);
  EXPECT_EQ(frame.postedCount(), 0);
  h264_release_unpaired_field(&s);
  EXPECT_EQ(frame.postedCount(), 6);
}

// A reference frame store of `rows` macroblock rows whose records post through the tables.
struct RefStore {
  RefStore(int rows, bool fieldPair) : frame(rows), top(rows / 2), bottom(rows / 2) {
    fs = std::make_unique<FrameStore>();
    fs->heightMbs = rows;
    fs->fieldPair = fieldPair ? 1 : 0;
    RowTable* tables[3] = {&frame, &top, &bottom};
    for (int s = 0; s < 3; ++s) {
      H264PictureRecord& p = fs->pictures[s];
      p.frameStore = fs.get();
      p.identifier = 8 + s;
      p.field_pic_flag = s != kStructFrame;
      p.bottom_field_flag = s == kStructBottom;
      p.mbRows = s == kStructFrame ? rows : rows / 2;
      p.rowSignals = tables[s]->data();
    }
  }
  H264PictureRecord* record(int s) { return &fs->pictures[s]; }
  RowTable frame, top, bottom;
  std::unique_ptr<FrameStore> fs;
};

// A reader with the zero bound: a row not posted yet expires at once (no waiting on the clock)
// and marks the reader's picture damaged.
struct Reader {
  Reader() {
    p.signals.enabled = 1;
    p.signals.waitLimitMs = 0;
    p.signals.damaged = &damaged;
    std::fill(std::begin(p.ready), std::end(p.ready), int16_t(-1));
  }
  // Asks for luma line `need` of `ref`: true when the rows were there.
  bool read(const H264PictureRecord* ref, int32_t need) {
    damaged = 0;
    h264_ref_lines_needed(&p, ref, need);
    return damaged == 0;
  }
  H264RowProgress p{};
  int32_t damaged = 0;
};

void postRows(RowTable& table, int from, int to) {
  for (int r = from; r < to; ++r) h264_sem_post(&table.data()[r]);
}

TEST(RowSignalTest, AReaderGoesOnOnceTheRowHoldingItsLastLineIsPosted) {
  RefStore ref(8, false);
  postRows(ref.frame, 0, 4);  // rows 0 to 3 of 8: the picture is still being decoded
  struct Case {
    int32_t need;
    bool there;
  } cases[] = {{0, true}, {47, true}, {63, true}, {64, false}, {127, false}, {2000, false}};
  for (const Case& c : cases) {
    Reader reader;
    EXPECT_EQ(reader.read(ref.record(kStructFrame), c.need), c.there) << "line " << c.need;
  }
  postRows(ref.frame, 4, 8);
  Reader reader;
  EXPECT_TRUE(reader.read(ref.record(kStructFrame), 2000));  // beyond the end: the last row
}

TEST(RowSignalTest, OneWaitCoversTheWholeRowForTheNextBlocks) {
  RefStore ref(8, false);
  postRows(ref.frame, 0, 4);
  Reader reader;
  ASSERT_TRUE(reader.read(ref.record(kStructFrame), 49));  // row 3
  EXPECT_EQ(reader.p.ready[ref.record(kStructFrame)->identifier], 63);
  // Row 3 taken away: a block that needs no line below it does not ask again.
  ASSERT_EQ(TspOs::semaphoreWait(ref.frame.data()[3], 0), 0);
  EXPECT_TRUE(reader.read(ref.record(kStructFrame), 63));
  EXPECT_FALSE(reader.read(ref.record(kStructFrame), 64));
}

TEST(RowSignalTest, AFrameOfTwoFieldsWaitsForTheRowsOfBothFields) {
  RefStore ref(8, true);
  postRows(ref.top, 0, 3);
  {
    Reader reader;
    EXPECT_TRUE(reader.read(ref.record(kStructTop), 40));     // field row 2
    EXPECT_FALSE(reader.read(ref.record(kStructFrame), 80));  // field line 40: bottom not there
  }
  postRows(ref.bottom, 0, 3);
  Reader reader;
  EXPECT_TRUE(reader.read(ref.record(kStructFrame), 80));
  EXPECT_FALSE(reader.read(ref.record(kStructFrame), 96));  // field row 3
  EXPECT_EQ(ref.frame.postedCount(), 0);                    // the frame's own rows are not used
}

TEST(RowSignalTest, ARecordWithoutRowSlotsIsWaitedForWhole) {
  RefStore ref(4, false);
  H264PictureRecord* frame = ref.record(kStructFrame);
  int32_t noSlots[4] = {-1, -1, -1, -1};
  frame->rowSignals = noSlots;
  RowTable done(1);
  frame->doneSignal = done.data()[0] + 1;
  Reader early;
  EXPECT_FALSE(early.read(frame, 0));
  postRows(done, 0, 1);
  Reader reader;
  EXPECT_TRUE(reader.read(frame, 0));
  EXPECT_EQ(reader.p.ready[frame->identifier], 0x7FFF);  // the whole picture is there
}

// A picture job's side: rows are posted as the slices pass them, a frame or field picture's row
// as soon as it is decoded (filtered then: the row below takes its intra predictors from the
// row cache), an MBAFF frame's pair row once the pair row below it is decoded; a frame posts the
// field rows its odd rows complete.
// A frame of 8 rows of 2 macroblocks being decoded by a picture job, its progress on
// `rowStep` rows at a time (2: an MBAFF frame's pair rows). No macroblock is decoded, so
// nothing is filtered: only the posting is seen.
struct JobProgress {
  RefStore own{8, false};
  std::vector<H264MbInfo> info = std::vector<H264MbInfo>(8 * 2);
  std::unique_ptr<H264SliceContext> context = std::make_unique<H264SliceContext>();
  H264RowProgress& p = context->ownProgress;

  JobProgress(int32_t serial, int32_t rowStep) {
    own.fs->serial = serial;
    for (H264MbInfo& m : info) m.sliceNum = -1;
    H264PictureRecord* picture = own.record(kStructFrame);
    picture->mbInfo = info.data();
    picture->widthMbs = 2;
    context->picture = picture;
    p.signals = frameSignals(own.frame, own.top, own.bottom, 8);
    p.signals.mbaff = rowStep == 2;
    p.progressive = 1;
    p.rowStep = rowStep;
    p.picture = picture;
    p.serial = serial;
    context->progress = &p;
  }
};

TEST(RowSignalTest, RowsArePostedAsTheSlicesPassThem) {
  JobProgress job(7, 1);
  RefStore& own = job.own;
  FrameStore* fs = own.fs.get();
  H264RowProgress& p = job.p;
  auto& context = job.context;

  h264_jobs_rows_decoded(context.get(), 3);  // rows 0 to 2 decoded
  EXPECT_TRUE(own.frame.posted(2));
  EXPECT_FALSE(own.frame.posted(3));  // not decoded yet
  EXPECT_EQ(p.deblockedRows, 3);
  EXPECT_TRUE(own.top.posted(0));
  EXPECT_TRUE(own.bottom.posted(0));
  EXPECT_FALSE(own.top.posted(1));  // field row 1 waits for frame row 3
  h264_jobs_rows_decoded(context.get(), 2);  // no step back
  EXPECT_EQ(own.frame.postedCount(), 3);
  h264_jobs_rows_decoded(context.get(), 8);  // the last row: nothing below it to wait for
  EXPECT_EQ(own.frame.postedCount(), 8);
  EXPECT_EQ(own.top.postedCount(), 4);
  // Another picture in the same record (a later use of the store) is not this progress's.
  RefStore other(8, false);
  p.signals = frameSignals(other.frame, other.top, other.bottom, 8);
  p.decodedRows = p.deblockedRows = p.postedRows = 0;
  fs->serial = 8;
  h264_jobs_rows_decoded(context.get(), 8);
  EXPECT_EQ(other.frame.postedCount(), 0);
}

// An MBAFF frame by pair rows: a pair row is posted (both its rows and the field row of each
// field) once the pair row below it is decoded.
TEST(RowSignalTest, MbaffPairRowsArePostedOnceThePairRowBelowIsDecoded) {
  JobProgress job(3, 2);
  RefStore& own = job.own;
  auto& context = job.context;

  h264_jobs_rows_decoded(context.get(), 2);  // pair row 0 decoded: nothing to post yet
  EXPECT_EQ(own.frame.postedCount(), 0);
  h264_jobs_rows_decoded(context.get(), 4);  // pair row 1 decoded: pair row 0 is posted
  EXPECT_EQ(own.frame.postedCount(), 2);
  EXPECT_TRUE(own.frame.posted(0) && own.frame.posted(1));
  EXPECT_TRUE(own.top.posted(0) && own.bottom.posted(0));
  EXPECT_FALSE(own.top.posted(1));
  h264_jobs_rows_decoded(context.get(), 8);  // the last pair row
  EXPECT_EQ(own.frame.postedCount(), 8);
  EXPECT_EQ(own.top.postedCount(), 4);
  EXPECT_EQ(own.bottom.postedCount(), 4);
}

}  // namespace
