// Macroblock-row progress signalling between pictures decoded at the same time: each picture
// posts one semaphore of the host's shared table per finished macroblock row (host/RowSignal.h),
// and a reader of a reference picture waits for the rows it needs. The rules map progress
// between frame and field rows, so that a field can predict from a frame still being decoded
// and a frame from a field pair.
//
// Waits are bounded: a row that does not come within the limit lets the waiter on, with its
// picture marked damaged, so that a lost or failed picture never blocks the decoder.
#pragma once

#include <cstdint>

#include "H264PictureStore.h"

// The tables one picture signals through, each an array of semaphore-table slots (-1 closed).
struct H264RowSignals {
  int32_t enabled;     // 0: nothing posts or waits
  int32_t* own;        // the picture's own rows (frame rows, or the field's rows)
  // Frame picture: the top-field and the bottom-field tables of its frame store. Field
  // picture: the frame table of its frame store and the opposite field's table.
  int32_t* other[2];
  int32_t fieldPicture;
  int32_t mbaff;
  int32_t firstField;   // a field whose other field is decoded after it
  int32_t rows;         // macroblock rows of the own table
  int32_t waitLimitMs;  // the bound of every wait
  int32_t* damaged;     // set to 1 when a wait expires (the waiting picture's flag), or null
};

// The default bound of a row wait. Under ThreadSanitizer decoding runs ten and more times
// slower, and the bound grows with it: a row still being decoded is not taken for a lost one
// (the waiter would read the rows as they are written).
#if defined(__SANITIZE_THREAD__)
#define H264_ROW_WAIT_SLOWER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define H264_ROW_WAIT_SLOWER 1
#endif
#endif
#ifdef H264_ROW_WAIT_SLOWER
constexpr int32_t kH264RowWaitLimitMs = 30000;
#else
constexpr int32_t kH264RowWaitLimitMs = 2000;
#endif

// Waits for the row's semaphore to be posted and leaves it posted for every other reader: 0,
// 1 when the wait expired, negative for a slot not in use.
int32_t h264_row_wait(const int32_t* slot, int32_t timeoutMs);
// Waits for row `row` of `table` when signalling is on; an expired wait marks the picture of
// `signals` damaged. 1 when the row is there (or signalling is off), 0 when the wait expired.
int32_t h264_row_wait_for(H264RowSignals* signals, const int32_t* table, int32_t row);
// Row `row` of the picture is complete (for MBAFF the top row of a pair row): posts it and the
// field or frame rows it completes. A second field first waits for the same row of the first.
void h264_signal_mb_rows(H264RowSignals* signals, int32_t row);
// Signals rows from..to-1 one at a time (two at a time for MBAFF): the rows a slice skipped at
// its start, or every row left when a picture ends (its slices missing or failed).
void h264_signal_rows_range(H264RowSignals* signals, int32_t from, int32_t to);
// A first field whose other field never comes: posts the frame rows it left waiting.
void h264_release_unpaired_field(H264RowSignals* signals);

// What a picture job knows of row progress while it decodes: the tables it posts, how far its
// own picture has come, and, per reference picture, how far that one is known to be complete.
struct H264RowProgress {
  H264RowSignals signals;
  // Rows are filtered and posted while the picture is decoded (frames and fields without
  // slice groups); otherwise every row is posted when the picture ends.
  int32_t progressive;
  int32_t rowStep;        // rows filtered and posted together: 2 in MBAFF frames (a pair row)
  int32_t decodedRows;    // every macroblock above this row is decoded (or will never be)
  int32_t deblockedRows;  // rows the loop filter has passed
  int32_t postedRows;
  H264PictureRecord* picture;
  int32_t serial;  // the picture's frame store serial when the progress began
  // The picture's store was left undecoded by a skip rule or made for a frame_num gap: its
  // lost macroblocks stay as they are. Taken on the caller's thread, which goes on marking
  // the store's other bits while the job runs.
  int32_t keepLost;
  // Slices decoded in parallel (H264SliceJobs.h): the team a thread's progress reports its
  // rows to; null in a picture job's own progress.
  struct H264SliceTeam* team;
  // Per reference (by picture identifier): the largest line requirement already waited for.
  int16_t ready[256];
};

// Luma lines a reader asks for below the last line of its block: the interpolation window (3)
// and the lines the filtering of the next macroblock row still changes in a posted row.
constexpr int32_t kH264RowWaitMargin = 19;

// Waits until `ref` is complete down to luma line `need` (in the reference's own lines) as
// far as the rows posted show: the row that holds line need (its bottom lines may still
// change; readers keep the margin above). A frame of two fields waits for both fields' rows.
void h264_wait_ref_lines(H264RowProgress* progress, const H264PictureRecord* ref, int32_t need);

// The inline test of every reference read: a wait only when the line is below what is known.
inline void h264_ref_lines_needed(H264RowProgress* progress, const H264PictureRecord* ref,
                                  int32_t need) {
  if (progress && need > progress->ready[ref->identifier & 255])
    h264_wait_ref_lines(progress, ref, need);
}
