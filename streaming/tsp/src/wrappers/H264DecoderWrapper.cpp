// The H.264 wrapper: every unit is copied with its side record, the side record goes to the
// decoder ahead of the unit's bytes so that it comes back with the unit's picture, and the
// ready picture is converted straight into the caller's buffer with the picture's "GA94"
// caption data beside it.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "convert/VideoPictureDesc.h"
#include "h264/H264Decoder.h"
#include "host/TspFrameLending.h"
#include "tsp/DecoderWrappers.h"
#include "tsp/EsHeaders.h"
#include "wrappers/HostMemory.h"
#include "wrappers/PlaneCopy.h"
#include "wrappers/VideoUnitQueue.h"

namespace orbel::tsp {

namespace {

using wrappers::hostDelete;
using wrappers::hostNew;
using wrappers::QueuedUnit;
using wrappers::VideoUnitQueue;

constexpr uint32_t kStatusPictureReady = kH264EvDecoded;  // 0x400000
constexpr uint32_t kStatusPictureMark = kH264EvDamaged;   // 0x1000000
constexpr int32_t kConversionModeDefault = 0xF10;
constexpr int32_t kConversionModeFrames = 16;
constexpr int32_t kMaxQueuedUnits = 64;
// Pictures of one decoder out on loan at once; a picture beyond them is copied.
constexpr int32_t kMaxLentPictures = 8;

struct H264Wrapper {
  DecoderCreateParams params;
  const H264EntryPointSet* api = nullptr;
  H264Decoder* decoder = nullptr;
  uint8_t outputReady = 0;
  VideoUnitQueue units;
  uint8_t markPending = 0;
  int32_t progressiveLatch = 0;
  std::shared_ptr<TspLendLimit> lendLimit = std::make_shared<TspLendLimit>(kMaxLentPictures);

