// Slices of one picture decoded in parallel on the decoder host's pool.
#include "H264SliceJobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <exception>

#include "H264CoreContext.h"
#include "H264Memory.h"
#include "H264PictureJobs.h"
#include "H264PictureStore.h"
#include "H264RowSignals.h"
#include "H264SliceDecoder.h"
#include "H264SliceSetup.h"
#include "host/TspOs.h"

namespace {

// Helpers a picture takes at most, beside the job's own thread.
constexpr int32_t kMaxHelpers = 3;

std::atomic<int64_t> gSlicesHelped{0};
#ifdef SENTRAVA_H264_SLICE_TEAMS
std::atomic<bool> gSliceTeamsOn{true};
#else
std::atomic<bool> gSliceTeamsOn{false};
#endif

// What became of a slice decoded beside the others.
enum class SliceEnd : int32_t {
  kRunning,
  kEnded,      // before the next slice's first macroblock (or failed there)
  kWentOn,     // ran past the next slice's first macroblock, as one thread would have
  kHeldBack,   // reached the next slice's first macroblock and stopped: decoded again in order
  kRaised,     // its decoding raised: the picture's decoding ends there, as on one thread
};

struct SliceTask {
  H264SliceRecord* slice;
  int32_t index;  // the slice's place in the picture's slice list (its macroblocks' number)
  int32_t first;  // first macroblock
  int32_t limit;  // the next slice's first macroblock; 0 for the last slice
  int32_t end;    // the decoder's position when the slice ended
  int32_t rowsDone;  // rows above the slice's decoding position
  int32_t taken;
  int32_t atLimit;  // waiting at the next slice's first macroblock
  SliceEnd result;
  uint32_t flagsBefore;
  int32_t countBefore;
};

// One thread's part: the progress its slices wait for reference rows through and report
// their rows to (first, so that the context's progress leads back to it).
struct SliceThread {
  H264RowProgress progress;
  int32_t failed;  // a reference row wait expired
  int32_t task;    // the slice it decodes
};

static_assert(offsetof(SliceThread, progress) == 0, "a thread's progress leads back to it");

struct Helper {
  SliceThread thread;
  H264SliceTeam* team;
  H264SliceContext* context;
  TspHandle completion;
};

}  // namespace

struct H264SliceTeam {
  std::mutex lock;
  std::condition_variable changed;
  // Set by the preparation (caller's thread) for the picture, read by every thread after.
  H264PictureRecord* picture = nullptr;  // null: idle
  int32_t* threads = nullptr;
  int32_t slots = 0;
  int32_t helperCount = 0;  // helpers for this picture
  int32_t contextCount = 0;
  int32_t taskCount = 0;
  // Set by the job's thread before the helpers start.
  H264RowProgress* progress = nullptr;
  int32_t (*decode)(H264SliceContext*) = nullptr;
  SliceThread own;
  // Under the lock.
  int32_t next = 0;
  int32_t finishedCount = 0;
  int32_t cleanPrefix = 0;   // the slices before it are final
  int32_t filterTarget = 0;  // rows handed to the loop filter
  int32_t voidFrom = 0;      // slices from here on are decoded again in order (taskCount: none)
  int32_t raised = -1;       // the first slice that raised
  std::exception_ptr exception;
  bool filtering = false;
  bool stopped = false;  // no slice is taken any more
  Helper helpers[kMaxHelpers];
  SliceTask tasks[kH264MaxSlicesPerPicture];
};

