#pragma once
// One rendition the rate controller may choose: its name (the URL text, which identifies
// it), the bitrate it declares, the last five throughput samples measured on it and the
// marker that says it has not been handed out since the list was built.

#include <cstdint>
#include <deque>
#include <string>

namespace orbel::abr {

class VariantEntry {
 public:
  static constexpr size_t kMaxSamples = 5;

  // A default-built entry: empty name, declared bitrate 1, no marker.
  VariantEntry() = default;
  // The declared bitrate comes from the name (bitrateFromName).
  VariantEntry(std::string name, bool marker);
  VariantEntry(std::string name, int64_t declaredBitrate, bool marker)
      : name_(std::move(name)), declared_(declaredBitrate), marker_(marker) {}

  // Appends a sample, dropping the oldest at five; true when five are held afterwards.
  bool addSample(int64_t sample);

  const std::string& name() const { return name_; }
  int64_t declaredBitrate() const { return declared_; }
  // The mean of the samples (truncated), the declared bitrate without any.
  int64_t averageRate() const;
  // The larger of the declared bitrate and the average rate.
  int64_t effectiveRate() const;
  bool marker() const { return marker_; }
  void clearMarker() { marker_ = false; }
  size_t sampleCount() const { return samples_.size(); }

 private:
  std::string name_;
  int64_t declared_ = 1;
  std::deque<int64_t> samples_;
  bool marker_ = false;
};

}  // namespace orbel::abr
