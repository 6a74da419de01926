// The flat interface: parameter block and stream information, byte order detection, sync,
// frame search and assembly, PCM output in four sample formats and the carry-over.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Ac3Decoder.h"
#include "Ac3PcmWriter.h"
#include "Ac3Syntax.h"
#include "Ac3Tables.h"
#include "host/PcmCarryOver.h"
#include "host/TspOs.h"

namespace {

using sentrava::host::deliverCarry;
using sentrava::host::deliverFrame;
using sentrava::host::PcmDelivery;

using namespace sentrava::ac3;

constexpr int kHeaderUnit = 20;

// Copies n bytes (n even, or the last byte alone) into A/52 byte order.
void toA52Order(const uint8_t* in, uint8_t* out, int n, int byteOrder) {
  if (byteOrder != 1) {
    std::memcpy(out, in, std::size_t(n));
    return;
  }
  int i = 0;
  for (; i + 1 < n; i += 2) {
    out[i] = in[i + 1];
    out[i + 1] = in[i];
  }
  if (i < n) out[i] = 0;
}

bool isPair(const uint8_t* p, int order) {
  return order == 1 ? (p[0] == 0x77 && p[1] == 0x0B) : (p[0] == 0x0B && p[1] == 0x77);
}

// The next sync pair at or after `from`, fixing the byte order on first sight; -1 for none.
int32_t findSync(Ac3DecoderContext* ctx, const uint8_t* in, int32_t length, int32_t from) {
  if (ctx->byteOrder >= 0) {
    for (int32_t i = from; i + 1 < length; ++i)
      if (isPair(in + i, ctx->byteOrder)) return i;
    return -1;
  }
  for (int32_t i = from; i + 1 < length; ++i) {
    if (isPair(in + i, 0)) {
      ctx->byteOrder = 0;
      return i;
    }
    if (isPair(in + i, 1)) {
      ctx->byteOrder = 1;
      return i;
    }
  }
  return -1;
}

int32_t streamChannelCount(int32_t acmod, int32_t lfeon) {
  static constexpr int32_t kCounts[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  return kCounts[acmod & 7] + (lfeon ? 1 : 0);
}

int32_t bytesPerSampleOf(int format) { return format == 2 ? 4 : format == 3 ? 8 : 2; }

// The channel map: the output slot + 1 of L, C, R, Ls, Rs and LFE (0 = not written), from
// the caller's map or the standard output order of the output mode.
void buildChannelMap(Ac3DecoderContext* ctx) {
  const Ac3Params& p = ctx->params;
  int32_t* map = ctx->channelMap;
  std::memset(map, 0, 6 * sizeof(int32_t));
  if (p.u8(kChannelMapMode) == 1) {
    for (int i = 0; i < 6; ++i) map[i] = p.u8(kChannelMap + i);
  } else {
    enum { L, C, R, Ls, Rs, Lfe };
    const int mode = p.u8(kOutputMode) & 7;
    const bool lfe = p.u8(kOutputLfe) != 0;
    int order[6];
    int n = 0;
    auto add = [&](int ch) { order[n++] = ch; };
    switch (mode) {
      case 1:
        add(C);
        if (lfe) add(Lfe);
        break;
      case 3:
        add(L), add(R), add(C);
        if (lfe) add(Lfe);
        break;
      case 4:
        add(L), add(R);
        if (lfe) add(Lfe);
        add(Ls);
        break;
      case 5:
        add(L), add(R), add(C);
        if (lfe) add(Lfe);
        add(Ls);
        break;
      case 6:
        add(L), add(R);
        if (lfe) add(Lfe);
        add(Ls), add(Rs);
        break;
      case 7:
        if (lfe && p.u8(kChannelMapMode) == 2) {
          add(L), add(R), add(Ls), add(Rs), add(C), add(Lfe);
        } else {
          add(L), add(R), add(C);
          if (lfe) add(Lfe);
          add(Ls), add(Rs);
        }
        break;
      default:
        add(L), add(R);
        if (lfe) add(Lfe);
        break;
    }
    for (int i = 0; i < n; ++i) map[order[i]] = i + 1;
  }
  ctx->bytesPerSample = bytesPerSampleOf(p.u8(kSampleFormat));
  ctx->pcmBytesPerFrame = 1536 * p.u8(kOutputChannels) * ctx->bytesPerSample;
  ctx->configured = 1;
}

// The output channel count and its sample frame size in the stream information.
void computeSizes(Ac3DecoderContext* ctx) {
  const Ac3Params& p = ctx->params;
  Ac3StreamInfo& info = ctx->streamInfo;
  const int32_t channels = p.u8(kFollowStream) ? streamChannelCount(info.i32(kAcmod), ctx->lfeon)
                                               : p.u8(kOutputChannels);
  info.setI32(kChannels, channels);
  info.setI32(kBytesPerSampleFrame, channels * bytesPerSampleOf(p.u8(kSampleFormat)));
  ctx->sizesComputed = 1;
}

// Stores the header of 20 bytes as they arrived; false (nothing stored) for an invalid one.
bool storeHeader(Ac3DecoderContext* ctx, const uint8_t* arrived) {
  uint8_t h[kHeaderUnit];
  toA52Order(arrived, h, kHeaderUnit, ctx->byteOrder);
  const int fscod = h[4] >> 6;
  const int frmsizecod = h[4] & 63;
  const int bsid = h[5] >> 3;
  if (fscod == 3 || frmsizecod > 37 || bsid > 10) return false;
  const int acmod = h[6] >> 5;
  // lfeon follows the optional cmixlev, surmixlev and dsurmod fields.
  int bit = 8 * 6 + 3;
  if ((acmod & 1) && acmod != 1) bit += 2;
  if (acmod & 4) bit += 2;
  if (acmod == 2) bit += 2;
  ctx->lfeon = (h[bit >> 3] >> (7 - (bit & 7))) & 1;
  Ac3StreamInfo& info = ctx->streamInfo;
  std::memcpy(info.bytes.data() + kHeaderBytes, arrived, 7);
  const int shift = bsid <= 8 ? 0 : bsid - 8;
  static constexpr int32_t kRates[3] = {48000, 44100, 32000};
  const int32_t words = kAc3FrameWords[std::size_t(frmsizecod)][std::size_t(fscod)];
  info.setI32(kFscod, fscod);
  info.setI32(kFrmsizecod, frmsizecod);
  info.setI32(kAcmod, acmod);
  info.setI32(kSampleRate, kRates[fscod] >> shift);
  const int format = ctx->params.u8(kSampleFormat);
  info.setI32(kBitsPerSample, format == 2 ? 32 : format == 3 ? 64 : 16);
  info.setI32(kBitrate, kAc3Bitrates[std::size_t(frmsizecod / 2)]);
  info.setI32(kSamplesPerFrame, 1536);
  info.setI32(kFrameSize, 2 * words);
  ctx->frameSize = 2 * words;
  if (!ctx->sizesComputed) computeSizes(ctx);
  return true;
}

// Follow mode: the output layout of the current stream.
void followStream(Ac3DecoderContext* ctx) {
  Ac3Params& p = ctx->params;
  const int32_t acmod = ctx->streamInfo.i32(kAcmod);
  p.setU8(kOutputMode, uint8_t(acmod));
  p.setU8(kOutputLfe, uint8_t(ctx->lfeon));
  p.setU8(kOutputChannels, uint8_t(streamChannelCount(acmod, ctx->lfeon)));
}

void decodeAssembled(Ac3DecoderContext* ctx, PcmDelivery& d) {
  const int32_t bytes = ctx->assemblyFill;
  toA52Order(ctx->assembly, ctx->frame, bytes, ctx->byteOrder);
  deliverFrame(ctx->carry, ctx->pending, d, ctx->pcmBytesPerFrame, [ctx, bytes](uint8_t* pcm) {
    const int32_t samples = frameDecoderDecode(ctx, bytes);
    return writeAc3Pcm(ctx->decoded, samples, ctx->params.u8(kOutputChannels),
                       ctx->params.u8(kSampleFormat), pcm);
  });
  ctx->assemblyFill = 0;
  ctx->sizesComputed = 0;
}

// Appends input to the assembly buffer, at most to `limit` bytes; the bytes taken.
int32_t append(Ac3DecoderContext* ctx, const uint8_t* in, int32_t n, int32_t limit) {
  const int32_t take = std::min(n, limit - ctx->assemblyFill);
  if (take <= 0) return 0;
  std::memcpy(ctx->assembly + ctx->assemblyFill, in, std::size_t(take));
  ctx->assemblyFill += take;
  return take;
}

int32_t findAndDecode(Ac3DecoderContext* ctx, const uint8_t* in, int32_t length, PcmDelivery& d) {
  int32_t pos = 0;
  if (ctx->assemblyFill == 0 && ctx->savedByte) {
    const uint8_t pair[2] = {ctx->savedByte, in[0]};
    if (ctx->byteOrder >= 0 && isPair(pair, ctx->byteOrder)) {
      ctx->assembly[0] = ctx->savedByte;
      ctx->assemblyFill = 1;
    }
    ctx->savedByte = 0;
  }
  if (ctx->assemblyFill > 0) {
    if (ctx->assemblyFill < kHeaderUnit) {
      pos += append(ctx, in, length, kHeaderUnit);
      if (ctx->assemblyFill < kHeaderUnit) return length;
      storeHeader(ctx, ctx->assembly);
    }
    const int32_t size = std::min(std::max(ctx->frameSize, kHeaderUnit), kAc3MaxFrameBytes);
    if (ctx->assemblyFill + (length - pos) < size) {
      append(ctx, in + pos, length - pos, kAc3MaxFrameBytes);
      return length;
    }
    pos += append(ctx, in + pos, size - ctx->assemblyFill, size);
    decodeAssembled(ctx, d);
    return pos;
  }
  for (;;) {
    if (length - pos < 2) {
      if (length > pos) ctx->savedByte = in[length - 1];
      return length;
    }
    const int32_t at = findSync(ctx, in, length, pos);
    if (at < 0) {
      ctx->savedByte = in[length - 1];
      return length;
    }
    pos = at;
    if (length - pos < kHeaderUnit) {
      append(ctx, in + pos, length - pos, kHeaderUnit);
      return length;
    }
    if (!storeHeader(ctx, in + pos) && ctx->frameSize < kHeaderUnit) {
      ++pos;  // no frame size known yet: not a frame to assemble
      continue;
    }
    const int32_t size = std::min(ctx->frameSize, kAc3MaxFrameBytes);
    if (length - pos < size) {
      append(ctx, in + pos, length - pos, kAc3MaxFrameBytes);
      return length;
    }
    append(ctx, in + pos, size, size);
    decodeAssembled(ctx, d);
    return pos + size;
  }
}

bool inUnit(double v) { return v >= 0.0 && v <= 1.0; }

bool paramsAcceptable(const Ac3Params& p) {
  if (p.u8(kSampleFormat) > 3 || p.u8(kCompressionMode) > 3 || p.u8(kStereoMode) > 2 ||
      p.u8(kDualMonoMode) > 3 || p.u8(kFollowStream) > 1 || p.u8(kOutputMode) > 7 ||
      p.u8(kOutputLfe) > 1 || p.u8(kOutputChannels) > 6)
    return false;
  if (!inUnit(p.f64(kBoostScale)) || !inUnit(p.f64(kCutScale)) || !inUnit(p.f64(kPcmScale)))
    return false;
  const int32_t repeat = p.i32(kMaxRepeatBlocks);
  if (repeat < 0 || repeat > 65535) return false;
  if (p.u8(kPanEnabled)) {
    for (int i = 0; i < 3; ++i) {
      const double pan = p.panPosition(i);
      if (!inUnit(p.panGain(i)) || !(pan >= -1.0 && pan <= 1.0)) return false;
    }
  }
  if (p.u8(kCustomMatrixEnabled)) {
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c)
        if (!inUnit(p.customMatrix(r, c))) return false;
  }
  const int mapMode = p.u8(kChannelMapMode);
  if (mapMode > 2) return false;
  if (p.u8(kFollowStream) == 0 && mapMode != 1) return false;
  if (mapMode == 1)
    for (int i = 0; i < 6; ++i)
      if (p.u8(kChannelMap + i) > 6) return false;
  return true;
}

void takePanPairs(Ac3DecoderContext* ctx) {
  const Ac3Params& p = ctx->params;
  const double defaults[3][2] = {{1.0, 1.0}, {1.0, -1.0}, {1.0, 0.0}};
  for (int i = 0; i < 3; ++i) {
    ctx->panPairs[i][0] = p.u8(kPanEnabled) ? p.panGain(i) : defaults[i][0];
    ctx->panPairs[i][1] = p.u8(kPanEnabled) ? p.panPosition(i) : defaults[i][1];
  }
}

}  // namespace

