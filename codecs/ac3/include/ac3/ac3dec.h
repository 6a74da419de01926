/* AC-3 (ATSC A/52, bsid up to 10, Annex D alternate syntax) decoder behind a flat interface on
 * an opaque context. Output: interleaved PCM in one of four sample formats and a channel layout
 * that follows the stream or the caller's parameter block.
 *
 * Calling order: ac3dec_create; ac3dec_sync on the first payload (drop the bytes before the
 * offset it returns), ac3dec_get_stream_info, ac3dec_get_params and ac3dec_set_params; then
 * ac3dec_decode on the not yet consumed rest until a call delivers PCM (ac3dec_get_status bit
 * 0); ac3dec_reset when the input is discontinuous; ac3dec_destroy last. Each call decodes at
 * most one syncframe, runs to completion on the caller's thread and starts no thread; one
 * context is used by one thread at a time.
 *
 * The parameter block (AC3DEC_PARAMS_SIZE bytes) and the stream information
 * (AC3DEC_STREAM_INFO_SIZE bytes) are packed byte layouts; ac3/Ac3Blocks.h reads and writes
 * their fields. */
#ifndef SENTRAVA_AC3_AC3DEC_H
#define SENTRAVA_AC3_AC3DEC_H

#include <stdint.h>

#include "host/PcmBuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Ac3DecoderContext Ac3DecoderContext;

enum { AC3DEC_PARAMS_SIZE = 445, AC3DEC_STREAM_INFO_SIZE = 47 };

/* Bit 0 of ac3dec_get_status: the last call delivered its result. */
enum { AC3DEC_STATUS_DONE = 1 };

/* A new context with the default parameters, or null when memory runs out. */
Ac3DecoderContext* ac3dec_create(void);
/* Frees the context; 0. */
int32_t ac3dec_destroy(Ac3DecoderContext* ctx);
/* Forgets buffered input and output and the byte order; keeps the parameters and the filter
 * state; 0. `unused` has no effect. */
int32_t ac3dec_reset(Ac3DecoderContext* ctx, int32_t unused);
int32_t ac3dec_get_status(const Ac3DecoderContext* ctx);
/* Copy the parameter block out or in (ac3dec_set_params checks it first); 0, or -1 for a null
 * pointer or a refused block. */
int32_t ac3dec_get_params(const Ac3DecoderContext* ctx, uint8_t* params);
int32_t ac3dec_set_params(Ac3DecoderContext* ctx, const uint8_t* params);
/* Copies the stream information of the last syncframe header; 0. */
int32_t ac3dec_get_stream_info(const Ac3DecoderContext* ctx, uint8_t* info);
/* Finds the first decodable syncframe: the offset just past its first 20 bytes, the offset of
 * a sync word too close to the end, or the whole length when there is none; 0 for null
 * pointers or fewer than 20 bytes. */
int32_t ac3dec_sync(Ac3DecoderContext* ctx, const uint8_t* input, int32_t length);
/* Consumes input (null: flush) and writes at most one frame of PCM into `out` (size: capacity
 * on entry, bytes written on return; PCM that does not fit is delivered first by the next call).
 * Returns the input bytes consumed; 0 without effect for a null context, record or
 * destination. */
int32_t ac3dec_decode(Ac3DecoderContext* ctx, const uint8_t* input, int32_t length, PcmBuffer* out);

#ifdef __cplusplus
}
#endif

#endif
