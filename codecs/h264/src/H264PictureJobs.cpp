// Picture jobs on the decoder host's worker pool.
#include "H264PictureJobs.h"

#include <algorithm>
#include <cstring>

#include "H264DeblockMb.h"
#include "H264Memory.h"
#include "H264RowSignals.h"
#include "H264SliceSetup.h"
#include "h264/H264PictureStore.h"
#include "host/RowSignal.h"
#include "host/TspOs.h"

namespace {

constexpr int kMaxJobSlots = 16;
constexpr int kMaxHolds = 2 * kH264RefListEntries + 2;

struct PictureJobSlot {
  TspHandle completion;  // kTspNoHandle while idle
  int32_t index;
  H264SliceContext* context;
  H264PictureRecord* picture;
  int32_t (*decode)(H264SliceContext*);
  FrameStore* holds[kMaxHolds];
  int32_t holdCount;
  int32_t failed;  // a wait expired or the decoding raised: the picture is damaged
};

}  // namespace

struct H264PictureJobs {
  PictureJobSlot slots[kMaxJobSlots];
  int32_t fifo[kMaxJobSlots];  // in-flight slots, oldest first
  int32_t inFlight;
};

namespace {

// The records a reference's samples were decoded in: a frame's, or both fields of a pair.
void waitDecoded(PictureJobSlot* job, const H264PictureRecord* ref, H264RowSignals* signals) {
  if (!ref) return;
  const FrameStore* fs = ref->frameStore;
  const H264PictureRecord* records[2] = {ref, nullptr};
  if (fs->fieldPair && !ref->field_pic_flag) {
    records[0] = &fs->pictures[kStructTop];
    records[1] = &fs->pictures[kStructBottom];
  } else if (!fs->fieldPair && ref->field_pic_flag) {
    records[0] = &fs->pictures[kStructFrame];
  }
  for (const H264PictureRecord* record : records) {
    if (!record || record == job->picture || record->doneSignal == 0) continue;
    int32_t slot = record->doneSignal - 1;
    if (!h264_row_wait_for(signals, &slot, 0)) job->failed = 1;
  }
}

int32_t runPictureJob(void* argument) {
  auto* job = static_cast<PictureJobSlot*>(argument);
  H264PictureRecord* picture = job->picture;
  H264SliceContext* c = job->context;
  int32_t count = std::min(picture->sliceCount, kH264MaxSlicesPerPicture);
  H264RowSignals signals{};
  signals.enabled = 1;
  signals.waitLimitMs = kH264RowWaitLimitMs;
  int32_t expired = 0;
  signals.damaged = &expired;
  // The pictures the slices predict from are complete first.
  for (int32_t n = 0; n < count; ++n) {
    const H264SliceRecord* slice = picture->slices[n];
    if (!slice || slice->discard) continue;
    for (int list = 0; list < kH264RefListSets; ++list)
      for (int32_t i = 0; i < std::min(slice->refCount[list], kH264RefListEntries); ++i)
        waitDecoded(job, slice->refList[list][i], &signals);
  }
  if (expired) job->failed = 1;
  // The slices in ascending order of first_mb_in_slice (of equal ones the last queued).
  int64_t previous = -1;
  bool decoded = false;
  for (int32_t k = 0; k < count; ++k) {
    int32_t pick = -1;
    int64_t best = INT64_MAX;
    for (int32_t n = 0; n < count; ++n) {
      const H264SliceRecord* slice = picture->slices[n];
      if (!slice) continue;
      int64_t first = slice->header.first_mb_in_slice;
      if (first > previous && first <= best) {
        best = first;
        pick = n;
      }
    }
    if (pick < 0) break;
    H264SliceRecord* slice = picture->slices[pick];
    previous = best;
    h264_setup_slice(c, slice, pick);
    if (slice->discard) continue;
    job->decode(c);
    decoded = true;
  }
  if (decoded) h264_deblock_picture(c, picture);
  // Every reader of this picture may go on.
  int32_t slot = picture->doneSignal - 1;
  h264_sem_post(&slot);
  return 0;
}

H264PictureJobs* jobsOf(H264CoreContext* core) {
  if (core->jobs) return core->jobs;
  auto* jobs = static_cast<H264PictureJobs*>(h264_aligned_alloc(sizeof(H264PictureJobs), 16));
  if (!jobs) return nullptr;
  std::memset(jobs, 0, sizeof *jobs);
  for (int i = 0; i < kMaxJobSlots; ++i) {
    jobs->slots[i].completion = kTspNoHandle;
    jobs->slots[i].index = i;
  }
  // The process's one pool: made when missing, never replaced.
  TspOs::createWorkerPool(0);
  TspOs::semaphoreTableInit(4096, 1);
  core->jobs = jobs;
  return jobs;
}

void collect(PictureJobSlot* job) {
  if (job->completion == kTspNoHandle) return;
  TspOs::waitInfinite(job->completion);
  TspOs::closeHandle(job->completion);
  job->completion = kTspNoHandle;
  if (H264PictureRecord* picture = job->picture) {
    if (job->failed) picture->flags |= kPicDamaged;
    h264_check_picture_damage(picture);
  }
  for (int32_t i = 0; i < job->holdCount; ++i) h264_fs_release(job->holds[i]);
  job->holdCount = 0;
  job->picture = nullptr;
  job->failed = 0;
}

void removeFromFifo(H264PictureJobs* jobs, int32_t index) {
  for (int32_t i = 0; i < jobs->inFlight; ++i) {
    if (jobs->fifo[i] != index) continue;
    std::memmove(&jobs->fifo[i], &jobs->fifo[i + 1], sizeof(int32_t) * size_t(jobs->inFlight - i - 1));
    --jobs->inFlight;
    return;
  }
}

void hold(PictureJobSlot* job, FrameStore* fs) {
  if (!fs) return;
  for (int32_t i = 0; i < job->holdCount; ++i)
    if (job->holds[i] == fs) return;
  if (job->holdCount >= kMaxHolds) return;
  h264_fs_hold(fs);
  job->holds[job->holdCount++] = fs;
}

}  // namespace

