#pragma once
// The streaming element as the engine tests see it: its callback set (each notice recorded)
// and its lane reader, which pulls blocks, sleeps (50 ms by default, a test's own pause
// otherwise) when none is there, tells the engine the first time it finds the lane empty
// after having had data, hands every processed block back and stops at the end-of-stream
// block.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/AbrEngine.h"

namespace enginetest {

struct ElementNotices {
  std::mutex mutex;
  std::vector<orbel::mox::util::MoxStatus> statuses;
  std::vector<int32_t> downloadBitrates, playedBitrates, audioPositions;
  std::vector<std::string> tracks;

  orbel::abr::ElementCallbacks callbacks() {
    orbel::abr::ElementCallbacks c;
    c.errorStatus = [this](const orbel::mox::util::MoxStatus& s) { add(statuses, s); };
    c.downloadBitrate = [this](int32_t b) { add(downloadBitrates, b); };
    c.playedBitrate = [this](int32_t b) { add(playedBitrates, b); };
    c.audioChangePosition = [this](int32_t p) { add(audioPositions, p); };
    c.tracksInfo = [this](const std::string& t) {
      add(tracks, t);
      return true;
    };
    return c;
  }

  // Whether a status came within `limit` (a guard against a hang, never a measure).
  bool waitForStatus(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed_.wait_for(lock, limit, [&] { return !statuses.empty(); });
  }

 private:
  template <typename T>
  void add(std::vector<T>& list, const T& value) {
    {
      std::lock_guard lock(mutex);
      list.push_back(value);
    }
    changed_.notify_all();
  }
  std::condition_variable changed_;
};

class LaneReader {
 public:
  using Pause = std::function<void()>;
  static void defaultPause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

  LaneReader(orbel::abr::AbrEngine& engine, int32_t lane, Pause pause = defaultPause)
      : engine_(engine), lane_(lane), pause_(std::move(pause)) {
    thread_ = std::thread([this] { run(); });
  }
  ~LaneReader() {
    stop();
    join();
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Ends the loop at its next empty look (a guard of the tests against a lane that never ends).
  void stop() { stopped_ = true; }
  // Whether the end-of-stream block came within `limit` (a guard, never a measure).
  bool waitForEnd(std::chrono::milliseconds limit) {
    std::unique_lock lock(endMutex_);
    return endChanged_.wait_for(lock, limit, [&] { return ended_; });
  }
  // Blocks and descriptors as they came (read after join).
  struct Block {
    size_t offset = 0;  // in bytes()
    size_t size = 0;
    uint8_t endOfStream = 0, mirrorFlag = 0, producerFlag = 0;
    int32_t streamTag = -1;
    bool hasMarker = false;
    uint32_t markerFlags = 0;
    int64_t markerTime = 0;
  };
  const std::vector<Block>& blockList() const { return blockList_; }

  // After join: the bytes of the lane joined, the number of blocks and of empty reports.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t blocks() const { return blocks_; }
  int emptyReports() const { return emptyReports_; }

 private:
  void run() {
    bool hadData = false;
    for (;;) {
      orbel::abr::MediaBufferPtr block;
      if (!engine_.pullBlock(lane_, block)) {
        if (hadData) {
          engine_.reportOutputEmpty();
          ++emptyReports_;
          hadData = false;
        }
        if (stopped_) return;
        pause_();
        continue;
      }
      hadData = true;
      const bool end = block->endOfStream != 0;
      Block b;
      b.offset = bytes_.size();
      b.size = block->size;
      b.endOfStream = block->endOfStream;
      b.mirrorFlag = block->mirrorFlag;
      b.producerFlag = block->producerFlag;
      b.streamTag = block->streamTag;
      if (block->marker) {
        b.hasMarker = true;
        b.markerFlags = block->marker->flags;
        b.markerTime = block->marker->startTime;
      }
      blockList_.push_back(b);
      if (block->data != nullptr && block->size > 0)
        bytes_.insert(bytes_.end(), block->data, block->data + block->size);
      ++blocks_;
      engine_.releaseBlock(lane_, std::move(block));
      if (end) {
        std::lock_guard lock(endMutex_);
        ended_ = true;
        endChanged_.notify_all();
        return;
      }
    }
  }

  orbel::abr::AbrEngine& engine_;
  const int32_t lane_;
  const Pause pause_;
  std::vector<uint8_t> bytes_;
  size_t blocks_ = 0;
  int emptyReports_ = 0;
  std::vector<Block> blockList_;
  std::atomic<bool> stopped_{false};
  std::mutex endMutex_;
  std::condition_variable endChanged_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace enginetest
