#pragma once
// The throughput-driven rendition chooser: two smoothed bandwidth estimates (a fast one whose
// rise is limited per update and a slow one that follows it), a floor of lowest / 0.9, and a
// hysteresis band of 10 % around the current rendition. Arithmetic is single precision, as
// the tuning values are; "rounded" means + 0.5 and truncated toward zero.

#include <cstdint>
#include <string>
#include <vector>

#include "session/VariantEntry.h"

namespace orbel::abr {

// The process-wide tuning of every selector (nothing writes it).
struct SelectorTuning {
  int64_t maxStep = 700000;  // largest rise of the fast estimate per update, bits per second
  float fastGain = 0.7f;
  float slowGain = 0.4f;
  float hysteresis = 0.1f;  // width of the switching band; also sets the floor
  float levelGain = 0.3f;   // weight of the level excess in the timing value
};

// A copy of the process-wide tuning, read under its mutex.
SelectorTuning selectorTuning();

struct SelectorChoice {
  std::string name;
  int32_t timingMs = 0;
};

class BandwidthSelector {
 public:
  // `variants` is the owner's list, sorted by declared bitrate; it outlives the selector.
  BandwidthSelector(const std::vector<VariantEntry>* variants, int32_t levelTargetMs);
  virtual ~BandwidthSelector() = default;

  virtual bool needsRestart() { return restart_; }
  virtual void restart() { restart_ = true; }
  virtual SelectorChoice update(int64_t startBitrate, int32_t referenceMs, int64_t throughput,
                                int32_t levelMs, int32_t spanMs);

  struct Pick {
    int64_t bitrate = 0;
    std::string name;
  };
  // The highest rendition reached walking up from the first while each next one's effective
  // rate stays within the budget; the first whatever the budget; {0, ""} for an empty list.
  Pick pickVariant(int64_t budget) const;

  int64_t fastEstimate() const { return fast_; }
  int64_t slowEstimate() const { return slow_; }
  int64_t currentBitrate() const { return currentBitrate_; }
  const std::string& currentName() const { return currentName_; }

 private:
  const std::vector<VariantEntry>* variants_;
  bool restart_ = true;
  int64_t fast_ = 0;
  int64_t slow_ = 0;
  int64_t currentBitrate_ = 0;
  std::string currentName_;
  int32_t lastTiming_ = 0;
  int64_t maxStep_;
  float fastGain_;
  int32_t levelTarget_;
  float slowGain_;
  float hysteresis_;
  float levelGain_;
  int32_t defaultReference_ = 2000;
};

}  // namespace orbel::abr
