// Envelope and noise-floor decoding of the SBR tool (ISO/IEC 14496-3, 4.6.18.3.5): delta
// decoding against the previous frame, dequantisation, uncoupling of a coupled pair, and the
// concealment of frames that are damaged or cannot be joined to the previous one.
#pragma once

#include <cstdint>

#include "SbrHeader.h"
#include "SbrSyntax.h"

namespace sentrava::aac {

struct SbrPrevFrame {
  float envelope[48];  // last envelope of the previous frame, high resolution, quantised
  float noise[5];      // last noise-floor envelope, quantised
  std::uint8_t ampRes;
  std::uint8_t endBorder;  // last envelope border, in time slots of that frame
  std::int32_t coupling;
  std::int32_t invfMode[5];
};

void sbrResetPrevFrame(SbrPrevFrame* prev, int numTimeSlots);

void sbr_decode_element_data(SbrHeader* header, SbrFrameData* frame0, SbrPrevFrame* prev0,
                             SbrFrameData* frame1, SbrPrevFrame* prev1);
void sbr_decode_envelope(SbrFrameData* frame, SbrHeader* header, SbrPrevFrame* prev,
                         const SbrPrevFrame* prevOther);
void sbr_decode_noise(SbrFrameData* frame, const SbrHeader& header, SbrPrevFrame* prev);
void sbr_uncouple(SbrFrameData* level, const SbrHeader& header, SbrFrameData* balance);

}  // namespace sentrava::aac
