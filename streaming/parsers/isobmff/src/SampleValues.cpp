#include "parsers/isobmff/SampleValues.h"

#include "parsers/isobmff/FragmentBoxes.h"

namespace orbel::abr {

void SampleValues::completeFrom(const SampleValues& other) {
  if (other.size.set) size.offer(other.size.value);
  if (other.duration.set) duration.offer(other.duration.value);
  if (other.flags.set) flags.offer(other.flags.value);
  if (other.compositionOffset.set) compositionOffset.offer(other.compositionOffset.value);
}

void SampleValues::fillFromTfhd(const TrackFragmentHeaderBox& tfhd) {
  const uint32_t f = tfhd.flags();
  if (f & tf_flags::kDefaultSampleDuration) duration.offer(tfhd.defaultSampleDuration);
  if (f & tf_flags::kDefaultSampleSize) size.offer(tfhd.defaultSampleSize);
  if (f & tf_flags::kDefaultSampleFlags) flags.offer(tfhd.defaultSampleFlags);
}

void SampleValues::fillFromTrex(const TrackExtendsBox& trex) {
  duration.offer(trex.defaultSampleDuration);
  size.offer(trex.defaultSampleSize);
  flags.offer(trex.defaultSampleFlags);
}

}  // namespace orbel::abr
