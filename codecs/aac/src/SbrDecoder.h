// Interface of the SBR decoder that the frame walk calls for elements carrying an SBR payload:
// one instance per element, no shared writable state.
#pragma once

#include <cstdint>

#include "AacRecords.h"

namespace sentrava::aac {

struct SbrDecoder;

// Whether an SBR decoder is built in; the walk takes its SBR path only then.
bool sbr_available();
// An instance for the core sampling rate and frame length 1024, or null.
SbrDecoder* sbr_create(int coreSampleRate, int frameLength);
// 0 when output was written into work (2048 floats per channel), 13 when the element produced
// nothing. `channels` is 1 or 2 on entry and becomes 2 with parametric stereo.
int sbr_process_frame(SbrDecoder* decoder, const SbrPayload* payload, float* work, int* channels,
                      int isLfe);
void sbr_free(SbrDecoder* decoder);

// Test hook: run single channel elements in the low-power mode too.
void sbrForceLowPower(SbrDecoder* decoder, bool on);
// Test hook: leave parametric stereo out (the mono SBR signal, in high quality).
void sbrDisableParametricStereo(SbrDecoder* decoder, bool on);

}  // namespace sentrava::aac
