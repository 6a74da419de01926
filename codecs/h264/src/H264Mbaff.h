// The two ways h264_mbaff_find_holders finds the holders of the luma locations the neighbour
// loads of an MBAFF macroblock read (H264SliceDecoder.h), each on its own, so that one can be
// checked against the other.
#pragma once

#include <cstdint>

#include "H264SliceDecoder.h"

// The holders of `key` (2 * mbAddr + pairField) into `found` from the pair addressing, when the
// current pair and its left, above-left, above and above-right pairs are all of one kind (for
// the bottom macroblock of a frame pair: the current and the left pair); false, with `found`
// left as it was, for mixed kinds and for pairs at the edges of the picture.
bool h264_mbaff_holders_among_pairs_of_kind(H264SliceDecoder* d, int32_t key,
                                            H264MbaffHolders* found);
// The holders of `key` into `found` by the search that follows each row through Table 6-4,
// whatever the kinds of the pairs around.
void h264_mbaff_search_holders(H264SliceDecoder* d, int32_t key, H264MbaffHolders* found);
