// The audio wrappers (AC-3, AAC, MPEG-1/2 audio): each unit is appended behind the bytes held
// from the last call, the decoder runs until one frame of PCM is complete, and the bytes
// behind that frame wait for the next call. One presentation time is queued per unit and the
// oldest goes out with each frame.
#include <algorithm>
#include <cstring>

#include "aac/aacdec.h"
#include "ac3/ac3dec.h"
#include "mpa/mpadec.h"
#include "tsp/DecoderWrappers.h"
#include "wrappers/HostMemory.h"

namespace orbel::tsp {

namespace {

using wrappers::HostFifo;
using wrappers::hostBytes;
using wrappers::hostDelete;
using wrappers::hostNew;

// What the three wrappers share: the accumulation buffer, the PCM buffer and the time queue.
struct AudioWrapperState {
  DecoderCreateParams params;
  uint8_t frameReady = 0;
  HostFifo<int64_t> timestamps;
  uint8_t* input = nullptr;
  uint8_t* pcmBuffer = nullptr;
  int32_t pcmCapacity = 0;
  int32_t produced = 0;  // PCM bytes of the frame that waits
  int32_t held = 0;      // undecoded bytes at the start of input

  void forget() {
    held = 0;
    timestamps.clear();
    frameReady = 0;
    produced = 0;
  }
  bool allocate(int32_t pcmBytes) {
    input = hostBytes(kAudioWrapperInputBytes);
    pcmBuffer = hostBytes(static_cast<size_t>(pcmBytes));
    pcmCapacity = pcmBytes;
    return input && pcmBuffer;
  }
  ~AudioWrapperState() {
    TspOs::free(input);
    TspOs::free(pcmBuffer);
  }

  // Appends a unit behind the held bytes. A unit that does not fit behind them drops them
  // first; one larger than the whole buffer is refused (false).
  bool append(const uint8_t* data, int32_t size) {
    if (size < 0 || size > kAudioWrapperInputBytes) return false;
    if (size > kAudioWrapperInputBytes - held) held = 0;
    if (size > 0) std::memcpy(input + held, data, static_cast<size_t>(size));
    return true;
  }
  // Keeps the bytes from pos to total for the next call.
  void keep(int32_t pos, int32_t total) {
    held = total - pos;
    if (held > 0 && pos > 0) std::memmove(input, input + pos, static_cast<size_t>(held));
    if (held < 0) held = 0;
  }

  // One frame out: at most the bytes it holds, the oldest time with it.
  int32_t readSamples(uint8_t* destination, int32_t* size, int64_t* pts) {
    if (!frameReady) return -1;
    const int32_t wanted = size ? *size : 0;
    const int32_t count = std::clamp(wanted, 0, produced);
    if (count > 0) std::memcpy(destination, pcmBuffer, static_cast<size_t>(count));
    if (size) *size = count;
    int64_t time = -1;
    if (!timestamps.empty()) {
      time = timestamps.front();
      timestamps.pop();
    }
    if (pts) *pts = time;
    frameReady = 0;
    return 0;
  }
};

// The decode loop of AAC and MPEG audio over the window [input, input + total).
template <typename Step>
void decodeOneFrame(AudioWrapperState& s, int32_t total, Step&& step) {
  int32_t pos = 0;
  int32_t idle = 0;  // steps in a row that took no byte
  while (pos < total) {
    PcmBuffer pcm{s.pcmBuffer, s.pcmCapacity};
    bool frame = false;
    const int32_t consumed = std::clamp(step(s.input + pos, total - pos, &pcm, frame), 0, total - pos);
    pos += consumed;
    if (pcm.size > 0 && frame) {
      s.frameReady = 1;
      s.produced = std::min(pcm.size, s.pcmCapacity);
      s.keep(pos, total);
      return;
    }
    // A step that takes nothing normally means the decoder cannot take this byte. The AAC
    // decoder also answers so when it completed a frame without PCM (its first) out of the
    // bytes it holds itself: the next step goes on with them, so a byte is skipped only
    // when that repeats.
    idle = consumed == 0 ? idle + 1 : 0;
    if (consumed == 0 && (!frame || idle > 2)) {
      ++pos;
      idle = 0;
    }
  }
  s.held = 0;
}

// ---- AAC ----

constexpr int32_t kAacPcmBytes = 32768;

struct AacWrapper {
  AudioWrapperState s;
  AacDecoderContext* decoder = nullptr;
  AacConfigBlock config{};
  AacStreamInfo streamInfo{};
  // The decoder's first frame since its creation or reset gives no PCM (the encoder's
  // priming frame): its unit's time goes with it, so that each later frame carries its own.
  // A transport stream's units of one PES all carry the PES's time (a repeat means no new
  // time): the frame after the priming one then plays one frame after that time, and the
  // repeats after it carry none.
  bool primed = false;
  int64_t primingTime = -1;
  bool firstAfterPriming = false;

