// Where the time of picture jobs goes, for the threads benchmark: built only with the cmake
// option SENTRAVA_H264_JOB_TIMES (the definition of the same name), which the product never
// sets. Without it every call below is empty and the hot paths are as they were.
//
// With it the process sums, over every picture job of every decoder, the time the caller's
// thread waits for a free slot, for a running place for its next job, for a picture before
// it is handed out, for the jobs still reading a frame store it takes anew, and at a flush;
// the time from a job's submission to its start on a worker (the pool's wake-up); the time the jobs wait for reference rows, and how much of it and how
// often the row was not yet posted (the job slept); and the jobs' own run time. The sums go to standard error when the process ends.
// With SENTRAVA_H264_JOB_TRACE=FILE in the environment the process also writes each job's
// events (the caller's entry into a submission, the submission, the start and end on a
// worker, the caller's collection) with their times to FILE at exit, which
// bench/h264/job_timeline.py turns into jobs in flight and the caller's time away.
#pragma once

#include <cstdint>

enum H264JobTime : int32_t {
  kH264TimeSlotWait,    // caller: the oldest job, every slot in flight
  kH264TimeOldestWait,  // caller: a running place for the next job (one already waits)
  kH264TimeFetchWait,   // caller: a picture's job before the picture is handed out
  kH264TimeFlushWait,   // caller: every job at a flush or reset
  kH264TimeStartDelay,  // submission to the job's first instruction on a worker
  kH264TimeRowWait,     // jobs: waits for reference rows
  kH264TimeRowBlocked,  // jobs: those of them that found the row not yet posted
  kH264TimeJobRun,      // jobs: start to completion
  kH264TimeStoreWait,   // caller: the jobs reading a frame store taken for a new picture
  kH264TimeCount
};

#ifdef SENTRAVA_H264_JOB_TIMES
// Monotonic nanoseconds.
int64_t h264_job_time_now();
// Adds `since` to now to the sum `which` (and one to its count).
void h264_job_time_add(H264JobTime which, int64_t since);
#else
inline int64_t h264_job_time_now() { return 0; }
inline void h264_job_time_add(H264JobTime, int64_t) {}
#endif
