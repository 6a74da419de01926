// Slices of one picture decoded in parallel. A picture job whose frame picture (no MBAFF, no
// slice groups) has two or more slices hands some of them to helpers on the decoder host's
// pool: each thread takes the next slice in ascending first_mb_in_slice on a slice context of
// its own and decodes it up to the next slice's first macroblock. The loop filter follows in
// raster order behind the slices that are complete (a row once the row below it is final), so
// its result is the one-thread result, and the rows are posted to their readers as it passes.
//
// A helper joins only while fewer threads decode slices of the core's pictures than it has job
// slots, so the decoder never runs more decoding threads than the slots it was given.
//
// Damaged pictures stay as the one-thread decode makes them: a slice that raises, or that runs
// up to the next slice's first macroblock without ending there, stops the parallel decoding at
// that slice; every slice from it on is decoded again one after another on the job's thread,
// as the one-thread decode would have decoded them.
#pragma once

#include <cstdint>

struct H264CoreContext;
struct H264PictureRecord;
struct H264RowProgress;
struct H264SliceContext;
struct H264SliceTeam;

// On the caller's thread, when the picture is submitted: makes the job's team ready for the
// picture (its helpers' slice contexts made once) when the picture can be decoded by slices
// in parallel; otherwise the team stays idle. `threads` is the core's count of threads in
// parallel slice decoding, shared by the teams of its job slots, which have `slots` slots.
void h264_slice_team_prepare(H264SliceTeam** team, H264CoreContext* core,
                             H264PictureRecord* picture, int32_t* threads, int32_t slots);
// On the job's thread: decodes the prepared picture's slices in parallel, filtering and
// posting rows through `progress` (the job's, with `context` its slice context) as they
// become final, and leaves the last rows to the job's closing filter. False when the team is
// idle: the job decodes the slices itself. An exception of a slice decoded again on the job's
// thread leaves through this call, as it leaves the one-thread loop.
bool h264_slice_team_decode(H264SliceTeam* team, H264SliceContext* context,
                            H264RowProgress* progress, int32_t (*decode)(H264SliceContext*),
                            bool* decoded);
// A thread of the team has decoded every macroblock of its slice above row `rows` (called by
// the slice-data loop through h264_jobs_rows_decoded): the rows that are final are filtered.
void h264_slice_team_rows_decoded(H264SliceContext* context, int32_t rows);
// The slice-data loop of a slice decoded in parallel reached the next slice's first macroblock
// without the slice ending there. Waits until every other slice of the picture ends or waits
// too; true when the slice goes on (every slice before it ended: what one thread would decode
// next is its own continuation, and the slices after it are undone, to be decoded again in
// order), false when it stops there. False at once for a slice not decoded in parallel.
bool h264_slice_team_limit_reached(H264SliceContext* context);
// On the caller's thread, when the job is collected: waits for the team's helpers (a helper
// that started after the slices were all taken leaves at once).
void h264_slice_team_collect(H264SliceTeam* team);
// Whether pictures submitted from now on may decode their slices in parallel (on unless
// switched off; the tests compare with picture jobs that decode their slices in order).
void h264_slice_teams_enable(bool on);
// Slices the helpers of every team of the process have decoded (the tests' witness that
// slices did decode in parallel).
int64_t h264_slices_decoded_by_helpers();
// Collects the team and frees it with its slice contexts.
void h264_slice_team_destroy(H264SliceTeam* team);
