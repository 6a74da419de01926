// Demux jobs: the element's streaming threads never demux or decode. For one picture or one
// audio block a thread fills a `DemuxJob` on its stack, submits it on the video or audio lane
// of the element worker pool and waits on the job's latch; the job runs the session's demux
// step on a pool worker until its output received one unit.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/TspDoneSignal.h"
#include "host/TspSemaphore.h"

class TspSession;
struct TspLentPicture;

enum class DemuxJobKind : int32_t { Video = 1, Audio = 2 };

// Counted down by the job at completion; the waiting thread wakes when the count reaches 0.
// The last count-down is the latch's last use by the job's thread, so the waiter may end the
// latch as soon as its wait returns. The job's end costs one wake-up of the waiter, and none
// when the waiter has not gone to sleep yet (`TspDoneSignal`). A latch made with count 0 is
// never done.
class CompletionLatch {
 public:
  explicit CompletionLatch(uint32_t count = 1) : count_(count) {}
  void countDown();
  void wait() { done_.wait(); }
  bool done() const { return done_.given(); }

 private:
  std::atomic<uint32_t> count_;
  TspDoneSignal done_;
};

struct DemuxJob {
  TspSession* session = nullptr;
  uint8_t* destination = nullptr;
  uint32_t destinationSize = 0;
  int64_t pts = -1;     // 100-ns units after the continuity stage
  int64_t rawPts = -1;  // video: 90 kHz as delivered
  uint8_t discontinuity = 0;
  uint8_t endOfStream = 0;
  uint8_t formatChanged = 0;
  int32_t result = 0;  // 0 success, 1 failure
  uint8_t sideData[1000] = {};
  uint32_t sideDataLength = 0;
  // Video: with a loan slot, a decoder that can may lend its picture there instead of writing
  // it into the destination (the slot's owner hands it out or lets it end).
  TspLentPicture* loan = nullptr;
  TspSemaphore* completionSemaphore = nullptr;
  CompletionLatch* completionLatch = nullptr;
  int32_t kind = static_cast<int32_t>(DemuxJobKind::Video);
};

// Queue the job whose address `jobWord` holds on the video or audio lane. A job the lane
// refuses is completed at once with result 1, so that its waiter never hangs; false then.
bool submitVideoJob(DemuxJob** jobWord);
bool submitAudioJob(DemuxJob** jobWord);
// The job body (run by the lane's worker); the argument is the address of the job word.
void runDemuxJob(void* jobWord);
// Runs a job to completion: preset, submit on its lane, wait. The job's result afterwards.
int32_t runDemuxJobAndWait(DemuxJob& job);