namespace {

bool joinThreads(int32_t* threads, int32_t slots) {
  int32_t now = __atomic_load_n(threads, __ATOMIC_RELAXED);
  while (now < slots)
    if (__atomic_compare_exchange_n(threads, &now, now + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
      return true;
  return false;
}

void leaveThreads(int32_t* threads) { __atomic_fetch_sub(threads, 1, __ATOMIC_ACQ_REL); }

bool isFinal(const H264SliceTeam* team, int32_t k) {
  SliceEnd r = team->tasks[k].result;
  return k < team->voidFrom && (r == SliceEnd::kEnded || r == SliceEnd::kWentOn);
}

void advancePrefix(H264SliceTeam* team) {
  while (team->cleanPrefix < team->taskCount && isFinal(team, team->cleanPrefix)) ++team->cleanPrefix;
}

// Whole rows whose macroblocks are final: those of the slices before the first one not final,
// and that slice's rows above its decoding position.
int32_t finalRows(const H264SliceTeam* team) {
  const H264PictureRecord* picture = team->picture;
  if (team->cleanPrefix >= team->taskCount) return picture->mbRows;
  const SliceTask& head = team->tasks[team->cleanPrefix];
  int32_t rows = head.first / picture->widthMbs;
  if (team->cleanPrefix < team->voidFrom) rows = std::max(rows, head.rowsDone);
  return rows;
}

// Runs the loop filter over the rows that became final, on one thread at a time (in raster
// order, as the one-thread decode filters them), posting them to their readers.
void filterBehind(H264SliceTeam* team, H264SliceContext* context, std::unique_lock<std::mutex>& held) {
  if (team->filtering) return;
  for (;;) {
    int32_t rows = finalRows(team);
    if (rows <= team->filterTarget) break;
    team->filterTarget = rows;
    team->filtering = true;
    held.unlock();
    H264RowProgress* own = context->progress;
    context->progress = team->progress;
    h264_jobs_rows_decoded(context, rows);
    context->progress = own;
    held.lock();
    team->filtering = false;
  }
}

// Takes slices until none is left, decoding each on `context`; the count it decoded.
// `first`: a slice already taken for this thread (-1: none).
int64_t work(H264SliceTeam* team, H264SliceContext* context, SliceThread* thread, int32_t first) {
  int64_t slices = 0;
  H264RowProgress* progress = &thread->progress;
  std::unique_lock<std::mutex> held(team->lock);
  for (;;) {
    int32_t k = first;
    first = -1;
    if (k < 0) {
      if (team->stopped || team->next >= team->taskCount) break;
      k = team->next++;
    }
    thread->task = k;
    SliceTask& task = team->tasks[k];
    task.taken = 1;
    held.unlock();
    ++slices;
    progress->decodedRows = 0;
    task.flagsBefore = task.slice->mbFlagsOr;
    task.countBefore = task.slice->mbCount;
    std::exception_ptr raised;
    try {
      h264_setup_slice(context, task.slice, task.index);
      context->progress = progress;
      context->mbLimit = task.limit;
      context->decoder->picture = nullptr;  // the position starts again at the slice
      context->decoder->mbAddr = 0;
      team->decode(context);
    } catch (...) {
      raised = std::current_exception();
    }
    context->mbLimit = 0;
    held.lock();
    task.end = context->decoder->mbAddr;
    if (raised) {
      task.result = SliceEnd::kRaised;
      team->stopped = true;
      if (team->raised < 0 || k < team->raised) {
        team->raised = k;
        team->exception = raised;
      }
    } else if (task.result != SliceEnd::kWentOn && task.result != SliceEnd::kHeldBack) {
      task.result = SliceEnd::kEnded;
    }
    ++team->finishedCount;
    advancePrefix(team);
    filterBehind(team, context, held);
    team->changed.notify_all();
  }
  return slices;
}

int32_t runHelper(void* argument) {
  auto* helper = static_cast<Helper*>(argument);
  H264SliceTeam* team = helper->team;
  if (!joinThreads(team->threads, team->slots)) return 0;
  int64_t slices = work(team, helper->context, &helper->thread, -1);
  gSlicesHelped.fetch_add(slices, std::memory_order_relaxed);
  leaveThreads(team->threads);
  return 0;
}

// A progress for one thread's slices: it waits for reference rows as the job's does, with
// its own record of what it waited for and its own damage flag, and reports its rows to the
// team.
void beginThread(SliceThread* thread, H264SliceTeam* team, const H264RowProgress* job) {
  thread->progress = *job;
  thread->progress.team = team;
  thread->progress.signals.damaged = &thread->failed;
  thread->failed = 0;
  thread->task = 0;
}

void forgetMacroblocks(H264PictureRecord* picture, int32_t from) {
  for (int32_t i = from; i < picture->mbsExpected; ++i) picture->mbInfo[i].sliceNum = kH264MbNotDecoded;
}

// The slices taken from `from` on get back the counts they had before they were decoded.
void restoreCounts(H264SliceTeam* team, int32_t from) {
  for (int32_t i = from; i < team->taskCount; ++i) {
    SliceTask& task = team->tasks[i];
    if (!task.taken) continue;
    task.slice->mbFlagsOr = task.flagsBefore;
    task.slice->mbCount = task.countBefore;
  }
}

// The slices from `from` on decoded one after another on the job's thread, as the one-thread
// loop decodes them, the decoder's position where the slices before left it.
void decodeRestInOrder(H264SliceTeam* team, H264SliceContext* context, int32_t from) {
  int32_t position = 0;
  for (int32_t i = 0; i < from; ++i) position = std::max(position, team->tasks[i].end);
  context->progress = team->progress;
  context->mbLimit = 0;
  for (int32_t i = from; i < team->taskCount; ++i) {
    SliceTask& task = team->tasks[i];
    h264_setup_slice(context, task.slice, task.index);
    context->decoder->picture = team->picture;
    context->decoder->mbAddr = position;
    team->decode(context);
    position = context->decoder->mbAddr;
  }
}

}  // namespace

void h264_slice_team_prepare(H264SliceTeam** slot, H264CoreContext* core, H264PictureRecord* picture,
                             int32_t* threads, int32_t slots) {
  H264SliceTeam* team = *slot;
  if (team) team->picture = nullptr;
  if (!gSliceTeamsOn.load(std::memory_order_relaxed)) return;
  const FrameStore* fs = picture->frameStore;
  if (slots < 2 || picture->field_pic_flag || !fs || fs->mbaff ||
      picture->pps.num_slice_groups_minus1 != 0 || !picture->mbInfo || picture->widthMbs <= 0 ||
      picture->sliceCount < 2)
    return;
  // The slices in the order the one-thread loop takes them: ascending first_mb_in_slice, of
  // equal ones the last queued; those not to be decoded are left out.
  int32_t count = std::min(picture->sliceCount, kH264MaxSlicesPerPicture);
  if (!team) {
    void* block = h264_aligned_alloc(sizeof(H264SliceTeam), alignof(H264SliceTeam));
    if (!block) return;
    team = new (block) H264SliceTeam;
    for (Helper& h : team->helpers) {
      h.team = team;
      h.context = nullptr;
      h.completion = kTspNoHandle;
    }
    *slot = team;
  }
  int32_t tasks = 0;
  int64_t previous = -1;
  for (int32_t k = 0; k < count; ++k) {
    int32_t pick = h264_next_slice_in_order(picture, count, &previous);
    if (pick < 0) break;
    H264SliceRecord* slice = picture->slices[pick];
    if (slice->discard || previous >= picture->mbsExpected) continue;
    SliceTask& task = team->tasks[tasks++];
    task = SliceTask{};
    task.slice = slice;
    task.index = pick;
    task.first = int32_t(previous);
  }
  if (tasks < 2) return;
  for (int32_t i = 0; i + 1 < tasks; ++i) team->tasks[i].limit = team->tasks[i + 1].first;
  int32_t helpers = std::min({tasks - 1, kMaxHelpers, slots - 1});
  while (team->contextCount < helpers) {
    H264SliceContext* context = h264_slice_context_create(core);
    if (!context) break;
    team->helpers[team->contextCount++].context = context;
  }
  team->helperCount = std::min(helpers, team->contextCount);
  if (team->helperCount < 1) return;
  team->taskCount = tasks;
  team->threads = threads;
  team->slots = slots;
  team->picture = picture;
}

bool h264_slice_team_decode(H264SliceTeam* team, H264SliceContext* context, H264RowProgress* progress,
                            int32_t (*decode)(H264SliceContext*), bool* decoded) {
  if (!team || !team->picture) return false;
  team->progress = progress;
  team->decode = decode;
  team->next = team->finishedCount = team->cleanPrefix = team->filterTarget = 0;
  team->voidFrom = team->taskCount;
  team->raised = -1;
  team->exception = nullptr;
  team->filtering = team->stopped = false;
  beginThread(&team->own, team, progress);
  for (int32_t i = 0; i < team->helperCount; ++i) beginThread(&team->helpers[i].thread, team, progress);
  __atomic_fetch_add(team->threads, 1, __ATOMIC_ACQ_REL);
  // This thread decodes the first slice, as on one thread, on the context that goes on with
  // the slices decoded in order after a damaged one.
  team->next = 1;
  // Without a pool the host would run a helper here and now: this thread takes every slice.
  if (TspOs::workerPoolExists()) {
    for (int32_t i = 0; i < team->helperCount; ++i) {
      Helper& h = team->helpers[i];
      if (TspOs::startJob(runHelper, &h, &h.completion) != 0) h.completion = kTspNoHandle;
    }
  }
  work(team, context, &team->own, 0);
  {
    std::unique_lock<std::mutex> held(team->lock);
    team->changed.wait(held, [team] { return team->finishedCount == team->next && !team->filtering; });
  }
  leaveThreads(team->threads);
  bool failed = team->own.failed != 0;
  for (int32_t i = 0; i < team->helperCount; ++i) failed = failed || team->helpers[i].thread.failed != 0;
  if (failed && progress->signals.damaged) *progress->signals.damaged = 1;
  context->progress = progress;
  *decoded = true;
  int32_t k = team->cleanPrefix;
  if (k >= team->taskCount) return true;
  if (k == team->raised) {
    // One thread stops the picture at the slice that raised: what came after it is undone
    // (after its limit already when it went on there).
    if (k + 1 < team->taskCount) {
      if (team->voidFrom > k + 1) forgetMacroblocks(team->picture, team->tasks[k + 1].first);
      restoreCounts(team, k + 1);
    }
    std::rethrow_exception(team->exception);
  }
  // A slice went on past the next one's first macroblock (what lay after its limit was undone
  // then): the slices after it are decoded in order.
  restoreCounts(team, k);
  decodeRestInOrder(team, context, k);
  return true;
}

bool h264_slice_team_limit_reached(H264SliceContext* context) {
  H264RowProgress* progress = context->progress;
  if (!progress || !progress->team) return false;
  auto* thread = reinterpret_cast<SliceThread*>(progress);
  H264SliceTeam* team = progress->team;
  int32_t k = thread->task;
  std::unique_lock<std::mutex> held(team->lock);
  SliceTask& task = team->tasks[k];
  task.atLimit = 1;
  team->stopped = true;
  team->changed.notify_all();
  // Every slice before this one ends or waits as well, and every one taken after it.
  auto settled = [team, k] {
    if (team->voidFrom <= k) return true;
    for (int32_t i = 0; i < team->next; ++i) {
      if (i == k) continue;
      const SliceTask& t = team->tasks[i];
      if (t.result == SliceEnd::kRunning && !t.atLimit) return false;
    }
    return true;
  };
  team->changed.wait(held, settled);
  task.atLimit = 0;
  // One thread goes on with this slice only when every slice before it ended (it is the first
  // to run on): the macroblocks after its limit and the slices after it are undone.
  bool goOn = team->voidFrom > k && team->cleanPrefix == k;
  if (goOn) {
    team->voidFrom = k + 1;
    for (int32_t i = task.limit; i < team->picture->mbsExpected; ++i)
      team->picture->mbInfo[i].sliceNum = kH264MbNotDecoded;
    for (int32_t i = k + 1; i < team->taskCount; ++i) team->tasks[i].rowsDone = 0;
    task.result = SliceEnd::kWentOn;
  } else {
    task.result = SliceEnd::kHeldBack;
  }
  team->changed.notify_all();
  return goOn;
}

void h264_slice_team_rows_decoded(H264SliceContext* context, int32_t rows) {
  auto* thread = reinterpret_cast<SliceThread*>(context->progress);
  H264SliceTeam* team = thread->progress.team;
  thread->progress.decodedRows = rows;
  std::unique_lock<std::mutex> held(team->lock);
  team->tasks[thread->task].rowsDone = rows;
  // The first slice not finished filters its rows as it passes them, as one thread would.
  if (thread->task == team->cleanPrefix) filterBehind(team, context, held);
}

void h264_slice_teams_enable(bool on) { gSliceTeamsOn.store(on, std::memory_order_relaxed); }

int64_t h264_slices_decoded_by_helpers() { return gSlicesHelped.load(std::memory_order_relaxed); }

void h264_slice_team_collect(H264SliceTeam* team) {
  if (!team) return;
  for (Helper& h : team->helpers) {
    if (h.completion == kTspNoHandle) continue;
    TspOs::waitInfinite(h.completion);
    TspOs::closeHandle(h.completion);
    h.completion = kTspNoHandle;
  }
}

void h264_slice_team_destroy(H264SliceTeam* team) {
  if (!team) return;
  h264_slice_team_collect(team);
  for (int32_t i = 0; i < team->contextCount; ++i) h264_slice_context_destroy(team->helpers[i].context);
  team->~H264SliceTeam();
  h264_aligned_free(team);
}