extern "C" {

Ac3DecoderContext* ac3dec_create(void) {
  void* block = TspOs::alloc(sizeof(Ac3DecoderContext));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(Ac3DecoderContext));
  auto* ctx = static_cast<Ac3DecoderContext*>(block);
  ctx->params = Ac3Params::defaults();
  takePanPairs(ctx);
  ctx->byteOrder = -1;
  frameDecoderInit(ctx);
  return ctx;
}

int32_t ac3dec_destroy(Ac3DecoderContext* ctx) {
  TspOs::free(ctx);
  return 0;
}

int32_t ac3dec_reset(Ac3DecoderContext* ctx, int32_t) {
  if (!ctx) return 0;
  ctx->assemblyFill = 0;
  ctx->pending = {0, 0};
  ctx->savedByte = 0;
  ctx->sizesComputed = 0;
  ctx->byteOrder = -1;
  return 0;
}

int32_t ac3dec_get_status(const Ac3DecoderContext* ctx) { return ctx ? ctx->status : 0; }

int32_t ac3dec_get_params(const Ac3DecoderContext* ctx, uint8_t* params) {
  if (!ctx || !params) return -1;
  std::memcpy(params, ctx->params.bytes.data(), AC3DEC_PARAMS_SIZE);
  return 0;
}

