#pragma once
// The per-sample common-encryption signalling of a fragmented-MP4 document as the decoder side
// takes it: one map per sample of the track run, in sample order.

#include <memory>
#include <vector>

#include "parsers/samples/SubsampleMap.h"

namespace orbel::abr {

class IsoBmffDocument;

// The document's encryption records built and matched to its samples by the sample's data
// position; a clear sample (no record, or one that signals nothing) takes none. Empty when
// the fragment carries no encryption signalling.
std::vector<std::shared_ptr<SubsampleMap>> sampleProtectionMaps(IsoBmffDocument& document);

}  // namespace orbel::abr
