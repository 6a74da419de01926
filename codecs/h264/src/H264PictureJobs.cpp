// Picture jobs on the decoder host's worker pool.
#include "H264PictureJobs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "H264Conceal.h"
#include "H264DeblockMb.h"
#include "H264JobTimes.h"
#include "H264Memory.h"
#include "H264RowSignals.h"
#include "H264SliceJobs.h"
#include "H264SliceSetup.h"
#include "H264Limits.h"
#include "H264PictureStore.h"
#include "host/RowSignal.h"
#include "host/TspOs.h"
#include "host/TspSemaphore.h"

#ifdef SENTRAVA_H264_JOB_TIMES
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <time.h>
#endif

namespace {

constexpr int kMaxJobSlots = 16;
// Jobs in flight: the running ones, the one waiting for a running place, and those ended but
// not yet collected behind an older one still running.
constexpr int kMaxJobsInFlight = 2 * kMaxJobSlots;
constexpr int kMaxHolds = 2 * kH264RefListEntries + 2;

struct PictureJobSlot {
  H264PictureJobs* owner;
  std::atomic<int32_t> ended;  // the job's thread is done with it (set under the owner's lock)
  int32_t busy;      // submitted and not yet collected
  int32_t released;  // its holds given back on the hold schedule (H264PictureJobs::held)
  int32_t index;
  H264SliceContext* context;
  H264PictureRecord* picture;
  int32_t (*decode)(H264SliceContext*);
  FrameStore* holds[kMaxHolds];  // kept after the release, for the store reuse test
  int32_t holdCount;
  int32_t failed;  // a wait expired or the decoding raised: the picture is damaged
  H264RowProgress progress;
  int32_t keepLost;     // H264RowProgress::keepLost, taken at submission
  H264SliceTeam* team;  // its slices decoded in parallel (H264SliceJobs.h)
  int64_t submittedAt;  // with SENTRAVA_H264_JOB_TIMES only
  int32_t sequence;     // with SENTRAVA_H264_JOB_TIMES only: the job's number in the trace
};

#ifdef SENTRAVA_H264_JOB_TIMES
struct JobTimeSums {
  std::atomic<int64_t> ns[kH264TimeCount];
  std::atomic<int64_t> count[kH264TimeCount];
  ~JobTimeSums() {
    static const char* const kNames[kH264TimeCount] = {
        "slot wait", "running place wait", "fetch wait", "flush wait",
        "job start delay", "reference row wait", "row not yet posted", "job run",
        "store reuse wait"};
    for (int i = 0; i < kH264TimeCount; ++i)
      std::fprintf(stderr, "h264 jobs: %-18s %10.3f ms in %8lld\n", kNames[i],
                   double(ns[i].load()) / 1e6, static_cast<long long>(count[i].load()));
  }
};
JobTimeSums gJobTimes;

// With SENTRAVA_H264_JOB_TRACE=FILE in the environment: one line per event (nanoseconds,
// event, job sequence number), written at exit, for a timeline of the jobs in flight.
struct JobTrace {
  static constexpr int kEvents = 1 << 18;
  std::atomic<int32_t> count{0};
  int64_t at[kEvents];
  int32_t what[kEvents];
  int32_t sequence[kEvents];
  std::atomic<int32_t> nextSequence{0};
  void add(int32_t event, int32_t job) {
    int32_t i = count.fetch_add(1, std::memory_order_relaxed);
    if (i >= kEvents) return;
    at[i] = h264_job_time_now();
    what[i] = event;
    sequence[i] = job;
  }
  ~JobTrace() {
    const char* path = std::getenv("SENTRAVA_H264_JOB_TRACE");
    if (!path) return;
    FILE* f = std::fopen(path, "w");
    if (!f) return;
    static const char* const kEventNames[] = {"submit", "start", "end", "collected", "enter"};
    for (int32_t i = 0; i < std::min<int32_t>(count.load(), kEvents); ++i)
      std::fprintf(f, "%lld %s %d\n", static_cast<long long>(at[i]), kEventNames[what[i]], sequence[i]);
    std::fclose(f);
  }
};
JobTrace gJobTrace;
void traceJob(int32_t event, int32_t job) { gJobTrace.add(event, job); }
int32_t nextTraceSequence() { return gJobTrace.nextSequence.fetch_add(1); }
#else
void traceJob(int32_t, int32_t) {}
int32_t nextTraceSequence() { return 0; }
#endif
enum : int32_t { kTraceSubmit, kTraceStart, kTraceEnd, kTraceCollected, kTraceEnter };

}  // namespace

