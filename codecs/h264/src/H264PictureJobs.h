// Picture jobs: in multithreaded mode (two or more job slots) the driver queues every slice of
// a picture on the caller's thread, with a copy of its data, and hands the whole picture as one
// job to the decoder host's worker pool, where a worker decodes its slices in ascending order
// of first_mb_in_slice and runs the loop filter over it. Pictures depend on each other only
// through their reference pictures: a worker waits for the completion signal of each picture
// its slices predict from (a semaphore of the host's shared table, posted once by the
// picture's own worker and left open for every reader; the wait is bounded and an expired one
// marks the waiting picture damaged). At most `jobSlots` jobs run; the next one waits for the
// first of them to end, whose thread takes it on. The holds a job keeps on its picture and
// references go back when a decoder that waits for its oldest job after each submission would
// give them back, so pictures come out as with that decoder; the caller collects a job (waits
// for its end, checks its damage, oldest first) only when it needs its slot, its picture, a
// store it reads, or before the core is flushed or reset. Without a worker pool each job runs
// on the calling thread.
#pragma once

#include <cstdint>

#include "H264CoreContext.h"

struct H264PictureJobs;
struct H264SliceContext;
struct H264PictureRecord;
struct H264SliceRecord;
struct FrameStore;

// The picture's next slice in ascending order of first_mb_in_slice after the one that starts
// at *previous (of equal starts the last queued), among its first `count`; *previous takes its
// start. -1 when none is left.
int32_t h264_next_slice_in_order(const H264PictureRecord* picture, int32_t count,
                                 int64_t* previous);
// Whether the core decodes pictures as jobs (multithreaded with two or more job slots and the
// macroblock layer bound).
bool h264_jobs_active(const H264CoreContext* core);
// Every macroblock of the picture not yet decoded (before its first slice): on the caller's
// thread without picture jobs, at the start of the picture's job with them.
void h264_mark_picture_undecoded(H264PictureRecord* picture);
// Gives the slice a copy of its data owned by its picture, so that the job reads it after the
// bitstream buffer has moved on; false when memory runs out (the slice is then not decoded).
bool h264_jobs_keep_slice_data(H264PictureRecord* picture, H264SliceRecord* slice);
// Starts decoding the closed picture on the pool, or leaves it to the first job to end when
// every slot's job is running (waiting only when one already waits so); false when the jobs
// could not be set up (the caller decodes it inline).
bool h264_submit_picture_job(H264CoreContext* core, H264PictureRecord* picture);
// Collects every job of the frame store and the older ones (before it is handed out).
void h264_jobs_wait_store(H264CoreContext* core, FrameStore* fs);
// Collects every job that reads or writes the frame store and the older ones (before the
// store is taken for a new picture).
void h264_jobs_wait_store_readers(H264CoreContext* core, FrameStore* fs);
// Collects every running job.
void h264_jobs_wait_all(H264CoreContext* core);
// Collects every job and frees the slots, their slice contexts and the pictures' completion
// signals and slice-data copies.
void h264_jobs_destroy(H264CoreContext* core);
// Every macroblock of the rows above `rows` of the context's picture is decoded (or will not
// be): the loop filter runs over the rows whose lower neighbours are decoded, and they are
// posted to the pictures that read them.
void h264_jobs_rows_decoded(H264SliceContext* context, int32_t rows);
// Closes the frame store's row signals (before its memory is freed).
void h264_fs_close_row_signals(FrameStore* fs);
// On the caller's thread: the context's own row progress follows the slice's picture (begun
// again for a new picture), so that rows are filtered as the slices pass them.
void h264_rows_single_slice(H264SliceContext* context, H264PictureRecord* picture);
// The picture is complete: filters what is left of it (all of it when no row progress
// followed it).
void h264_rows_single_finish(H264SliceContext* context, H264PictureRecord* picture);