  AacWrapper() {
    int32_t* words = reinterpret_cast<int32_t*>(&config);
    std::fill(words, words + 32, -1);
    config.transport = 0;
    config.sampleRate = 48000;
    config.channels = 2;
    words[17] = 2;  // 16-bit little-endian samples
    streamInfo.sampleRate = 48000;
    streamInfo.channels = 2;
  }
  ~AacWrapper() {
    if (decoder) aacdec_destroy(decoder);
  }
  void resetDecoder() {
    aacdec_reset(decoder, &config);
    primed = false;
    primingTime = -1;
    firstAfterPriming = false;
  }
  // The time of a frame read after the priming one (see `primingTime`).
  int64_t frameTime(int64_t time) {
    if (firstAfterPriming) {
      firstAfterPriming = false;
      const int64_t rate = streamInfo.sampleRate;
      if (primingTime != -1 && (time == -1 || time == primingTime) && rate > 0)
        return primingTime + (1024 * 90000 + rate / 2) / rate;  // 90 kHz ticks
      primingTime = -1;
      return time;
    }
    if (primingTime == -1) return time;
    if (time == primingTime) return -1;
    primingTime = -1;
    return time;
  }
};
static_assert(sizeof(AacConfigBlock) == 32 * 4);

int32_t aacCreate(DecoderInstance* out, const DecoderCreateParams* params) {
  if (!out) return -1;
  *out = nullptr;
  AacWrapper* w = hostNew<AacWrapper>();
  if (!w) return -1;
  if (params) w->s.params = *params;
  w->decoder = aacdec_create();
  if (!w->decoder || !w->s.allocate(kAacPcmBytes)) {
    hostDelete(w);
    return -1;
  }
  w->resetDecoder();
  *out = w;
  return 0;
}

int32_t aacReset(DecoderInstance instance) {
  auto* w = static_cast<AacWrapper*>(instance);
  if (!w) return -1;
  w->s.forget();
  w->resetDecoder();
  return 0;
}

int32_t aacReadSamples(DecoderInstance instance, uint8_t* destination, int32_t* size, int64_t* pts) {
  auto* w = static_cast<AacWrapper*>(instance);
  if (!w || !w->s.frameReady) return -1;
  if (!destination) {
    aacReset(w);
    if (pts) *pts = -1;
    return 0;
  }
  const int32_t r = w->s.readSamples(destination, size, pts);
  if (r == 0 && pts) *pts = w->frameTime(*pts);
  return r;
}

int32_t aacControl(DecoderInstance instance, ProgramEvent* event) {
  auto* w = static_cast<AacWrapper*>(instance);
  if (!w) return -1;
  if (event && event->kind == ProgramEventKind::AudioFormat && w->decoder) {
    event->audio.sampleRate = w->streamInfo.sampleRate;
    event->audio.channels = w->streamInfo.channels;
  }
  return 0;
}

int32_t aacDecode(DecoderInstance instance, const uint8_t* data, int32_t size, DecodeUnitInfo info,
                  uint8_t discontinuity) {
  auto* w = static_cast<AacWrapper*>(instance);
  if (!w || (!data && size > 0)) return -1;
  if (discontinuity) aacReset(w);
  if (!w->s.append(data, size)) return -1;
  w->s.timestamps.push(info.side.audioPts);
  const int32_t total = w->s.held + size;
  decodeOneFrame(w->s, total, [&](const uint8_t* bytes, int32_t n, PcmBuffer* pcm, bool& frame) {
    const int32_t consumed = aacdec_decode(w->decoder, bytes, n, pcm);
    frame = (aacdec_get_status(w->decoder) & AACDEC_STATUS_FRAME) != 0;
    if (frame && !w->primed) {
      w->primed = true;
      if (pcm->size == 0 && !w->s.timestamps.empty()) {
        w->primingTime = w->s.timestamps.front();
        w->firstAfterPriming = true;
        w->s.timestamps.pop();
      }
    }
    return consumed;
  });
  if (w->s.frameReady) {
    AacStreamInfo info64{};
    aacdec_get_stream_info(w->decoder, &info64);
    w->streamInfo = info64;
    // The frame's own PCM size where the decoder reports it.
    if (info64.pcmBytes > 0) w->s.produced = std::min(w->s.produced, info64.pcmBytes);
  }
  return 0;
}

int32_t answerZero(DecoderInstance) { return 0; }
int32_t acceptEvent(DecoderInstance, ProgramEvent*) { return 0; }

// ---- MPEG-1/2 audio ----

constexpr int32_t kMpaPcmBytes = 5292000;

struct MpaWrapper {
  AudioWrapperState s;
  MpaDecoderContext* decoder = nullptr;
  ~MpaWrapper() {
    if (decoder) mpadec_destroy(decoder);
  }
};

int32_t mpaCreate(DecoderInstance* out, const DecoderCreateParams* params) {
  if (!out) return -1;
  *out = nullptr;
  MpaWrapper* w = hostNew<MpaWrapper>();
  if (!w) return -1;
  if (params) w->s.params = *params;
  w->decoder = mpadec_create();
  if (!w->decoder || !w->s.allocate(kMpaPcmBytes)) {
    hostDelete(w);
    return -1;
  }
  mpadec_reset(w->decoder, 0);
  *out = w;
  return 0;
}

int32_t mpaReset(DecoderInstance instance) {
  auto* w = static_cast<MpaWrapper*>(instance);
  if (!w) return -1;
  w->s.forget();
  mpadec_reset(w->decoder, 0);
  return 0;
}

int32_t mpaReadSamples(DecoderInstance instance, uint8_t* destination, int32_t* size, int64_t* pts) {
  auto* w = static_cast<MpaWrapper*>(instance);
  if (!w || !w->s.frameReady) return -1;
  if (!destination) {
    mpaReset(w);
    if (pts) *pts = -1;
    return 0;
  }
  return w->s.readSamples(destination, size, pts);
}

int32_t mpaDecode(DecoderInstance instance, const uint8_t* data, int32_t size, DecodeUnitInfo info,
                  uint8_t discontinuity) {
  auto* w = static_cast<MpaWrapper*>(instance);
  if (!w || (!data && size > 0)) return -1;
  if (discontinuity) mpaReset(w);
  if (!w->s.append(data, size)) return -1;
  w->s.timestamps.push(info.side.audioPts);
  decodeOneFrame(w->s, w->s.held + size,
                 [&](const uint8_t* bytes, int32_t n, PcmBuffer* pcm, bool& frame) {
                   const int32_t consumed = mpadec_decode(w->decoder, bytes, n, pcm);
                   frame = (mpadec_get_status(w->decoder) & MPADEC_STATUS_PCM) != 0;
                   return consumed;
                 });
  return 0;
}

// ---- AC-3 ----

constexpr int32_t kAc3PcmBytes = 18432;

struct Ac3Wrapper {
  AudioWrapperState s;
  Ac3DecoderContext* decoder = nullptr;
  uint8_t configured = 0;
  ~Ac3Wrapper() {
    if (decoder) ac3dec_destroy(decoder);
  }
};

bool isAc3Sync(const uint8_t* b) {
  return (b[0] == 0x0B && b[1] == 0x77) || (b[0] == 0x77 && b[1] == 0x0B);
}

int32_t ac3Create(DecoderInstance* out, const DecoderCreateParams* params) {
  if (!out) return -1;
  *out = nullptr;
  Ac3Wrapper* w = hostNew<Ac3Wrapper>();
  if (!w) return -1;
  if (params) w->s.params = *params;
  w->decoder = ac3dec_create();
  if (!w->decoder || !w->s.allocate(kAc3PcmBytes)) {
    hostDelete(w);
    return -1;
  }
  *out = w;
  return 0;
}

int32_t ac3Reset(DecoderInstance instance) {
  auto* w = static_cast<Ac3Wrapper*>(instance);
  if (!w) return -1;
  w->s.forget();
  ac3dec_reset(w->decoder, 0);
  return 0;
}

int32_t ac3ReadSamples(DecoderInstance instance, uint8_t* destination, int32_t* size, int64_t* pts) {
  auto* w = static_cast<Ac3Wrapper*>(instance);
  if (!w || !w->s.frameReady) return -1;
  if (!destination) {
    ac3Reset(w);
    if (pts) *pts = -1;
    return 0;
  }
  return w->s.readSamples(destination, size, pts);
}

int32_t ac3Decode(DecoderInstance instance, const uint8_t* data, int32_t size, DecodeUnitInfo info,
                  uint8_t discontinuity) {
  auto* w = static_cast<Ac3Wrapper*>(instance);
  if (!w || (!data && size > 0)) return -1;
  AudioWrapperState& s = w->s;
  if (discontinuity) ac3Reset(w);
  if (!s.append(data, size)) return -1;
  s.timestamps.push(info.side.audioPts);
  int32_t start = 0;
  int32_t n = s.held + size;
  if (!w->configured) {
    // The first syncframe found: the decoder keeps its header bytes, the window moves past them.
    const int32_t skip = std::clamp(ac3dec_sync(w->decoder, s.input, n), 0, n);
    // This decoder decodes only from a syncframe that ac3dec_sync found: until one is found
    // the wrapper stays unconfigured and keeps the bytes from the search's stop (a sync word
    // too close to the end) for the next unit.
    const bool found = skip >= 20 && isAc3Sync(s.input + skip - 20);
    if (!found) {
      s.keep(skip, n);
      return 0;
    }
    start += skip;
    n -= skip;
    uint8_t block[AC3DEC_PARAMS_SIZE];
    if (ac3dec_get_params(w->decoder, block) == 0) ac3dec_set_params(w->decoder, block);
    w->configured = 1;
  }
  int32_t p = 0;
  while (true) {
    PcmBuffer pcm{s.pcmBuffer, s.pcmCapacity};
    const int32_t consumed =
        std::clamp(ac3dec_decode(w->decoder, s.input + start + p, n - p, &pcm), 0, n - p);
    const bool done = (ac3dec_get_status(w->decoder) & AC3DEC_STATUS_DONE) != 0;
    p += consumed;
    if (pcm.size > 0 && done) {
      s.frameReady = 1;
      s.produced = std::min(pcm.size, s.pcmCapacity);
      s.keep(start + p, start + n);
      return 0;
    }
    if (p >= n) {
      s.held = 0;
      return 0;
    }
    if (consumed == 0) {  // skip a byte the decoder cannot take
      ++start;
      --n;
    }
  }
}

constexpr auto* ac3Destroy = &wrappers::destroyWrapper<Ac3Wrapper>;
constexpr auto* aacDestroy = &wrappers::destroyWrapper<AacWrapper>;
constexpr auto* mpaDestroy = &wrappers::destroyWrapper<MpaWrapper>;

constexpr DecoderOps kAc3Ops = {ac3Create, ac3Destroy, nullptr,     ac3ReadSamples, ac3Reset,
                                answerZero, nullptr,   acceptEvent, ac3Decode};
constexpr DecoderOps kAacOps = {aacCreate,  aacDestroy, nullptr,    aacReadSamples, aacReset,
                                answerZero, nullptr,    aacControl, aacDecode};
constexpr DecoderOps kMpaOps = {mpaCreate,  mpaDestroy, nullptr,     mpaReadSamples, mpaReset,
                                answerZero, nullptr,    acceptEvent, mpaDecode};

}  // namespace

const DecoderOps& ac3DecoderOps() { return kAc3Ops; }
const DecoderOps& aacDecoderOps() { return kAacOps; }
const DecoderOps& mpegAudioDecoderOps() { return kMpaOps; }

}  // namespace orbel::tsp