  int32_t control(int32_t value, uint32_t code, void* pointer = nullptr, uint32_t size = 0) {
    return api->control(decoder, value, code, pointer, size);
  }
  uint32_t takeStatus() { return static_cast<uint32_t>(control(0, kH264CtlTakeEvents)); }
  void drain() {
    for (int guard = 0; guard < 1024; ++guard) {
      const int32_t r = api->decode(decoder, nullptr, 0);
      takeStatus();
      if (r == 0) break;
    }
  }
  ~H264Wrapper() {
    if (decoder) h264dec_destroy_with(api, decoder);
    units.clear();
  }
  static void h264dec_destroy_with(const H264EntryPointSet*, H264Decoder* d);
};

// The real decoder's handles are destroyed by the real entry; a scripted decoder of the tests
// owns its own handle and is told nothing.
const H264EntryPointSet* realApi() { return &kH264EntryPointSets[0]; }
void H264Wrapper::h264dec_destroy_with(const H264EntryPointSet* api, H264Decoder* d) {
  if (api == realApi()) h264dec_destroy(d);
}

int32_t h264Reset(DecoderInstance instance) {
  auto* w = static_cast<H264Wrapper*>(instance);
  if (!w || !w->decoder) return -1;
  w->drain();
  w->control(0, kH264CtlStart);
  w->control(0, kH264CtlFlush);
  w->units.clear();
  return 0;
}

int32_t h264Control(DecoderInstance instance, ProgramEvent* event) {
  auto* w = static_cast<H264Wrapper*>(instance);
  if (!w || !w->decoder || !event) return 0;
  if (event->kind != ProgramEventKind::H264SequenceParameters || !event->reader) return 0;
  const auto* sps = static_cast<const H264SequenceInfo*>(event->reader);
  if (sps->frameMbsOnly && w->progressiveLatch == 0) {
    w->control(kConversionModeFrames, kH264CtlOptions);
    w->control(0, kH264CtlStopOutput);
    w->control(0, kH264CtlStart);
    w->progressiveLatch = sps->frameMbsOnly;
  }
  return 0;
}

int32_t feedQueued(H264Wrapper* w);

int32_t h264Decode(DecoderInstance instance, const uint8_t* data, int32_t size, DecodeUnitInfo info,
                   uint8_t discontinuity) {
  auto* w = static_cast<H264Wrapper*>(instance);
  if (!w || !w->decoder || !data) return 0;
  if (discontinuity) h264Reset(w);
  if (size < 0) return -1;
  if (size == 0) {
    // A unit without bytes marks the end of the stream: the queued units first, then one
    // step lets the next of the pictures the decoder still holds out.
    feedQueued(w);
    if (w->outputReady || !w->units.empty()) return 0;
    w->api->decode(w->decoder, nullptr, 0);
    const uint32_t s = w->takeStatus();
    if (s & kStatusPictureReady) {
      if (s & kStatusPictureMark) w->markPending = 1;
      w->outputReady = 1;
    }
    return 0;
  }
  if (!w->units.pushCopy(data, size, info.side)) return -1;
  return feedQueued(w);
}

// Feeds the queued units until the decoder reports a picture. A picture not yet read (the
// caller's buffer did not fit it) is kept: the units wait, so it cannot be overwritten.
int32_t feedQueued(H264Wrapper* w) {
  while (!w->units.empty() && !w->outputReady) {
    QueuedUnit& u = w->units.front();
    bool ended = false;
    while (!ended) {
      w->control(0, kH264CtlAttachUserData, &u.side, sizeof u.side);
      int32_t consumed = w->api->decode(w->decoder, u.bytes + u.offset, static_cast<uint32_t>(u.remaining));
      if (consumed < 0) consumed = 0;
      if (consumed > u.remaining) consumed = u.remaining;
      u.offset += consumed;
      u.remaining -= consumed;
      const uint32_t s = w->takeStatus();
      if (s & kStatusPictureReady) {
        if (s & kStatusPictureMark) w->markPending = 1;
        w->outputReady = 1;
        // The rest waits for the next call, marked picture or not: the decoder hands pictures
        // out in display order, so a damaged one comes out while it takes a later picture's
        // unit, and dropping the rest of that unit would lose a sound picture.
        if (u.remaining > 0) return 0;
        ended = true;
      } else if (u.remaining == 0) {
        ended = true;
      } else if (consumed == 0) {
        // The decoder takes nothing now: the bytes wait for the next call. A queue that the
        // decoder never empties loses its oldest unit, so it stays bounded.
        if (w->units.size() > kMaxQueuedUnits) w->units.dropFront();
        return 0;
      }
    }
    w->units.dropFront();
  }
  return 0;
}

// The "GA94" caption data of the picture's registered user-data SEI payloads, back to back,
// at most `capacity` bytes.
int32_t collectCaptions(H264Wrapper* w, uint8_t* buffer, int32_t capacity) {
  const H264SeiList* list = nullptr;
  if (w->control(0, kH264CtlSeiPayloads, &list, sizeof list) != 0 || !list || !list->entries)
    return 0;
  int32_t length = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    const H264SeiEntry& e = list->entries[i];
    if (e.payloadType != 4 || e.length < 4 || !e.data || e.data[0] != 0xB5) continue;
    const uint8_t* rest = e.data + 3;  // the country code and the two-byte provider code
    const int32_t restLength = e.length - 3;
    if (restLength <= 4 || std::memcmp(rest, "GA94", 4) != 0) continue;
    const int32_t room = capacity - length;
    const int32_t take = restLength < room ? restLength : room;
    if (take > 0 && buffer) std::memcpy(buffer + length, rest, static_cast<size_t>(take));
    if (take > 0) length += take;
  }
  return length;
}

// The picture's planes as the decoder describes them in place, copied into the I420 layout.
bool copyPlanesInPlace(H264Wrapper* w, const VideoPictureDesc& to) {
  VideoPictureDesc from;  // fourcc 0: describe, do not convert
  return w->control(0, kH264CtlPictureOutput, &from, sizeof from) == 0 &&
         wrappers::copyToI420(from, to);
}

// The picture lent in place when its cropped planes are exactly `to`'s size and the limit
// allows; false with nothing lent.
bool lendPlanesInPlace(H264Wrapper* w, const VideoPictureDesc& to, TspLentPicture* loan) {
  if (!w->lendLimit->take()) return false;
  TspLentPicture lent;
  lent.limit = w->lendLimit;
  if (w->control(0, kH264CtlLendPicture, &lent, sizeof lent) != 0) {
    w->lendLimit->giveBack();
    return false;
  }
  if (lent.width != static_cast<int32_t>(to.width) || lent.height != to.height) {
    tspGiveBack(lent);
    return false;
  }
  *loan = std::move(lent);
  return true;
}

int32_t readOrLend(DecoderInstance instance, uint8_t* destination, int32_t* size,
                   DecodeUnitInfo* description, int32_t colourFormat, int32_t rowWidth,
                   uint8_t* captionData, int32_t* captionLength, TspLentPicture* loan) {
  auto* w = static_cast<H264Wrapper*>(instance);
  const int32_t captionCapacity = captionLength ? *captionLength : 0;
  if (captionLength) *captionLength = 0;
  if (!w || !w->decoder || !w->outputReady) return -1;
  if (!destination) {
    w->drain();
    w->outputReady = 0;
    w->markPending = 0;
    return 0;
  }
  if (colourFormat != 2 && colourFormat != 3 && colourFormat != 6) return -1;
  if (description) {
    const DecodeUnitSideRecord* side = nullptr;
    if (w->control(0, kH264CtlUserData, &side, sizeof side) == 0 && side) {
      description->side = *side;
      description->hasDescription = 1;
    } else {
      description->hasDescription = 0;
    }
  }
  const int32_t* info = nullptr;
  if (w->control(0, kH264CtlSequenceInfo, &info, sizeof info) == 0 && info) {
    const int64_t wd = rowWidth;
    const int64_t h = info[1];
    const int64_t pictureWidth = info[0];
    VideoPictureDesc desc;
    int64_t need = 0;
    desc.height = static_cast<int32_t>(h);
    desc.width = static_cast<uint32_t>(wd);
    desc.plane[0] = destination;
    desc.plane[1] = destination + wd * h;
    desc.plane[2] = destination + wd * h + (wd / 2) * (h / 2);
    if (colourFormat == 2) {
      need = 2 * wd * h;
      desc.fourcc = colconv_fourcc('Y', 'U', 'Y', '2');
      desc.stride[0] = static_cast<int32_t>(2 * wd);
    } else if (colourFormat == 3) {
      need = (3 * wd * h) / 2;
      desc.fourcc = colconv_fourcc('I', '4', '2', '0');
      desc.stride[0] = static_cast<int32_t>(wd);
    } else {
      need = 4 * pictureWidth * h;
      desc.fourcc = colconv_fourcc('B', 'G', 'R', 'A');
      desc.width = static_cast<uint32_t>(pictureWidth);
      desc.stride[0] = static_cast<int32_t>(4 * pictureWidth);
    }
    desc.stride[1] = desc.stride[2] = desc.stride[0] / 2;
    if (wd <= 0 || h <= 0 || !size || need != *size) return -2;  // kept for a fitting buffer
    // Converted once: a picture the decoder cannot convert is dropped. I420 is the decoder's
    // own 4:2:0 planes: they are copied from its in-place description.
    const bool written =
        colourFormat == 3
            ? (loan && lendPlanesInPlace(w, desc, loan)) || copyPlanesInPlace(w, desc)
            : w->control(0, kH264CtlPictureOutput, &desc, sizeof desc) == 0;
    if (!written) {
      w->outputReady = 0;
      w->markPending = 0;
      if (description) description->pictureMark = 0;
      return -1;
    }
    const int32_t captions = collectCaptions(w, captionData, captionCapacity);
    if (captionLength) *captionLength = captions;
  }
  w->outputReady = 0;
  if (description) description->pictureMark = w->markPending;
  w->markPending = 0;
  return 0;
}

int32_t h264ReadPicture(DecoderInstance instance, uint8_t* destination, int32_t* size,
                        DecodeUnitInfo* description, int32_t colourFormat, int32_t /*constant*/,
                        int32_t rowWidth, uint8_t* captionData, int32_t* captionLength) {
  return readOrLend(instance, destination, size, description, colourFormat, rowWidth,
                    captionData, captionLength, nullptr);
}

int32_t h264LendPicture(DecoderInstance instance, uint8_t* destination, int32_t* size,
                        DecodeUnitInfo* description, int32_t colourFormat, int32_t /*constant*/,
                        int32_t rowWidth, uint8_t* captionData, int32_t* captionLength,
                        TspLentPicture* loan) {
  return readOrLend(instance, destination, size, description, colourFormat, rowWidth,
                    captionData, captionLength, loan);
}

int32_t answerZero(DecoderInstance) { return 0; }

int32_t h264CreateReal(DecoderInstance* out, const DecoderCreateParams* params) {
  return createH264Wrapper(out, params, *realApi());
}

constexpr auto* h264Destroy = &wrappers::destroyWrapper<H264Wrapper>;

constexpr DecoderOps kH264Ops = {h264CreateReal, h264Destroy, h264ReadPicture, nullptr,
                                 h264Reset,      answerZero,  nullptr,         h264Control,
                                 h264Decode,     h264LendPicture};

}  // namespace