#ifdef SENTRAVA_H264_JOB_TIMES
int64_t h264_job_time_now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void h264_job_time_add(H264JobTime which, int64_t since) {
  gJobTimes.ns[which].fetch_add(h264_job_time_now() - since, std::memory_order_relaxed);
  gJobTimes.count[which].fetch_add(1, std::memory_order_relaxed);
}
#endif

// The caller's thread submits and collects; a job's thread touches only its own slot and, at
// its end, `running`, `queued` and `pending` under `lock`.
//
// Holds and collection follow two schedules. The holds a job keeps on its frame stores
// (which decide which store is free, and so when a picture is handed out) go back on the
// schedule of `held`: the job-slot count of places, each job's holds released where a decoder
// that collects its oldest job right after each submission would have collected it, so the
// pictures come out exactly as with that decoder. The jobs themselves run on: at most the
// job-slot count at a time, the next one waiting in `pending` for the first to end (whose
// thread runs it without a wake-up), and a job is collected (its end waited for, its damage
// checked, in submission order) only when its slot, its picture or a store it reads is needed.
struct H264PictureJobs {
  PictureJobSlot slots[kMaxJobsInFlight];
  int32_t order[kMaxJobsInFlight];  // slots not yet collected, in submission order
  int32_t inFlight;
  int32_t held[kMaxJobSlots];       // the hold schedule's places: a slot index, or -1
  int32_t heldOrder[kMaxJobSlots];  // the places holding, oldest first
  int32_t heldCount;
  int32_t sliceThreads;  // threads decoding slices in parallel (H264SliceJobs.h)
  std::mutex lock;
  int32_t running;              // under lock: jobs handed to the pool and not ended
  int32_t queued;               // under lock: of them, those not yet started by a pool thread
  PictureJobSlot* pending;      // under lock: the job the next one to end runs
  TspSemaphore ends{0, 1};      // given at every job's end
};

