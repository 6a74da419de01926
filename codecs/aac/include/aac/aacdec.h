/* AAC decoder (Main and LC profiles) behind a flat interface on an opaque context.
 *
 * Calling order: aacdec_create, aacdec_reset, then any number of aacdec_decode calls, each
 * followed by aacdec_get_status and, when bit 0 is set, aacdec_get_stream_info; aacdec_reset
 * again whenever the input is discontinuous; aacdec_destroy last. Every call runs to completion
 * on the caller's thread; one context is used by one thread at a time. */
#ifndef SENTRAVA_AAC_AACDEC_H
#define SENTRAVA_AAC_AACDEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef SENTRAVA_PCM_BUFFER_DEFINED
#define SENTRAVA_PCM_BUFFER_DEFINED
/* PCM out-record of the audio decoders: on entry `size` is the capacity of `data` in bytes, on
 * return the number of PCM bytes the call wrote. */
typedef struct PcmBuffer {
  uint8_t* data;
  int32_t size;
} PcmBuffer;
#endif

/* Transport values of AacStreamConfig.transport. */
enum {
  AACDEC_TRANSPORT_ADTS = 0,
  AACDEC_TRANSPORT_RAW = 2,
  AACDEC_TRANSPORT_LATM = 4,
  AACDEC_TRANSPORT_RAW_OR_ADTS = 5
};

/* Sample formats of AacOutputConfig.sampleFormat (bytes per sample in brackets). */
enum {
  AACDEC_FORMAT_U8 = 0,    /* unsigned 8-bit [1] */
  AACDEC_FORMAT_S8 = 1,    /* signed 8-bit [1] */
  AACDEC_FORMAT_S16LE = 2, /* signed 16-bit little-endian [2] */
  AACDEC_FORMAT_S16BE = 3, /* signed 16-bit big-endian [2] */
  AACDEC_FORMAT_S24LE = 4, /* signed 24-bit little-endian, packed [3] */
  AACDEC_FORMAT_S24BE = 5  /* signed 24-bit big-endian, packed [3] */
};

/* Describes the stream where the bitstream does not describe itself. */
typedef struct AacStreamConfig {
  int32_t transport;  /* 0 ADTS (default), 2 raw blocks, 4 LOAS/LATM, 5 raw with ADTS fall-back */
  int32_t objectType; /* 1 Main, 2 LC (default), 5 SBR, 29 PS */
  int32_t sampleRate; /* Hz, default 44100; mapped to the nearest sampling-frequency index */
  int32_t channels;   /* 0 to 64, default 2 */
} AacStreamConfig;

/* Describes the PCM wanted. */
typedef struct AacOutputConfig {
  int32_t sampleFormat;  /* AACDEC_FORMAT_*, default 2 */
  int32_t maxChannels;   /* at most 64, default 8; never more than 8 are written */
  int32_t sbrEnabled;    /* default 0 */
  int32_t concealErrors; /* default 0; non-zero replaces a failed frame by silence */
} AacOutputConfig;

/* The caller's reset block: 32 words. A negative word keeps the current value, except that
 * sampleRate also keeps it for 0 and concealErrors is always taken as given. */
typedef struct AacConfigBlock {
  int32_t transport;
  int32_t objectType;
  int32_t sampleRate;
  int32_t channels;
  int32_t reserved1[12];
  int32_t maxChannels;
  int32_t sampleFormat;
  int32_t sbrEnabled;
  int32_t concealErrors;
  int32_t reserved2[12];
} AacConfigBlock;

/* Filled for every delivered frame (64 bytes). */
typedef struct AacStreamInfo {
  int32_t frameBytes;        /* input bytes the frame occupied (LATM: payload bytes) */
  int32_t sampleRate;        /* PCM rate in Hz */
  int32_t channels;          /* PCM channels */
  int32_t samplesPerChannel; /* PCM samples per channel of the frame */
  int32_t pcmBytes;          /* bytes per sample x samplesPerChannel x channels */
  int32_t reserved[11];
} AacStreamInfo;

typedef struct AacDecoderContext AacDecoderContext;

/* Bit 0 of aacdec_get_status: the last decode call delivered a decoded frame. */
#define AACDEC_STATUS_FRAME 1u

AacDecoderContext* aacdec_create(void);
int aacdec_destroy(AacDecoderContext* context);
int aacdec_reset(AacDecoderContext* context, const AacConfigBlock* block);
/* Decodes at most one frame; returns the number of the caller's bytes consumed. */
int32_t aacdec_decode(AacDecoderContext* context, const uint8_t* data, int32_t len, PcmBuffer* pcm);
uint32_t aacdec_get_status(AacDecoderContext* context);
int aacdec_get_stream_info(AacDecoderContext* context, AacStreamInfo* info);

#ifdef __cplusplus
}
#endif

#endif