int32_t createH264Wrapper(DecoderInstance* out, const DecoderCreateParams* params,
                          const H264EntryPointSet& decoder) {
  if (!out) return -1;
  *out = nullptr;
  H264Wrapper* w = hostNew<H264Wrapper>();
  if (!w) return -1;
  if (params) w->params = *params;
  w->api = &decoder;
  w->decoder = &decoder == realApi() ? h264dec_create() : reinterpret_cast<H264Decoder*>(w);
  if (!w->decoder) {
    hostDelete(w);
    return -1;
  }
  w->control(0, kH264CtlReset);
  w->control(kConversionModeDefault, kH264CtlOptions);
  const int32_t threads = TspOs::decoderThreadCount();
  if (w->params.multithreading != 0 && threads != 1) {
    w->control(1, kH264CtlThreadingOnOff);
    w->control(threads, kH264CtlThreadCountAlt);
  } else {
    w->control(0, kH264CtlThreadingOnOff);
  }
  w->control(1, kH264CtlDeblocking);
  w->control(0, kH264CtlEightBitPlanes);
  w->control(0, kH264CtlDecodeMode);
  w->control(0, kH264CtlMinFrameStores);
  w->control(0, kH264CtlStopOutput);
  w->control(0, kH264CtlStart);
  *out = w;
  return 0;
}

const DecoderOps& h264DecoderOps() { return kH264Ops; }

}  // namespace orbel::tsp
