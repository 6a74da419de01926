#pragma once
// The four layered values of one sample (size, duration, flags, composition offset), each a
// value with a set mark: a trun entry gives some, the tfhd and trex defaults fill the rest.

#include <cstdint>

namespace orbel::abr {

class TrackExtendsBox;
class TrackFragmentHeaderBox;

struct OptionalU32 {
  uint32_t value = 0;
  bool set = false;

  // Takes the value only when none is set yet.
  void offer(uint32_t v) {
    if (!set) {
      value = v;
      set = true;
    }
  }
  void reset() { *this = {}; }
};

// Bits of sample_flags (ISO/IEC 14496-12 8.8.3.1).
constexpr uint32_t kSampleDependsOnMask = 0x03000000;
constexpr uint32_t kSampleDependsOnNone = 0x02000000;  // depends on no other: a sync sample
constexpr uint32_t kSampleIsNonSync = 0x00010000;

struct SampleValues {
  OptionalU32 size;
  OptionalU32 duration;
  OptionalU32 flags;
  OptionalU32 compositionOffset;

  void clearValues() { size.reset(), duration.reset(), flags.reset(), compositionOffset.reset(); }
  // Each value unset here and set in `other` is taken from it.
  void completeFrom(const SampleValues& other);
  // tfhd defaults: duration (tf_flags 0x08), size (0x10), flags (0x20), only where unset.
  void fillFromTfhd(const TrackFragmentHeaderBox& tfhd);
  // trex defaults: duration, size and flags, always offered.
  void fillFromTrex(const TrackExtendsBox& trex);
  // sample_depends_on == 2; unset flags read as 0. sample_is_non_sync_sample is not read.
  bool isSync() const { return (flags.value & kSampleDependsOnMask) == kSampleDependsOnNone; }
};

}  // namespace orbel::abr
