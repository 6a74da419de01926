// The flat interface: frame search and assembly over arbitrary byte runs, the carry-over of
// PCM that does not fit the caller's buffer, and the flush.
#include <cmath>
#include <cstring>
#include <new>

#include "MpaDecoder.h"
#include "host/PcmCarryOver.h"
#include "host/TspOs.h"
#include "mpa/mpadec.h"

namespace {

using sentrava::host::deliverCarry;
using sentrava::host::deliverFrame;
using sentrava::host::PcmDelivery;

using sentrava::mpa::decodeMpaFrame;
using sentrava::mpa::MpaHeader;
using sentrava::mpa::parseMpaHeader;

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool isSyncPair(uint8_t first, uint8_t second) { return first == 0xFF && second >= 0xF0; }

// Decodes the assembled frame of the current header.
void decodeAssembled(MpaDecoderContext* ctx, PcmDelivery& d) {
  deliverFrame(ctx->carry, ctx->pending, d, ctx->header.pcmBytesPerFrame,
               [ctx](uint8_t* pcm) { return decodeMpaFrame(ctx, pcm); });
  ctx->assemblyFill = 0;
  ctx->pcmIndex = 0;
}

// The bytes of a frame: its frame length, but never fewer than its header.
int32_t frameBytes(const MpaHeader& h) { return h.frameLength < 4 ? 4 : h.frameLength; }

// The search and assembly of one frame; returns the input bytes consumed, and whether a frame
// was decoded.
int32_t findAndDecode(MpaDecoderContext* ctx, const uint8_t* in, int32_t length, PcmDelivery& d) {
  int32_t pos = 0;
  if (ctx->assemblyFill == 0 && ctx->savedByte) {
    if (length > 0 && isSyncPair(ctx->savedByte, in[0]))
      ctx->assembly[ctx->assemblyFill++] = ctx->savedByte;
    ctx->savedByte = 0;
  }
  if (ctx->assemblyFill > 0) {
    for (;;) {
      const int32_t need = 4 - ctx->assemblyFill;
      if (need > 0) {
        const int32_t take = need < length - pos ? need : length - pos;
        std::memcpy(ctx->assembly + ctx->assemblyFill, in + pos, std::size_t(take));
        ctx->assemblyFill += take;
        pos += take;
        if (ctx->assemblyFill < 4) return length;
      }
      MpaHeader h;
      if (parseMpaHeader(bigEndian32(ctx->assembly), &h)) {
        const int32_t bytes = frameBytes(h);
        if (ctx->assemblyFill + (length - pos) < bytes) {
          ctx->header = h;
          std::memcpy(ctx->assembly + ctx->assemblyFill, in + pos, std::size_t(length - pos));
          ctx->assemblyFill += length - pos;
          return length;
        }
        ctx->header = h;
        const int32_t missing = bytes - ctx->assemblyFill;
        if (missing > 0) {
          std::memcpy(ctx->assembly + ctx->assemblyFill, in + pos, std::size_t(missing));
          pos += missing;
        }
        decodeAssembled(ctx, d);
        return pos;
      }
      std::memmove(ctx->assembly, ctx->assembly + 1, std::size_t(ctx->assemblyFill - 1));
      --ctx->assemblyFill;
    }
  }
  for (;;) {
    if (length - pos < 2) {
      if (length > pos) ctx->savedByte = in[length - 1];
      return length;
    }
    int32_t at = pos;
    while (at + 1 < length && !isSyncPair(in[at], in[at + 1])) ++at;
    if (at + 1 >= length) {
      ctx->savedByte = in[length - 1];
      return length;
    }
    pos = at;
    if (length - pos < 4) {
      std::memcpy(ctx->assembly, in + pos, std::size_t(length - pos));
      ctx->assemblyFill = length - pos;
      return length;
    }
    MpaHeader h;
    if (!parseMpaHeader(bigEndian32(in + pos), &h)) {
      ++pos;
      continue;
    }
    ctx->header = h;
    const int32_t bytes = frameBytes(h);
    if (length - pos < bytes) {
      std::memcpy(ctx->assembly, in + pos, std::size_t(length - pos));
      ctx->assemblyFill = length - pos;
      return length;
    }
    std::memcpy(ctx->assembly, in + pos, std::size_t(bytes));
    ctx->assemblyFill = bytes;
    decodeAssembled(ctx, d);
    return pos + bytes;
  }
}

}  // namespace

extern "C" {

MpaDecoderContext* mpadec_create(void) {
  void* block = TspOs::alloc(sizeof(MpaDecoderContext));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(MpaDecoderContext));
  auto* ctx = static_cast<MpaDecoderContext*>(block);
  ctx->synthesis.init();
  for (int i = 0; i < 63; ++i) ctx->scaleFactors[i] = 2.0 * std::exp2(-i / 3.0);
  ctx->scaleFactors[63] = 1e-20;
  mpadec_reset(ctx, 0);
  return ctx;
}

int32_t mpadec_destroy(MpaDecoderContext* ctx) {
  TspOs::free(ctx);
  return 0;
}

int32_t mpadec_reset(MpaDecoderContext* ctx, int32_t) {
  if (!ctx) return 0;
  ctx->assemblyFill = 0;
  ctx->savedByte = 0;
  ctx->pending = {0, 0};
  ctx->synthesis.reset();
  ctx->header.channels = ctx->header.mode == 3 ? 1 : 2;
  ctx->pcmIndex = 0;
  ctx->crcFailed = 0;
  return ctx->header.layer == 3 ? 1 : 0;
}

int32_t mpadec_get_status(const MpaDecoderContext* ctx) { return ctx ? ctx->status : 0; }

int32_t mpadec_decode(MpaDecoderContext* ctx, const uint8_t* input, int32_t length,
                      PcmBuffer* out) {
  if (!ctx || !out || !out->data) return 0;
  ctx->status = 0;
  PcmDelivery d{out->data, out->size > 0 ? out->size : 0, 0};
  if (deliverCarry(ctx->carry, ctx->pending, d)) {
    out->size = d.written;
    ctx->status = 1;
    return 0;
  }
  int32_t consumed = 0;
  if (!input) {
    if (ctx->assemblyFill > 0) {
      const int32_t bytes = ctx->header.pcmBytesPerFrame;
      deliverFrame(ctx->carry, ctx->pending, d, bytes, [bytes](uint8_t* pcm) {
        std::memset(pcm, 0, std::size_t(bytes));
        return bytes;
      });
      ctx->assemblyFill = 0;
    }
  } else if (length > 0) {
    consumed = findAndDecode(ctx, input, length, d);
  }
  out->size = d.written;
  ctx->status = d.written > 0 ? 1 : 0;
  return consumed;
}

}  // extern "C"