namespace {

// Room in the shared semaphore table for the row signals of every frame store at the largest
// frame height (frame rows and both fields' rows), and for the jobs' completion signals.
constexpr int32_t kRowSignalTableSlots = kH264MainPoolStores * 2 * kH264MaxHeightMbs + 512;

// The row tables of a frame store: the frame's rows, then the top field's and the bottom
// field's (fields of a frame with an odd number of rows have none).
int32_t tableRows(const FrameStore* fs, int32_t structure) {
  return structure == kStructFrame ? fs->heightMbs : fs->heightMbs / 2;
}

int32_t* tableOf(FrameStore* fs, int32_t structure) {
  return tableRows(fs, structure) > 0 ? fs->pictures[structure].rowSignals : nullptr;
}

int32_t rowSlotCount(const FrameStore* fs) { return fs->heightMbs + 2 * (fs->heightMbs / 2); }

// Opens the store's row slots once; when the table has no room the store keeps none and its
// readers wait for whole pictures (their completion signals).
void openRowSignals(FrameStore* fs) {
  if (!fs->rowSignalSlots || !fs->block) return;
  int32_t n = rowSlotCount(fs);
  if (n <= 0 || fs->rowSignalSlots[0] >= 0) return;
  for (int32_t i = 0; i < n; ++i) {
    if (TspOs::semaphoreOpen(0, &fs->rowSignalSlots[i]) == 0) continue;
    for (int32_t k = 0; k < i; ++k) {
      TspOs::semaphoreClose(fs->rowSignalSlots[k]);
      fs->rowSignalSlots[k] = -1;
    }
    fs->rowSignalSlots[i] = -1;
    return;
  }
}

// A table used again starts unposted (no reader is left: the store was free).
void drainTable(const int32_t* table, int32_t rows) {
  if (!table) return;
  for (int32_t r = 0; r < rows; ++r) {
    if (table[r] < 0) continue;
    while (TspOs::semaphoreWait(table[r], 0) == 0) {
    }
  }
}

void postTable(const int32_t* table, int32_t rows) {
  if (!table) return;
  for (int32_t r = 0; r < rows; ++r)
    if (table[r] >= 0) h264_sem_post(&table[r]);
}

// A reference frame of a field pair whose second field never came: the rows of the missing
// field are posted, so that readers of the frame wait for the field that exists alone.
void releaseMissingField(FrameStore* fs) {
  if (!fs || !fs->fieldPair) return;
  for (int32_t s = kStructTop; s <= kStructBottom; ++s)
    if (fs->pictures[s].flags == -1) postTable(tableOf(fs, s), tableRows(fs, s));
}

void beginProgress(H264RowProgress* p, H264PictureRecord* picture, int32_t mbaff, int16_t ready) {
  // MBAFF frames by pair rows (two macroblock rows at a time).
  p->progressive = picture->pps.num_slice_groups_minus1 == 0;
  p->rowStep = mbaff ? 2 : 1;
  p->decodedRows = p->deblockedRows = p->postedRows = 0;
  p->picture = picture;
  p->serial = picture->frameStore->serial;
  p->team = nullptr;
  std::fill(std::begin(p->ready), std::end(p->ready), ready);
}

bool follows(const H264RowProgress* p, const H264PictureRecord* picture) {
  return p->picture == picture && p->serial == picture->frameStore->serial;
}

// The row signalling of the job's picture: its own rows, and for a frame the rows of both
// fields it completes on the way (a field's rows are its own).
void setUpProgress(PictureJobSlot* job) {
  H264PictureRecord* picture = job->picture;
  FrameStore* fs = picture->frameStore;
  H264RowProgress& p = job->progress;
  H264RowSignals& s = p.signals;
  s = H264RowSignals{};
  s.enabled = 1;
  s.waitLimitMs = kH264RowWaitLimitMs;
  s.damaged = &job->failed;
  int32_t structure = !picture->field_pic_flag ? kStructFrame
                      : picture->bottom_field_flag ? kStructBottom
                                                   : kStructTop;
  s.own = tableOf(fs, structure);
  s.rows = tableRows(fs, structure);
  if (structure == kStructFrame) {
    s.other[0] = tableOf(fs, kStructTop);
    s.other[1] = tableOf(fs, kStructBottom);
    s.mbaff = fs->mbaff;
  } else {
    // The frame rows of a field pair are not posted: readers of the frame wait for the rows
    // of both fields.
    s.fieldPicture = 1;
    s.firstField = 1;
  }
  beginProgress(&p, picture, s.mbaff, int16_t(-1));
  p.keepLost = job->keepLost;
}

// Filters rows up to `filterTo` (exclusive; a multiple of the row step but at the end) and
// posts them.
void filterAndPost(const H264SliceContext* c, H264RowProgress* p, int32_t filterTo, bool filter) {
  if (filterTo > p->signals.rows) filterTo = p->signals.rows;
  if (filter && filterTo > p->deblockedRows)
    h264_deblock_picture_rows(c, p->picture, p->deblockedRows, filterTo);
  if (filterTo > p->deblockedRows) p->deblockedRows = filterTo;
  // Rows the slices have passed are final: what they lost is concealed before readers see it.
  if (filterTo > p->postedRows) h264_conceal_rows(p, p->picture, p->postedRows, filterTo);
  for (; p->postedRows < filterTo; p->postedRows += p->rowStep)
    h264_signal_mb_rows(&p->signals, p->postedRows);
}

int32_t runPictureJob(void* argument);

// Decodes one picture; nothing of the slot is touched once `ended` is set.
void decodePicture(PictureJobSlot* job) {
  int64_t startedAt = h264_job_time_now();
  h264_job_time_add(kH264TimeStartDelay, job->submittedAt);
  traceJob(kTraceStart, job->sequence);
  H264PictureRecord* picture = job->picture;
  H264SliceContext* c = job->context;
  int32_t count = std::min(picture->sliceCount, kH264MaxSlicesPerPicture);
  setUpProgress(job);
  h264_mark_picture_undecoded(picture);
  H264RowProgress* p = &job->progress;
  c->progress = p;
  // The slices in ascending order of first_mb_in_slice (of equal ones the last queued); rows
  // are filtered and posted as the slices pass them.
  int64_t previous = -1;
  bool decoded = false;
  try {
    if (h264_slice_team_decode(job->team, c, p, job->decode, &decoded)) count = 0;
    for (int32_t k = 0; k < count; ++k) {
      int32_t pick = h264_next_slice_in_order(picture, count, &previous);
      if (pick < 0) break;
      H264SliceRecord* slice = picture->slices[pick];
      h264_setup_slice(c, slice, pick);
      if (slice->discard) continue;
      job->decode(c);
      decoded = true;
    }
    if (decoded && !p->progressive) h264_deblock_picture(c, picture);
    if (p->progressive) filterAndPost(c, p, p->signals.rows, decoded);
  } catch (...) {
    job->failed = 1;
  }
  // Every row left, so that no reader of this picture waits in vain, its losses concealed.
  if (p->progressive) {
    h264_conceal_rows(p, picture, p->postedRows, p->signals.rows);
    for (; p->postedRows < p->signals.rows; p->postedRows += p->rowStep)
      h264_signal_mb_rows(&p->signals, p->postedRows);
  } else {
    h264_conceal_rows(p, picture, 0, p->signals.rows);
    h264_signal_rows_range(&p->signals, 0, p->signals.rows);
  }
  c->progress = nullptr;
  int32_t slot = picture->doneSignal - 1;
  h264_job_time_add(kH264TimeJobRun, startedAt);
  traceJob(kTraceEnd, job->sequence);
  h264_sem_post(&slot);
}

// A job's thread decodes its picture, then the job that waits for a running place, if one
// does, without going back to the pool: at once when every older job of the decoder has
// started (so that none it reads waits behind it in the pool's queue), else through the queue.
// The end is given under the owner's lock, which the caller takes before it frees the jobs,
// so no job's thread touches them after that.
void runChain(PictureJobSlot* job) {
  H264PictureJobs* jobs = job->owner;
  while (job) {
    decodePicture(job);
    PictureJobSlot* next;
    bool queue = false;
    {
      std::lock_guard<std::mutex> guard(jobs->lock);
      next = jobs->pending;
      jobs->pending = nullptr;
      if (!next) {
        --jobs->running;
      } else if (jobs->queued > 0) {
        queue = true;
        ++jobs->queued;
      }
      job->ended.store(1, std::memory_order_release);
      jobs->ends.release(1);
    }
    job = next;
    if (queue) {
      if (TspOs::queueJob(runPictureJob, job)) return;
      std::lock_guard<std::mutex> guard(jobs->lock);
      --jobs->queued;  // no task node: decoded here after all
    }
  }
}

int32_t runPictureJob(void* argument) {
  auto* job = static_cast<PictureJobSlot*>(argument);
  {
    std::lock_guard<std::mutex> guard(job->owner->lock);
    --job->owner->queued;
  }
  runChain(job);
  return 0;
}

H264PictureJobs* jobsOf(H264CoreContext* core) {
  if (core->jobs) return core->jobs;
  void* block = h264_aligned_alloc(sizeof(H264PictureJobs), alignof(H264PictureJobs));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(H264PictureJobs));
  auto* jobs = new (block) H264PictureJobs();
  for (int i = 0; i < kMaxJobsInFlight; ++i) {
    jobs->slots[i].owner = jobs;
    jobs->slots[i].index = i;
    jobs->slots[i].released = 1;
  }
  std::fill(std::begin(jobs->held), std::end(jobs->held), -1);
  // The process's one pool: made when missing, never replaced. The shared table grows to room
  // for the row signals of a full set of frame stores (frame rows and both fields' rows).
  TspOs::createWorkerPool(0);
  TspOs::semaphoreTableInit(kRowSignalTableSlots, 1);
  core->jobs = jobs;
  return jobs;
}

