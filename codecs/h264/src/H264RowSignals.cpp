// Macroblock-row progress signalling.
#include "H264RowSignals.h"

#include "host/RowSignal.h"
#include "host/TspOs.h"

namespace {

void post(const int32_t* table, int32_t index) {
  if (table && table[index] >= 0) h264_sem_post(&table[index]);
}

}  // namespace

int32_t h264_row_wait(const int32_t* slot, int32_t timeoutMs) {
  if (TspOs::semaphoreWait(*slot, timeoutMs) == 1) return 1;
  return h264_sem_post(slot);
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
