// SHA-1 (FIPS 180-4, 6.1): 80 steps per 64-byte block over five big-endian chaining words.
#include "csm/Cipher.h"

#include <cstring>

namespace {

uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void sha1_block(uint32_t h[5], const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 |
           p[4 * i + 3];
  }
  for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;  // FIPS 180-4 4.1.1 and 4.2.1
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

void csm_sha1_init(csm_sha1_context* context) {
  // FIPS 180-4 5.3.1
  context->h[0] = 0x67452301;
  context->h[1] = 0xEFCDAB89;
  context->h[2] = 0x98BADCFE;
  context->h[3] = 0x10325476;
  context->h[4] = 0xC3D2E1F0;
  context->fill = 0;
  context->total = 0;
}

void csm_sha1_update(csm_sha1_context* context, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  context->total += length;
  while (length > 0) {
    if (context->fill == 0 && length >= 64) {
      sha1_block(context->h, p);
      p += 64;
      length -= 64;
      continue;
    }
    size_t take = 64 - context->fill;
    if (take > length) take = length;
    std::memcpy(context->block + context->fill, p, take);
    context->fill += static_cast<uint32_t>(take);
    p += take;
    length -= take;
    if (context->fill == 64) {
      sha1_block(context->h, context->block);
      context->fill = 0;
    }
  }
}

void csm_sha1_final(csm_sha1_context* context, uint8_t out[CSM_SHA1_SIZE]) {
  uint64_t bits = context->total * 8;
  uint8_t pad[72] = {0x80};
  size_t pad_length = (context->fill < 56 ? 56 : 120) - context->fill;
  for (int i = 0; i < 8; ++i) pad[pad_length + i] = uint8_t(bits >> (56 - 8 * i));
  csm_sha1_update(context, pad, pad_length + 8);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(context->h[i] >> (24 - 8 * j));
  }
}

void csm_sha1(const void* data, size_t length, uint8_t out[CSM_SHA1_SIZE]) {
  csm_sha1_context context;
  csm_sha1_init(&context);
  csm_sha1_update(&context, data, length);
  csm_sha1_final(&context, out);
}