bool h264_jobs_active(const H264CoreContext* core) {
  return core->settings.multithreaded && core->settings.jobSlots >= 2 && core->decodeSliceData;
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
  H264PictureJobs* jobs = jobsOf(core);
  if (!jobs) return false;
  int32_t n = std::min(std::max(core->settings.jobSlots, 1), kMaxJobSlots);
  int32_t index = jobs->inFlight < n ? jobs->inFlight : jobs->fifo[0];
  PictureJobSlot* job = &jobs->slots[index];
  collect(job);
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
  removeFromFifo(jobs, index);
  jobs->fifo[jobs->inFlight++] = index;
  job->picture = picture;
  job->decode = core->decodeSliceData;
  job->failed = 0;
  // The picture and every picture it reads stay alive until the job is collected.
  hold(job, picture->frameStore);
  for (int32_t s = 0; s < std::min(picture->sliceCount, kH264MaxSlicesPerPicture); ++s) {
    const H264SliceRecord* slice = picture->slices[s];
    if (!slice) continue;
    for (int list = 0; list < kH264RefListSets; ++list)
      for (int32_t i = 0; i < std::min(slice->refCount[list], kH264RefListEntries); ++i)
        if (slice->refList[list][i]) hold(job, slice->refList[list][i]->frameStore);
  }
  if (TspOs::startJob(runPictureJob, job, &job->completion) != 0) {
    // No completion handle: the picture is decoded here.
    job->completion = kTspNoHandle;
    runPictureJob(job);
    h264_check_picture_damage(picture);
    for (int32_t i = 0; i < job->holdCount; ++i) h264_fs_release(job->holds[i]);
    job->holdCount = 0;
    job->picture = nullptr;
    removeFromFifo(jobs, index);
    return true;
  }
  if (jobs->inFlight >= n) collect(&jobs->slots[jobs->fifo[0]]);
  return true;
}

void h264_jobs_wait_store(H264CoreContext* core, FrameStore* fs) {
  H264PictureJobs* jobs = core->jobs;
  if (!jobs || !fs) return;
  for (PictureJobSlot& job : jobs->slots)
    if (job.picture && job.picture->frameStore == fs) collect(&job);
}

void h264_jobs_wait_all(H264CoreContext* core) {
  H264PictureJobs* jobs = core->jobs;
  if (!jobs) return;
  for (int32_t i = 0; i < jobs->inFlight; ++i) collect(&jobs->slots[jobs->fifo[i]]);
}

void h264_jobs_destroy(H264CoreContext* core) {
  H264PictureJobs* jobs = core->jobs;
  if (jobs) {
    for (PictureJobSlot& job : jobs->slots) {
      collect(&job);
      h264_slice_context_destroy(job.context);
    }
    h264_aligned_free(jobs);
    core->jobs = nullptr;
  }
  if (DecodedPictureStore* store = core->dpb) {
    for (FrameStore& fs : store->mainPool) {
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
