#include "tsp/DemuxJob.h"

#include "host/TspWorkerPool.h"
#include "tsp/TspSession.h"
#include "tsp/TspSessionImpl.h"

void CompletionLatch::countDown() {
  uint32_t count = count_.load();
  while (count != 0) {
    if (count_.compare_exchange_weak(count, count - 1)) {
      if (count == 1) done_.give();
      return;
    }
  }
}

namespace {

void complete(DemuxJob& job) {
  if (job.completionSemaphore != nullptr) {
    job.completionSemaphore->release(1);
  } else if (job.completionLatch != nullptr) {
    job.completionLatch->countDown();
  }
}

bool submitOn(TspJobLane& lane, DemuxJob** jobWord, int32_t kind) {
  TspJob laneJob{kind, &runDemuxJob, jobWord, 0};
  if (lane.submit(laneJob)) return true;
  // Refused (no pool, lane not registered, queue full): the job fails at once.
  DemuxJob& job = **jobWord;
  job.result = 1;
  complete(job);
  return false;
}

}  // namespace

bool submitVideoJob(DemuxJob** jobWord) {
  TspJobLane::registerLanes();
  return submitOn(TspJobLane::video(), jobWord, kTspJobVideo);
}

bool submitAudioJob(DemuxJob** jobWord) {
  TspJobLane::registerLanes();
  return submitOn(TspJobLane::audio(), jobWord, kTspJobAudio);
}

void runDemuxJob(void* argument) {
  DemuxJob& job = **static_cast<DemuxJob**>(argument);
  TspSessionImpl* session = job.session ? job.session->impl() : nullptr;
  int32_t result = 1;
  if (session != nullptr && job.kind == static_cast<int32_t>(DemuxJobKind::Video)) {
    result = session->videoOutput()->pullFrame(
        *session, job.destination, job.destinationSize, &job.pts, &job.rawPts, &job.discontinuity,
        &job.endOfStream, &job.formatChanged, job.sideData, &job.sideDataLength,
        job.loan);
  } else if (session != nullptr && job.kind == static_cast<int32_t>(DemuxJobKind::Audio)) {
    result =
        session->audioOutput()->pullFrame(*session, job.destination, job.destinationSize, &job.pts,
                                          &job.discontinuity, &job.endOfStream, &job.formatChanged);
  }
  job.result = result != 0 ? 1 : 0;
  complete(job);
}

int32_t runDemuxJobAndWait(DemuxJob& job) {
  CompletionLatch latch(1);
  job.completionSemaphore = nullptr;
  job.completionLatch = &latch;
  DemuxJob* word = &job;
  if (job.kind == static_cast<int32_t>(DemuxJobKind::Audio)) {
    submitAudioJob(&word);
  } else if (job.kind == static_cast<int32_t>(DemuxJobKind::Video)) {
    submitVideoJob(&word);
  } else {
    // Any other kind runs on the video lane and ends with result 1 there.
    submitVideoJob(&word);
  }
  latch.wait();
  job.completionLatch = nullptr;
  return job.result;
}
