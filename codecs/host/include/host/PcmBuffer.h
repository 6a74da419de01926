/* The PCM out-record of the audio decoders' decode entries (C and C++). */
#ifndef SENTRAVA_PCM_BUFFER_DEFINED
#define SENTRAVA_PCM_BUFFER_DEFINED
#include <stdint.h>
/* On entry `size` is the capacity of `data` in bytes, on return the number of PCM bytes the
 * call wrote. */
typedef struct PcmBuffer {
  uint8_t* data;
  int32_t size;
} PcmBuffer;
#endif