bool isFree(const PictureJobSlot& job) { return !job.busy && job.released; }

// The holds go back on the schedule; the job may still run (the stores it reads are not
// taken for a new picture before it is collected: h264_jobs_wait_store_readers).
void releaseHolds(PictureJobSlot* job) {
  if (job->released) return;
  for (int32_t i = 0; i < job->holdCount; ++i) h264_fs_release(job->holds[i]);
  job->released = 1;
}

// The schedule's place `place` is collected: its job's holds go back (once; the place keeps
// its turn in heldOrder, as a collected slot kept its turn).
void releasePlace(H264PictureJobs* jobs, int32_t place) {
  int32_t index = jobs->held[place];
  if (index < 0) return;
  releaseHolds(&jobs->slots[index]);
  jobs->held[place] = -1;
}

void removePlace(H264PictureJobs* jobs, int32_t place) {
  for (int32_t i = 0; i < jobs->heldCount; ++i) {
    if (jobs->heldOrder[i] != place) continue;
    std::memmove(&jobs->heldOrder[i], &jobs->heldOrder[i + 1],
                 sizeof(int32_t) * size_t(jobs->heldCount - i - 1));
    --jobs->heldCount;
    return;
  }
}

void waitEnded(H264PictureJobs* jobs, PictureJobSlot* job) {
  while (!job->ended.load(std::memory_order_acquire)) jobs->ends.wait();
}

