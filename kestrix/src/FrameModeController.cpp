#include "kestrix/FrameModeController.h"

#include "ChangeDetector.h"

namespace {
constexpr int64_t kPeriodMicros = 30000 * 1000LL;
constexpr int64_t kDetectorCheckMicros = 300000 * 1000LL;
}  // namespace

FrameModeController::FrameModeController(PacingFactory pacing)
    : pacingFactory_(pacing ? std::move(pacing)
                            : [] { return std::make_unique<PacingController>(); }) {}

FrameModeController::~FrameModeController() = default;

FrameModeController::ClassRecords& FrameModeController::recordsOf(const FrameMetrics& metrics) {
  auto [entry, created] = classes_.try_emplace(ClassKey{metrics.height, metrics.interval});
  if (created)
    for (ModeRecord& mode : entry->second.modes) mode.pacing = pacingFactory_();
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
    if (mode_ != previous || changed) record(last_, previous).pacing->reset();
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
    if (raw.probes >= 3) {
      chosen = kRaw;
    } else if (encoded.probes >= 3) {
      chosen = kEncoded;
    } else if (raw.probes != encoded.probes) {
      chosen = kEncoded;
    } else if (raw.probes != 2) {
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

bool FrameModeController::shouldSkip(const FrameMetrics& metrics) {
  std::lock_guard lock(mutex_);
  return record(metrics, mode_).pacing->shouldSkip();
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
  current.pacing->onSkipped();
}

void FrameModeController::onReport(uint32_t received, uint32_t drops, uint32_t duration) {
  std::lock_guard lock(mutex_);
  if (detector_ && duration != 0) detector_->sample(received / (duration / 1000.0));
  record(last_, mode_).pacing->onReport(received, drops, duration);
}

FrameModeController::ModeRecord FrameModeController::counts(const FrameMetrics& metrics, int mode) {
  std::lock_guard lock(mutex_);
  ModeRecord& r = record(metrics, mode);
  ModeRecord copy;
  copy.bestSent = r.bestSent, copy.bestDropped = r.bestDropped, copy.sent = r.sent;
  copy.dropped = r.dropped, copy.probes = r.probes;
  return copy;
}
