#pragma once
// Streaming AES-128-CBC with optional PKCS#7 padding behind a table of operations, and SHA-1.
// Cipher results: 0 success, 1 invalid length, bad padding or unknown provider, 2 null object,
// 3 out of memory, 4 output capacity too small (the capacity then holds what is needed).

#include <cstddef>
#include <cstdint>

enum csm_cipher_direction { CSM_CIPHER_ENCRYPT = 0, CSM_CIPHER_DECRYPT = 1 };
inline constexpr int CSM_CIPHER_PKCS7 = 0x1;
inline constexpr size_t CSM_AES_BLOCK = 16;

struct csm_cipher_ops {
  int (*create)(int algorithm, int direction, int flags, const uint8_t* key, size_t key_length,
                const uint8_t* iv, size_t iv_length, void** context);
  int (*destroy)(void* context);
  // Processes `length` bytes of `data` in place; the output (a multiple of 16 bytes) is written
  // from data's start, `capacity` is in: the buffer's size, out: the bytes written.
  int (*update)(void* context, uint8_t* data, size_t length, size_t* capacity);
  // For update (final = false): the bytes an update of `length` would write. For final: the
  // bytes final writes; without padding the result is the count of bytes still held.
  int (*output_size)(void* context, bool final, size_t length, size_t* size);
  int (*final)(void* context, uint8_t* buffer, size_t* length);
  int (*set_iv)(void* context, const uint8_t* iv, size_t iv_length);
  void* context;
};

using csm_cipher = csm_cipher_ops;

int csm_cipher_create(int algorithm, int direction, int flags, const uint8_t* key,
                      size_t key_length, const uint8_t* iv, size_t iv_length, csm_cipher** out);
int csm_cipher_destroy(csm_cipher* cipher);
int csm_cipher_update(csm_cipher* cipher, uint8_t* data, size_t length, size_t* capacity);
// A length of 0 on entry only checks: the length is set to what final would write.
int csm_cipher_final(csm_cipher* cipher, uint8_t* buffer, size_t* length);
int csm_cipher_output_size(csm_cipher* cipher, bool final, size_t length, size_t* size);
int csm_cipher_set_iv(csm_cipher* cipher, const uint8_t* iv, size_t iv_length);

inline constexpr size_t CSM_SHA1_SIZE = 20;
struct csm_sha1_context {
  uint32_t h[5];
  uint8_t block[64];
  uint32_t fill;
  uint64_t total;  // bytes (64-bit: inputs of 4 GiB and more are digested right too)
};
void csm_sha1_init(csm_sha1_context* context);
void csm_sha1_update(csm_sha1_context* context, const void* data, size_t length);
void csm_sha1_final(csm_sha1_context* context, uint8_t out[CSM_SHA1_SIZE]);
void csm_sha1(const void* data, size_t length, uint8_t out[CSM_SHA1_SIZE]);
