#pragma once
// Chooses how the frame stream sends pictures: raw (mode 1) or encoded (mode 2). Per
// resolution class (height and frame interval) it counts, per mode and per 30-second period,
// the pictures sent and dropped, probes the modes, and keeps the better one; a change
// detector on the page's received rate starts the choice again. Each mode of each class has
// its frame pacer (server/encoders/FramePacer.h), fed by the page's reports. One lock guards
// it all.

#include "server/encoders/FramePacer.h"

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
  // While raw pictures drop too many, the modes are probed in turn: a mode probed
  // kSettledProbes times is kept; once both were probed kScoredProbes times, their scores
  // decide.
  static constexpr int kSettledProbes = 3;
  static constexpr int kScoredProbes = 2;
  // What the pacers compare with the page's reports: the last frame's number and the echo
  // value the stream writes (the height and the frame rate come with the metrics).
  struct StreamState {
    int32_t sentCount = -1;
    int32_t echo = 0;
  };

  // `microseconds` is the stream's clock, which its pacers use too.
  explicit FrameModeController(std::function<int64_t()> microseconds);
  ~FrameModeController();

  // The mode update for a picture at `nowMicros`; returns the current mode.
  int update(const FrameMetrics& metrics, int64_t nowMicros);
  int mode();
  void force(int mode);
  // Whether the current mode's pacer for these metrics holds the picture back.
  bool shouldSkip(const FrameMetrics& metrics, const StreamState& state);
  void countSent(const FrameMetrics& metrics);
  void countDropped(const FrameMetrics& metrics);
  // The page's report: its received amount and duration feed the change detector, the rest
  // the current mode's pacer for the last class.
  void onReport(uint32_t received, uint32_t durationMilliseconds, const PacerReport& pacing,
                const StreamState& state);
  // The frames a second a frame interval value stands for (10^9 / interval; 0 for 0).
  static int32_t framesPerSecond(int32_t interval);

  // The counts of one mode of a class, for tests.
  struct Pacing {
    PacerSource source;
    FramePacer pacer;
    Pacing(const std::function<int64_t()>& clock) : pacer(&source, clock) {}
  };
  struct ModeRecord {
    int bestSent = 0, bestDropped = 0, sent = 0, dropped = 0, probes = 0;
    std::unique_ptr<Pacing> pacing;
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
  // The record's pacer, its source brought up to date.
  FramePacer& pacerOf(ModeRecord& record, const FrameMetrics& metrics, const StreamState& state);

  std::function<int64_t()> microseconds_;
  std::mutex mutex_;
  int mode_ = kRaw;
  std::optional<int> forced_;
  std::map<ClassKey, ClassRecords> classes_;
  std::optional<int64_t> lastEvaluation_;
  FrameMetrics last_;
  std::unique_ptr<ChangeDetector> detector_;
  int64_t detectorChecked_ = 0;
};