// Collects the oldest job in flight: waits for its end and checks its damage (after every
// older picture's, as the references' damage passes on).
void collectOldest(H264PictureJobs* jobs, H264JobTime reason) {
  if (jobs->inFlight == 0) return;
  PictureJobSlot* job = &jobs->slots[jobs->order[0]];
  if (!job->ended.load(std::memory_order_acquire)) {
    int64_t since = h264_job_time_now();
    waitEnded(jobs, job);
    h264_job_time_add(reason, since);
  }
  traceJob(kTraceCollected, job->sequence);
  h264_slice_team_collect(job->team);
  if (H264PictureRecord* picture = job->picture) {
    if (job->failed) picture->flags |= kPicDamaged;
    h264_check_picture_damage(picture);
  }
  job->failed = 0;
  job->busy = 0;
  std::memmove(&jobs->order[0], &jobs->order[1], sizeof(int32_t) * size_t(jobs->inFlight - 1));
  --jobs->inFlight;
}

// Collects jobs, oldest first, up to and including the slot's.
void collectThrough(H264PictureJobs* jobs, const PictureJobSlot* job, H264JobTime reason) {
  while (job->busy) collectOldest(jobs, reason);
}

bool holds(const PictureJobSlot& job, const FrameStore* fs) {
  for (int32_t i = 0; i < job.holdCount; ++i)
    if (job.holds[i] == fs) return true;
  return false;
}

void hold(PictureJobSlot* job, FrameStore* fs) {
  if (!fs || holds(*job, fs) || job->holdCount >= kMaxHolds) return;
  h264_fs_hold(fs);
  job->holds[job->holdCount++] = fs;
}

// Returns once fewer than `limit` jobs run or none waits for a running place.
void waitForPlace(H264PictureJobs* jobs, int32_t limit) {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(jobs->lock);
      if (jobs->running < limit || !jobs->pending) return;
    }
    int64_t since = h264_job_time_now();
    jobs->ends.wait();
    h264_job_time_add(kH264TimeOldestWait, since);
  }
}

// Hands the job to the pool, or to the job that ends first when `limit` are running.
void runOrQueue(H264PictureJobs* jobs, PictureJobSlot* job, int32_t limit) {
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(jobs->lock);
      if (jobs->running < limit) {
        ++jobs->running;
        ++jobs->queued;
        guard.unlock();
        if (TspOs::queueJob(runPictureJob, job)) return;
        guard.lock();
        --jobs->queued;
        guard.unlock();
        runChain(job);  // no pool to take it: decoded here
        return;
      }
      if (!jobs->pending) {
        jobs->pending = job;
        return;
      }
    }
    int64_t since = h264_job_time_now();
    jobs->ends.wait();
    h264_job_time_add(kH264TimeOldestWait, since);
  }
}

}  // namespace

