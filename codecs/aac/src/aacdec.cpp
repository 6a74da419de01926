// The flat interface: context, configuration block, input accumulation and stream information.
#include "aac/aacdec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "AacDecoder.h"
#include "host/TspOs.h"

using sentrava::aac::AacDecoder;
using sentrava::aac::AacFrameInfo;

struct AacDecoderContext {
  static constexpr std::int32_t kInputBytes = 0xC000;
  AacDecoder* core;
  AacStreamConfig streamConfig;
  AacOutputConfig outputConfig;
  AacStreamInfo streamInfo;
  PcmBuffer* pcmOut;
  std::int32_t pcmCapacity;
  std::uint32_t status;
  std::int32_t flushPending;
  std::int32_t inputFill;
  std::uint8_t* inputBuffer;

  // Keeps inputBuffer[from .. to) as the held bytes.
  void keepHeldFrom(std::int32_t from, std::int32_t to) {
    const std::int32_t rest = to - from;
    std::memmove(inputBuffer, inputBuffer + from, static_cast<std::size_t>(rest));
    inputFill = rest;
  }
};

AacDecoder* sentrava::aac::aacdecCore(AacDecoderContext* ctx) { return ctx ? ctx->core : nullptr; }

static_assert(sizeof(AacStreamInfo) == 64, "stream information is 64 bytes");
static_assert(sizeof(AacConfigBlock) == 128, "the reset block is 32 words");

