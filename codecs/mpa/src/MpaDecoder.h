// The MPEG audio decoder's context: the header of the current frame, the synthesis state, the
// frame assembly and carry-over buffers. One flat block from TspOs::alloc, zero-filled.
#pragma once

#include <cstdint>

#include "host/PcmCarryOver.h"
#include "MpaHeader.h"
#include "MpaSynthesis.h"
#include "mpa/mpadec.h"

namespace sentrava::mpa {

inline constexpr int32_t kMpaBufferBytes = 18432;

}  // namespace sentrava::mpa

struct MpaDecoderContext {
  sentrava::mpa::MpaHeader header;  // of the last valid header
  int32_t crcFailed;
  int32_t pcmIndex;  // 16-bit values written into the current frame's destination
  int32_t status;
  sentrava::mpa::MpaSynthesis synthesis;
  // Scale factors of Table 3-B.1: 2 * 2^(-i/3), and 1e-20 for index 63.
  double scaleFactors[64];
  // Subband samples of the current frame: channel, subband, slot (Layer I uses 12 slots; the
  // columns from 36 on stay zero).
  double samples[2][32][sentrava::mpa::kMpaSlotStride];
  uint8_t savedByte;  // last byte of a call that found no frame start; 0 = none
  uint8_t assembly[sentrava::mpa::kMpaBufferBytes];
  int32_t assemblyFill;
  uint8_t carry[sentrava::mpa::kMpaBufferBytes];
  sentrava::host::PcmCarry pending;  // of `carry`
};

namespace sentrava::mpa {

// Decodes the frame of `header` held in ctx->assembly into `pcm` (header.pcmBytesPerFrame
// bytes). Layer III frames give no PCM and return 0; otherwise returns the bytes written.
int32_t decodeMpaFrame(MpaDecoderContext* ctx, uint8_t* pcm);

}  // namespace sentrava::mpa