int32_t h264_next_slice_in_order(const H264PictureRecord* picture, int32_t count,
                                 int64_t* previous) {
  int32_t pick = -1;
  int64_t best = INT64_MAX;
  for (int32_t n = 0; n < count; ++n) {
    const H264SliceRecord* slice = picture->slices[n];
    if (!slice) continue;
    int64_t first = slice->header.first_mb_in_slice;
    if (first > *previous && first <= best) {
      best = first;
      pick = n;
    }
  }
  if (pick >= 0) *previous = best;
  return pick;
}

void h264_mark_picture_undecoded(H264PictureRecord* picture) {
  H264MbInfo* info = picture->mbInfo;
  if (!info) return;
  const int32_t mbs = picture->mbsExpected;
  for (int32_t i = 0; i < mbs; ++i) info[i].sliceNum = kH264MbNotDecoded;
}

bool h264_jobs_active(const H264CoreContext* core) {
  return core->settings.multithreaded && core->settings.jobSlots >= 2 && core->decodesRows;
}

bool h264_jobs_keep_slice_data(H264PictureRecord* picture, H264SliceRecord* slice) {
  H264BitReader& r = slice->reader;
  int64_t length = r.end - r.start;
  if (length < 0 || length > kH264MaxBufferCapacity) return false;
  int64_t needed = picture->sliceDataUsed + length;
  if (needed > picture->sliceDataCapacity) {
    int64_t capacity = std::max<int64_t>({needed, 2 * int64_t(picture->sliceDataCapacity), 65536});
    if (capacity > INT32_MAX) return false;
    auto* grown = static_cast<uint8_t*>(h264_aligned_alloc(std::size_t(capacity), 16));
    if (!grown) return false;
    uint8_t* old = picture->sliceData;
    if (old) {
      std::memcpy(grown, old, std::size_t(picture->sliceDataUsed));
      // The earlier slices of the picture read from the new block.
      for (int32_t n = 0; n < picture->sliceCount && n < kH264MaxSlicesPerPicture; ++n) {
        H264SliceRecord* s = picture->slices[n];
        if (!s || s == slice || s->reader.start < old || s->reader.start >= old + picture->sliceDataUsed)
          continue;
        std::ptrdiff_t shift = grown - old;
        s->reader.start += shift;
        s->reader.next += shift;
        s->reader.end += shift;
      }
    }
    h264_aligned_free(old);
    picture->sliceData = grown;
    picture->sliceDataCapacity = int32_t(capacity);
  }
  uint8_t* copy = picture->sliceData + picture->sliceDataUsed;
  std::memcpy(copy, r.start, std::size_t(length));
  picture->sliceDataUsed += int32_t(length);
  std::ptrdiff_t shift = copy - r.start;
  r.start += shift;
  r.next += shift;
  r.end += shift;
  return true;
}