int32_t ac3dec_set_params(Ac3DecoderContext* ctx, const uint8_t* params) {
  if (!ctx || !params) return -1;
  Ac3Params p;
  std::memcpy(p.bytes.data(), params, AC3DEC_PARAMS_SIZE);
  if (!paramsAcceptable(p)) return -1;
  const bool built = ctx->configured != 0;
  ctx->params = p;
  if (p.u8(kFollowStream) == 1 && built) followStream(ctx);
  buildChannelMap(ctx);
  computeSizes(ctx);
  takePanPairs(ctx);
  return 0;
}

int32_t ac3dec_get_stream_info(const Ac3DecoderContext* ctx, uint8_t* info) {
  if (!ctx || !info) return 0;
  std::memcpy(info, ctx->streamInfo.bytes.data(), AC3DEC_STREAM_INFO_SIZE);
  return 0;
}

int32_t ac3dec_sync(Ac3DecoderContext* ctx, const uint8_t* input, int32_t length) {
  if (!ctx || !input || length < kHeaderUnit) return 0;
  ctx->status = 0;
  ctx->sizesComputed = 0;
  int32_t pos = 0;
  for (;;) {
    const int32_t at = findSync(ctx, input, length, pos);
    if (at < 0) return length;
    if (length - at < kHeaderUnit) return at;
    uint8_t h[kHeaderUnit];
    toA52Order(input + at, h, kHeaderUnit, ctx->byteOrder);
    if (frameDecoderParse(ctx, h, kHeaderUnit) != 0) {
      pos = at + 1;
      continue;
    }
    std::memcpy(ctx->assembly, input + at, kHeaderUnit);
    ctx->assemblyFill = kHeaderUnit;
    storeHeader(ctx, input + at);
    if (ctx->params.u8(kFollowStream) == 1) {
      followStream(ctx);
      buildChannelMap(ctx);
    }
    ctx->status = 1;
    return at + kHeaderUnit;
  }
}

int32_t ac3dec_decode(Ac3DecoderContext* ctx, const uint8_t* input, int32_t length,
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
  bool frame = false;
  if (!input) {
    if (ctx->assemblyFill > 0) {
      const int32_t bytes = ctx->pcmBytesPerFrame;
      deliverFrame(ctx->carry, ctx->pending, d, bytes, [bytes](uint8_t* pcm) {
        std::memset(pcm, 0, std::size_t(bytes));
        return bytes;
      });
      ctx->assemblyFill = 0;
      frame = true;
    }
  } else if (length > 0) {
    consumed = findAndDecode(ctx, input, length, d);
  }
  out->size = d.written;
  ctx->status = (d.written > 0 || frame) ? 1 : 0;
  return consumed;
}

}  // extern "C"