extern "C" {

AacDecoderContext* aacdec_create(void) {
  auto* ctx = static_cast<AacDecoderContext*>(TspOs::calloc(1, sizeof(AacDecoderContext)));
  if (!ctx) return nullptr;
  ctx->streamConfig = AacStreamConfig{0, 2, 44100, 2};
  ctx->outputConfig = AacOutputConfig{2, 8, 0, 0};
  ctx->core = new (std::nothrow) AacDecoder;
  if (ctx->core && !ctx->core->valid()) {
    delete ctx->core;
    ctx->core = nullptr;
  }
  ctx->inputBuffer = static_cast<std::uint8_t*>(TspOs::alloc(AacDecoderContext::kInputBytes));
  if (!ctx->inputBuffer) {
    delete ctx->core;
    ctx->core = nullptr;
  }
  ctx->flushPending = 1;
  return ctx;
}

int aacdec_destroy(AacDecoderContext* ctx) {
  if (!ctx) return 0;
  delete ctx->core;
  TspOs::free(ctx->inputBuffer);
  TspOs::free(ctx);
  return 0;
}

int aacdec_reset(AacDecoderContext* ctx, const AacConfigBlock* block) {
  if (!ctx) return 0;
  ctx->status = 0;
  ctx->flushPending = 1;
  if (block) {
    if (block->transport >= 0) ctx->streamConfig.transport = block->transport;
    if (block->objectType >= 0) ctx->streamConfig.objectType = block->objectType;
    if (block->sampleRate > 0) ctx->streamConfig.sampleRate = block->sampleRate;
    if (block->channels >= 0) ctx->streamConfig.channels = block->channels;
    if (block->maxChannels >= 0) ctx->outputConfig.maxChannels = block->maxChannels;
    if (block->sampleFormat >= 0) ctx->outputConfig.sampleFormat = block->sampleFormat;
    if (block->sbrEnabled >= 0) ctx->outputConfig.sbrEnabled = block->sbrEnabled;
    ctx->outputConfig.concealErrors = block->concealErrors;
  }
  if (!ctx->core) return -1;
  return ctx->core->reinitialise(ctx->outputConfig, ctx->streamConfig);
}

int32_t aacdec_decode(AacDecoderContext* ctx, const uint8_t* data, int32_t len, PcmBuffer* pcm) {
  if (!ctx) return 0;
  if (pcm) {
    ctx->pcmOut = pcm;
    ctx->pcmCapacity = pcm->size;
  }
  ctx->status &= ~AACDEC_STATUS_FRAME;
  if (ctx->pcmOut) ctx->pcmOut->size = 0;
  if (!ctx->core) return 0;
  if (!data || len <= 0) return ctx->inputFill;
  if (!ctx->pcmOut || !ctx->pcmOut->data) return 0;
  if (ctx->flushPending) {
    ctx->inputFill = 0;
    ctx->flushPending = 0;
  }

  for (;;) {
    const std::int32_t held = ctx->inputFill;
    const std::uint8_t* source = data;
    std::int32_t length = len;
    std::int32_t appended = 0;  // the caller's bytes copied behind the held ones
    if (held > 0) {
      appended = std::min(len, AacDecoderContext::kInputBytes - held);
      std::memcpy(ctx->inputBuffer + held, data, static_cast<std::size_t>(appended));
      source = ctx->inputBuffer;
      length = held + appended;
    }

    std::int32_t remaining = length;
    std::int32_t frameBytes = 0;
    std::int32_t written = 0;
    AacFrameInfo info{};
    int result = ctx->core->frameStep(source, &remaining, &frameBytes, &info, ctx->pcmOut->data,
                                      ctx->pcmCapacity, &written);
    // Bytes of the caller's input that the step went past (negative: it ended inside the held
    // bytes).
    const std::int32_t consumed = length - held - remaining;
    if (result == sentrava::aac::kAacOk) {
      ctx->pcmOut->size = written;
      ctx->status |= AACDEC_STATUS_FRAME;
      if (frameBytes > 0 || info.sampleRate > 0) {
        ctx->streamInfo.frameBytes = frameBytes;
        ctx->streamInfo.sampleRate = info.sampleRate;
        ctx->streamInfo.channels = info.channels;
        ctx->streamInfo.samplesPerChannel = info.samplesPerChannel;
        ctx->streamInfo.pcmBytes = info.pcmBytes;
      }
      if (consumed >= 0) {
        ctx->inputFill = 0;
        return consumed;
      }
      // The frame came from held bytes alone: keep the held bytes behind it for the next call
      // and consume none of the caller's.
      ctx->keepHeldFrom(length - remaining, held);
      return 0;
    }
    if (result == sentrava::aac::kAacNeedMore) {
      // Keep the bytes from where the search stands; the ones before it are done with.
      if (held == 0) {
        const std::int32_t keep = std::min(remaining, AacDecoderContext::kInputBytes);
        std::memcpy(ctx->inputBuffer, data + (len - remaining), static_cast<std::size_t>(keep));
        ctx->inputFill = keep;
        return len - remaining + keep;
      }
      ctx->keepHeldFrom(length - remaining, length);
      if (appended > 0) return appended;
      // Nothing of the caller's fitted. When the search made room, take them now; a full
      // buffer from which no frame can come (none is this long) goes, and the caller's bytes
      // are taken afresh.
      if (remaining == AacDecoderContext::kInputBytes) ctx->inputFill = 0;
      continue;
    }
    // A bad frame: move past it. When the core knows where it ended (an ADTS frame), only the
    // bytes up to that end are consumed; otherwise the whole input is (of the caller's, what
    // was taken into the held bytes). A bad frame that ended inside the held bytes leaves the
    // held bytes behind it, and the call goes on with them.
    if (remaining < length && consumed < 0) {
      ctx->keepHeldFrom(length - remaining, held);
      continue;
    }
    ctx->inputFill = 0;
    if (remaining < length && consumed <= len) return consumed;
    return held > 0 ? appended : len;
  }
}

uint32_t aacdec_get_status(AacDecoderContext* ctx) { return ctx ? ctx->status : 0; }

int aacdec_get_stream_info(AacDecoderContext* ctx, AacStreamInfo* info) {
  if (!ctx || !info) return 0;
  std::memcpy(info, &ctx->streamInfo, sizeof(AacStreamInfo));
  return 0;
}

}  // extern "C"