bool h264_submit_picture_job(H264CoreContext* core, H264PictureRecord* picture) {
  traceJob(kTraceEnter, -1);
  H264PictureJobs* jobs = jobsOf(core);
  if (!jobs) return false;
  int32_t n = std::min(std::max(core->settings.jobSlots, 1), kMaxJobSlots);
  // A place to run or to wait in first; jobs that have ended are collected (oldest first, no
  // wait).
  waitForPlace(jobs, n);
  while (jobs->inFlight > 0 &&
         jobs->slots[jobs->order[0]].ended.load(std::memory_order_acquire))
    collectOldest(jobs, kH264TimeSlotWait);
  PictureJobSlot* job = nullptr;
  for (;;) {
    for (PictureJobSlot& s : jobs->slots) {
      if (!isFree(s)) continue;
      if (!job) job = &s;
      if (s.context) {
        job = &s;
        break;
      }
    }
    if (job) break;
    collectOldest(jobs, kH264TimeSlotWait);
  }
  // A job that has ended needs its slice context no more: the slots' contexts serve in turn,
  // the job-slot count and one for the waiting job.
  for (PictureJobSlot& s : jobs->slots) {
    if (job->context) break;
    if (&s != job && s.context && (!s.busy || s.ended.load(std::memory_order_acquire))) {
      job->context = s.context;
      s.context = nullptr;
    }
  }
  if (!job->context) {
    job->context = h264_slice_context_create(core);
    if (!job->context) return false;
  }
  if (picture->doneSignal == 0) {
    int32_t slot = -1;
    if (TspOs::semaphoreOpen(0, &slot) != 0) return false;
    picture->doneSignal = slot + 1;
  } else {
    // A record used again: its signal starts unposted (no reader is left: the store was free).
    while (TspOs::semaphoreWait(picture->doneSignal - 1, 0) == 0) {
    }
  }
  // The tables this job posts start unposted.
  FrameStore* own = picture->frameStore;
  openRowSignals(own);
  if (!picture->field_pic_flag) {
    for (int32_t st = kStructFrame; st <= kStructBottom; ++st) drainTable(tableOf(own, st), tableRows(own, st));
  } else {
    int32_t st = picture->bottom_field_flag ? kStructBottom : kStructTop;
    drainTable(tableOf(own, st), tableRows(own, st));
  }
  // The hold schedule: the place a decoder collecting its oldest job after each submission
  // would take (its previous job collected there).
  int32_t place = jobs->heldCount < n ? jobs->heldCount : jobs->heldOrder[0];
  releasePlace(jobs, place);
  removePlace(jobs, place);
  jobs->heldOrder[jobs->heldCount++] = place;
  jobs->held[place] = job->index;
  jobs->order[jobs->inFlight++] = job->index;
  job->busy = 1;
  job->released = 0;
  job->holdCount = 0;
  job->ended.store(0, std::memory_order_relaxed);
  job->picture = picture;
  job->decode = core->decodeSliceData;
  job->failed = 0;
  job->keepLost = (own->flags & (kFsNotDecoded | kFsNonExisting)) != 0;
  h264_slice_team_prepare(&job->team, core, picture, &jobs->sliceThreads, n);
  // The picture and every picture it reads stay alive until the job is collected.
  hold(job, picture->frameStore);
  for (int32_t s = 0; s < std::min(picture->sliceCount, kH264MaxSlicesPerPicture); ++s) {
    const H264SliceRecord* slice = picture->slices[s];
    if (!slice) continue;
    for (int list = 0; list < kH264RefListSets; ++list)
      for (int32_t i = 0; i < std::min(slice->refCount[list], kH264RefListEntries); ++i)
        if (const H264PictureRecord* ref = slice->refList[list][i]) {
          hold(job, ref->frameStore);
          if (!ref->field_pic_flag) releaseMissingField(ref->frameStore);
        }
  }
  if (picture->concealFrom) hold(job, picture->concealFrom->frameStore);
  job->submittedAt = h264_job_time_now();
  job->sequence = nextTraceSequence();
  traceJob(kTraceSubmit, job->sequence);
  runOrQueue(jobs, job, n);
  // The oldest place's holds go back where that decoder would have waited for its job; this
  // one goes on and waits only for what it needs next.
  if (jobs->heldCount >= n) releasePlace(jobs, jobs->heldOrder[0]);
  return true;
}

void h264_jobs_wait_store(H264CoreContext* core, FrameStore* fs) {
  H264PictureJobs* jobs = core->jobs;
  if (!jobs || !fs) return;
  for (int32_t place = 0; place < kMaxJobSlots; ++place) {
    int32_t index = jobs->held[place];
    if (index >= 0 && jobs->slots[index].picture->frameStore == fs) releasePlace(jobs, place);
  }
  for (int32_t i = jobs->inFlight - 1; i >= 0; --i) {
    const PictureJobSlot* job = &jobs->slots[jobs->order[i]];
    if (job->picture && job->picture->frameStore == fs) {
      collectThrough(jobs, job, kH264TimeFetchWait);
      break;
    }
  }
}

void h264_jobs_wait_store_readers(H264CoreContext* core, FrameStore* fs) {
  H264PictureJobs* jobs = core->jobs;
  if (!jobs || !fs) return;
  for (int32_t i = jobs->inFlight - 1; i >= 0; --i) {
    const PictureJobSlot* job = &jobs->slots[jobs->order[i]];
    if (holds(*job, fs)) {
      collectThrough(jobs, job, kH264TimeStoreWait);
      break;
    }
  }
}

