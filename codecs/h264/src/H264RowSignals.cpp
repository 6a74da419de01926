// Macroblock-row progress signalling.
#include "H264RowSignals.h"

#include "H264JobTimes.h"
#include "host/RowSignal.h"
#include "host/TspOs.h"

namespace {

void post(const int32_t* table, int32_t index) {
  if (table && table[index] >= 0) h264_sem_post(&table[index]);
}

}  // namespace

// A posted row stays posted: the wait leaves its count, and a post wakes every waiter at once.
int32_t h264_row_wait(const int32_t* slot, int32_t timeoutMs) {
  int64_t since = h264_job_time_now();
#ifdef SENTRAVA_H264_JOB_TIMES
  // The account also counts the waits that found their row not yet posted.
  if (TspOs::semaphoreWaitPosted(*slot, 0) == 1) {
    int32_t result = TspOs::semaphoreWaitPosted(*slot, timeoutMs);
    h264_job_time_add(kH264TimeRowBlocked, since);
    h264_job_time_add(kH264TimeRowWait, since);
    return result;
  }
#endif
  int32_t result = TspOs::semaphoreWaitPosted(*slot, timeoutMs);
  h264_job_time_add(kH264TimeRowWait, since);
  return result;
}

int32_t h264_row_wait_for(H264RowSignals* signals, const int32_t* table, int32_t row) {
  if (!signals->enabled || !table || table[row] < 0) return 1;
  if (h264_row_wait(&table[row], signals->waitLimitMs) != 1) return 1;
  if (signals->damaged) *signals->damaged = 1;
  return 0;
}

void h264_signal_mb_rows(H264RowSignals* s, int32_t row) {
  if (!s->enabled) return;
  post(s->own, row);
  if (s->mbaff) {
    post(s->own, row | 1);
    post(s->other[0], row >> 1);
    post(s->other[1], row >> 1);
  } else if (!s->fieldPicture) {
    // A field row is complete when both frame rows that hold its lines are.
    if (row & 1) {
      post(s->other[0], row >> 1);
      post(s->other[1], row >> 1);
    }
  } else if (!s->firstField) {
    // Frame rows 2r and 2r + 1 need row r of both fields.
    h264_row_wait_for(s, s->other[1], row);
    post(s->other[0], 2 * row);
    post(s->other[0], 2 * row + 1);
  }
}

void h264_signal_rows_range(H264RowSignals* s, int32_t from, int32_t to) {
  int32_t step = s->mbaff ? 2 : 1;
  for (int32_t row = from < 0 ? 0 : from; row < to && row < s->rows; row += step)
    h264_signal_mb_rows(s, row);
}

void h264_release_unpaired_field(H264RowSignals* s) {
  if (!s->enabled || !s->fieldPicture) return;
  for (int32_t row = 0; row < s->rows; ++row) {
    post(s->other[0], 2 * row);
    post(s->other[0], 2 * row + 1);
  }
}

namespace {

// Waits for the row of `record` that holds line `need`; a record whose rows were never opened
// (its job could not get them) is waited for as a whole, by its completion signal. The
// result is the largest line requirement the wait covers.
int32_t waitRecordRow(H264RowProgress* p, const H264PictureRecord* record, int32_t need) {
  const int32_t* table = record->rowSignals;
  int32_t rows = record->mbRows;
  int32_t row = need >> 4;
  bool last = row >= rows - 1;
  if (last) row = rows - 1;
  if (row < 0) row = 0;
  if (table && rows > 0 && table[row] >= 0) {
    h264_row_wait_for(&p->signals, table, row);
  } else if (record->doneSignal > 0 && record != p->picture) {
    int32_t slot = record->doneSignal - 1;
    h264_row_wait_for(&p->signals, &slot, 0);
    return 0x7FFF;
  }
  return last ? 0x7FFF : 16 * row + 15;
}

}  // namespace

void h264_wait_ref_lines(H264RowProgress* p, const H264PictureRecord* ref, int32_t need) {
  if (need < 0) need = 0;
  int32_t covered = 0x7FFF;
  const FrameStore* fs = ref->frameStore;
  if (p->signals.enabled && fs && ref != p->picture) {
    if (!ref->field_pic_flag && fs->fieldPair) {
      // A frame of two field pictures: line L of the frame is line L / 2 of one field.
      int32_t top = waitRecordRow(p, &fs->pictures[kStructTop], need >> 1);
      int32_t bottom = waitRecordRow(p, &fs->pictures[kStructBottom], need >> 1);
      int32_t field = top < bottom ? top : bottom;
      covered = field >= 0x3FFF ? 0x7FFF : 2 * field + 1;
    } else {
      covered = waitRecordRow(p, ref, need);
    }
  }
  if (covered < need) covered = need;
  p->ready[ref->identifier & 255] = int16_t(covered < 0x7FFF ? covered : 0x7FFF);
}
