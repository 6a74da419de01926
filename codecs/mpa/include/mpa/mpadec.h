/* MPEG-1 and MPEG-2 (lower sampling frequencies) audio decoder, Layers I and II, behind a flat
 * interface on an opaque context. Output: interleaved signed 16-bit PCM in machine byte order
 * (little-endian), channel 0 first; one channel for single-channel streams, two otherwise.
 *
 * Calling order: mpadec_create, mpadec_reset, then mpadec_decode on the not yet consumed rest
 * of the input until a call delivers PCM (mpadec_get_status bit 0); mpadec_reset again when the
 * input is discontinuous; mpadec_destroy last. Each call decodes at most one frame, runs to
 * completion on the caller's thread and starts no thread; one context is used by one thread at
 * a time. */
#ifndef SENTRAVA_MPA_MPADEC_H
#define SENTRAVA_MPA_MPADEC_H

#include <stdint.h>

#include "host/PcmBuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MpaDecoderContext MpaDecoderContext;

/* Bit 0 of mpadec_get_status: the last mpadec_decode call delivered PCM. */
enum { MPADEC_STATUS_PCM = 1 };

/* A new context, or null when memory runs out. */
MpaDecoderContext* mpadec_create(void);
/* Frees the context; 0. */
int32_t mpadec_destroy(MpaDecoderContext* ctx);
/* Forgets buffered input and output and the filter history. 1 when the last parsed header was
 * Layer III (which this decoder consumes without output), else 0. `unused` has no effect. */
int32_t mpadec_reset(MpaDecoderContext* ctx, int32_t unused);
/* MPADEC_STATUS_PCM when the last mpadec_decode call delivered PCM, else 0. */
int32_t mpadec_get_status(const MpaDecoderContext* ctx);
/* Consumes input (null: flush) and writes at most one frame of PCM into `out` (size: capacity
 * on entry, bytes written on return; PCM that does not fit is delivered first by the next call).
 * Returns the number of input bytes consumed; 0 without effect for a null context, record or
 * destination. */
int32_t mpadec_decode(MpaDecoderContext* ctx, const uint8_t* input, int32_t length, PcmBuffer* out);

#ifdef __cplusplus
}
#endif

#endif