void h264_jobs_wait_all(H264CoreContext* core) {
  H264PictureJobs* jobs = core->jobs;
  if (!jobs) return;
  for (int32_t i = 0; i < jobs->heldCount; ++i) releasePlace(jobs, jobs->heldOrder[i]);
  while (jobs->inFlight > 0) collectOldest(jobs, kH264TimeFlushWait);
}

void h264_jobs_destroy(H264CoreContext* core) {
  H264PictureJobs* jobs = core->jobs;
  if (jobs) {
    h264_jobs_wait_all(core);
    for (int32_t place = 0; place < kMaxJobSlots; ++place) releasePlace(jobs, place);
    // The last job's thread leaves the lock before anything of the jobs goes.
    { std::lock_guard<std::mutex> guard(jobs->lock); }
    for (PictureJobSlot& job : jobs->slots) {
      h264_slice_team_destroy(job.team);
      h264_slice_context_destroy(job.context);
    }
    jobs->~H264PictureJobs();
    h264_aligned_free(jobs);
    core->jobs = nullptr;
  }
  if (DecodedPictureStore* store = core->dpb) {
    for (FrameStore& fs : store->mainPool) {
      h264_fs_close_row_signals(&fs);
      for (H264PictureRecord& p : fs.pictures) {
        if (p.doneSignal) TspOs::semaphoreClose(p.doneSignal - 1);
        p.doneSignal = 0;
        h264_aligned_free(p.sliceData);
        p.sliceData = nullptr;
        p.sliceDataCapacity = p.sliceDataUsed = 0;
      }
    }
  }
}

void h264_jobs_rows_decoded(H264SliceContext* context, int32_t rows) {
  H264RowProgress* p = context->progress;
  if (p && p->team) return h264_slice_team_rows_decoded(context, rows);
  if (!p || !p->progressive || rows <= p->decodedRows || !follows(p, context->picture)) return;
  p->decodedRows = rows;
  // A frame or field picture's row is filtered as soon as it is decoded, while its samples and
  // records are still in the cache: the intra predictors of the row below come from the slice
  // decoder's row cache, saved before the filter. An MBAFF pair row waits for the pair row below,
  // whose intra edge samples are read from the picture. A posted row's last lines still change
  // with the next row's filter; readers wait kH264RowWaitMargin lines further down.
  int32_t filterTo = p->rowStep == 1 || rows >= p->signals.rows ? rows : rows - p->rowStep;
  filterAndPost(context, p, filterTo, true);
}

void h264_fs_close_row_signals(FrameStore* fs) {
  if (!fs || !fs->rowSignalSlots || !fs->block) return;
  for (int32_t i = 0; i < rowSlotCount(fs); ++i) {
    if (fs->rowSignalSlots[i] < 0) continue;
    TspOs::semaphoreClose(fs->rowSignalSlots[i]);
    fs->rowSignalSlots[i] = -1;
  }
}

void h264_rows_single_slice(H264SliceContext* context, H264PictureRecord* picture) {
  H264RowProgress* p = &context->ownProgress;
  context->progress = p;
  if (follows(p, picture)) return;
  p->signals = H264RowSignals{};
  p->signals.rows = picture->mbRows;
  FrameStore* fs = picture->frameStore;
  // Nothing is waited for on one thread: every reference is complete.
  beginProgress(p, picture, fs->mbaff && !picture->field_pic_flag, int16_t(0x7FFF));
  p->keepLost = (fs->flags & (kFsNotDecoded | kFsNonExisting)) != 0;
}

void h264_rows_single_finish(H264SliceContext* context, H264PictureRecord* picture) {
  H264RowProgress* p = &context->ownProgress;
  if (context->progress == p && follows(p, picture) && p->progressive) {
    filterAndPost(context, p, p->signals.rows, true);
  } else {
    h264_deblock_picture(context, picture);
    h264_conceal_rows(nullptr, picture, 0, picture->mbRows);
  }
}
