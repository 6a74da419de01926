// The decoder wrappers: the DecoderOps tables that lead to the embedded decoders (AC-3,
// H.264, AAC, MPEG-1/2 video, MPEG-1/2 audio). Each wrapper owns its decoder instance, copies
// the units it is given into buffers of its own, queues their times and hands one frame or
// picture out per read.
#pragma once

#include <cstdint>

#include "tsp/DecoderOps.h"

struct H264EntryPointSet;

namespace orbel::tsp {

// Every wrapper's input accumulation buffer; a unit larger than it is refused.
constexpr int32_t kAudioWrapperInputBytes = 65536;

const DecoderOps& ac3DecoderOps();
const DecoderOps& h264DecoderOps();
const DecoderOps& aacDecoderOps();
const DecoderOps& mpegVideoDecoderOps();
const DecoderOps& mpegAudioDecoderOps();

// The five tables above, for the router.
const DecoderTables& wrappedDecoderTables();

// The H.264 wrapper's create over another implementation of the decoder's flat interface
// (tests drive the wrapper against a scripted decoder); the table's other slots serve the
// instance it makes.
int32_t createH264Wrapper(DecoderInstance* out, const DecoderCreateParams* params,
                          const H264EntryPointSet& decoder);

}  // namespace orbel::tsp
