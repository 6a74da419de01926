#include "kestrix/FrameModeController.h"

#include "ChangeDetector.h"

namespace {
constexpr int64_t kPeriodMicros = 30000 * 1000LL;
constexpr int64_t kDetectorCheckMicros = 300000 * 1000LL;
}  // namespace

FrameModeController::FrameModeController(std::function<int64_t()> microseconds)
    : microseconds_(std::move(microseconds)) {}

FrameModeController::~FrameModeController() = default;

FrameModeController::ClassRecords& FrameModeController::recordsOf(const FrameMetrics& metrics) {
  auto [entry, created] = classes_.try_emplace(ClassKey{metrics.height, metrics.interval});
  if (created)
    for (ModeRecord& mode : entry->second.modes)
      mode.pacing = std::make_unique<Pacing>(microseconds_);
  return entry->second;
}

int FrameModeController::mode() {
  std::lock_guard lock(mutex_);
  return mode_;
}

void FrameModeController::force(int mode) {
  std::lock_guard lock(mutex_);
  forced_ = mode;
  mode_ = mode;
}

int FrameModeController::update(const FrameMetrics& metrics, int64_t now) {
  std::lock_guard lock(mutex_);
  const bool changed = !(metrics == last_);
  const bool periodic = !lastEvaluation_ || now - *lastEvaluation_ >= kPeriodMicros;
  if (changed || periodic) lastEvaluation_ = now;
  if (changed) {
    ModeRecord& current = record(last_, mode_);
    current.sent = current.dropped = 0;
    detector_.reset();
  }
  if (periodic) {
    ModeRecord& current = record(last_, mode_);
    if (current.sent > current.bestSent) {
      current.bestSent = current.sent;
      current.bestDropped = current.dropped;
    }
    current.sent = current.dropped = 0;
  }
  ClassRecords& records = recordsOf(metrics);
  if (detector_) {
    if (now - detectorChecked_ >= kDetectorCheckMicros) {
      if (detector_->check()) {
        for (ModeRecord& mode : records.modes) {
          mode.bestSent = mode.bestDropped = mode.sent = mode.dropped = mode.probes = 0;
        }
        records.decided.reset();
        detector_.reset();
      } else {
        detectorChecked_ = now;
      }
    }
  } else if (records.decided) {
    detector_ = std::make_unique<ChangeDetector>(
        records.modes[*records.decided - 1].bestSent / 30.0, 0.18 * metrics.interval, 18, 63);
    detectorChecked_ = now;
  }
  if (changed || periodic) {
    const int previous = mode_;
    mode_ = choose(metrics);
    if (mode_ != previous || changed)
      record(last_, previous).pacing = std::make_unique<Pacing>(microseconds_);
  }
  return mode_;
}

int FrameModeController::choose(const FrameMetrics& metrics) {
  if (forced_) return *forced_;
  ClassRecords& records = recordsOf(metrics);
  ModeRecord& raw = records.modes[0];
  ModeRecord& encoded = records.modes[1];
  int chosen = kRaw;
  if (raw.hasCounts() && raw.dropPercent() > 20) {
    if (raw.probes >= kSettledProbes) {
      chosen = kRaw;
    } else if (encoded.probes >= kSettledProbes) {
      chosen = kEncoded;
    } else if (raw.probes != encoded.probes) {
      chosen = kEncoded;
    } else if (raw.probes != kScoredProbes) {
      chosen = kRaw;
    } else {
      // A record without counts scores 0: a mode that never sent is never preferred.
      const int rawScore = (100 - raw.dropPercent()) * 100;
      const int encodedScore = encoded.hasCounts() ? (100 - encoded.dropPercent()) * 80 : 0;
      chosen = rawScore > encodedScore ? kRaw : kEncoded;
      records.decided = chosen;
    }
  } else if (raw.hasCounts()) {
    records.decided = kRaw;
  }
  records.modes[chosen - 1].probes += 1;
  return chosen;
}

int32_t FrameModeController::framesPerSecond(int32_t interval) {
  return interval > 0 ? static_cast<int32_t>(1000000000LL / interval) : 0;
}

FramePacer& FrameModeController::pacerOf(ModeRecord& record, const FrameMetrics& metrics,
                                         const StreamState& state) {
  PacerSource& source = record.pacing->source;
  source.sentCount = state.sentCount;
  source.values[0] = state.echo;
  source.values[1] = metrics.height;
  source.values[2] = framesPerSecond(metrics.interval);
  return record.pacing->pacer;
}

bool FrameModeController::shouldSkip(const FrameMetrics& metrics, const StreamState& state) {
  std::lock_guard lock(mutex_);
  return !pacerOf(record(metrics, mode_), metrics, state).maySend();
}

void FrameModeController::countSent(const FrameMetrics& metrics) {
  std::lock_guard lock(mutex_);
  last_ = metrics;
  record(metrics, mode_).sent += 1;
}

void FrameModeController::countDropped(const FrameMetrics& metrics) {
  std::lock_guard lock(mutex_);
  ModeRecord& current = record(metrics, mode_);
  if (metrics == last_) current.dropped += 1;
  last_ = metrics;
}

void FrameModeController::onReport(uint32_t received, uint32_t duration, const PacerReport& pacing,
                                   const StreamState& state) {
  std::lock_guard lock(mutex_);
  if (detector_ && duration != 0) detector_->sample(received / (duration / 1000.0));
  pacerOf(record(last_, mode_), last_, state).onReport(pacing);
}

FrameModeController::ModeRecord FrameModeController::counts(const FrameMetrics& metrics, int mode) {
  std::lock_guard lock(mutex_);
  ModeRecord& r = record(metrics, mode);
  ModeRecord copy;
  copy.bestSent = r.bestSent, copy.bestDropped = r.bestDropped, copy.sent = r.sent;
  copy.dropped = r.dropped, copy.probes = r.probes;
  return copy;
}
