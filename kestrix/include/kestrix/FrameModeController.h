#pragma once
// Chooses how the frame stream sends pictures: raw (mode 1) or encoded (mode 2). Per
// resolution class (height and frame interval) it counts, per mode and per 30-second period,
// the pictures sent and dropped, probes the modes, and keeps the better one; a change
// detector on the page's received rate starts the choice again. One lock guards it all.

#include "kestrix/FrameEncoder.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class ChangeDetector;

struct FrameMetrics {
  int32_t width = 0, height = 0, interval = 0;
  bool operator==(const FrameMetrics&) const = default;
};

class FrameModeController {
 public:
  static constexpr int kRaw = 1;
  static constexpr int kEncoded = 2;
  using PacingFactory = std::function<std::unique_ptr<PacingController>()>;

  explicit FrameModeController(PacingFactory pacing = nullptr);
  ~FrameModeController();

  // The mode update for a picture at `nowMicros`; returns the current mode.
  int update(const FrameMetrics& metrics, int64_t nowMicros);
  int mode();
  void force(int mode);
  // Whether the current mode's pacing controller for these metrics skips the picture.
  bool shouldSkip(const FrameMetrics& metrics);
  void countSent(const FrameMetrics& metrics);
  void countDropped(const FrameMetrics& metrics);
  // The page's report: feeds the change detector and the current mode's pacing controller.
  void onReport(uint32_t received, uint32_t drops, uint32_t durationMilliseconds);

  // The counts of one mode of a class, for tests.
  struct ModeRecord {
    int bestSent = 0, bestDropped = 0, sent = 0, dropped = 0, probes = 0;
    std::unique_ptr<PacingController> pacing;
    bool hasCounts() const { return bestSent + bestDropped > 0; }
    int dropPercent() const {
      return hasCounts() ? bestDropped * 100 / (bestSent + bestDropped) : 100;
    }
  };
  ModeRecord counts(const FrameMetrics& metrics, int mode);

 private:
  struct ClassRecords {
    ModeRecord modes[2];
    std::optional<int> decided;
  };
  using ClassKey = std::pair<int32_t, int32_t>;  // height, frame interval
  ClassRecords& recordsOf(const FrameMetrics& metrics);
  ModeRecord& record(const FrameMetrics& metrics, int mode) {
    return recordsOf(metrics).modes[mode - 1];
  }
  int choose(const FrameMetrics& metrics);

  PacingFactory pacingFactory_;
  std::mutex mutex_;
  int mode_ = kRaw;
  std::optional<int> forced_;
  std::map<ClassKey, ClassRecords> classes_;
  std::optional<int64_t> lastEvaluation_;
  FrameMetrics last_;
  std::unique_ptr<ChangeDetector> detector_;
  int64_t detectorChecked_ = 0;
};
