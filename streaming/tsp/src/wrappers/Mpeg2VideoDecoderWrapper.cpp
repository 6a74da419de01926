// The MPEG-1/2 video wrapper: units are copied, each one's whole side record travels through
// the decoder with its bytes (so pictures come back with their times and formats), and the
// completed picture is copied straight into the caller's buffer with its first user-data block,
// or, for a reader that takes it in place, lent out of the decoder's picture store.
#include <cstring>
#include <memory>

#include "convert/VideoPictureDesc.h"
#include "host/TspFrameLending.h"
#include "mpeg2/mpvdec.h"
#include "tsp/DecoderWrappers.h"
#include "wrappers/HostMemory.h"
#include "wrappers/PlaneCopy.h"
#include "wrappers/VideoUnitQueue.h"

namespace orbel::tsp {

namespace {

using wrappers::hostDelete;
using wrappers::hostNew;
using wrappers::QueuedUnit;
using wrappers::VideoUnitQueue;

constexpr uint32_t kPictureComplete = 0x400000;
constexpr uint32_t kPictureIncomplete = kMpvStatusDamaged;  // 0x1000000
constexpr int32_t kMaxQueuedUnits = 64;
// Pictures of one decoder out on loan at once (as many as the H.264 wrapper lends); a picture
// beyond them is copied.
constexpr int32_t kMaxLentPictures = 8;

struct Mpeg2Wrapper {
  DecoderCreateParams params;
  MpvHandle* decoder = nullptr;
  uint8_t pictureReady = 0;
  VideoUnitQueue units;
  std::shared_ptr<TspLendLimit> lendLimit = std::make_shared<TspLendLimit>(kMaxLentPictures);

  int32_t control(int32_t value, uint32_t code, void* descriptor = nullptr, int32_t size = 0) {
    return mpvdec_control_v1(decoder, value, code, descriptor, size);
  }
  void drain() {
    for (int guard = 0; guard < 1024; ++guard) {
      const int32_t r = mpvdec_decode_v1(decoder, nullptr, 0);
      control(0, kMpvTakeStatus);
      if (r == 0) break;
    }
  }
  ~Mpeg2Wrapper() {
    units.clear();
    if (decoder) mpvdec_destroy(decoder);
  }
};

int32_t mpvCreate(DecoderInstance* out, const DecoderCreateParams* params) {
  if (!out) return -1;
  *out = nullptr;
  Mpeg2Wrapper* w = hostNew<Mpeg2Wrapper>();
  if (!w) return -1;
  if (params) w->params = *params;
  w->decoder = mpvdec_create();
  if (!w->decoder) {
    hostDelete(w);
    return -1;
  }
  const int32_t threads = TspOs::decoderThreadCount();
  w->control(0, kMpvReset);
  w->control(kMpvOutputDisplayOrder, kMpvSetOutputFlags);
  if (w->params.multithreading != 0 && threads != 1) {
    w->control(1, kMpvSetThreadingMode);
    w->control(threads, kMpvSetThreadCount);
  } else {
    w->control(0, kMpvSetThreadingMode);
  }
  w->control(0, kMpvClearStatus);
  w->control(0, kMpvStart);
  *out = w;
  return 0;
}

int32_t mpvReset(DecoderInstance instance) {
  auto* w = static_cast<Mpeg2Wrapper*>(instance);
  if (!w || !w->decoder) return -1;
  w->drain();
  w->control(0, kMpvStart);
  w->control(0, kMpvResetKeepSequence);
  w->units.clear();
  return 0;
}

int32_t mpvDecode(DecoderInstance instance, const uint8_t* data, int32_t size, DecodeUnitInfo info,
                  uint8_t discontinuity) {
  auto* w = static_cast<Mpeg2Wrapper*>(instance);
  if (!w || !w->decoder || !data) return 0;
  if (size < 0) return -1;
  if (discontinuity) w->units.clear();
  if (!w->units.pushCopy(data, size, info.side)) return -1;
  // A completed picture not yet read (the caller's buffer did not fit it) is kept: the
  // units wait, so it cannot be overwritten.
  while (!w->units.empty() && !w->pictureReady) {
    QueuedUnit& u = w->units.front();
    bool first = true;  // a unit of no bytes makes one step: the decoder's end marker
    while (first || u.remaining > 0) {
      first = false;
      w->control(0, kMpvAttachData, &u.side, static_cast<int32_t>(sizeof u.side));
      int32_t consumed = mpvdec_decode_v1(w->decoder, u.bytes + u.offset, u.remaining);
      if (consumed < 0) consumed = 0;
      if (consumed > u.remaining) consumed = u.remaining;
      u.offset += consumed;
      u.remaining -= consumed;
      const uint32_t status = static_cast<uint32_t>(w->control(0, kMpvTakeStatus));
      if (status & kPictureComplete) {
        if (!(status & kPictureIncomplete)) w->pictureReady = 1;
        if (u.remaining > 0) return 0;
        break;
      }
      if (consumed == 0 && u.remaining > 0) {
        // Nothing taken, nothing completed: the bytes wait for the next call.
        if (w->units.size() > kMaxQueuedUnits) w->units.dropFront();
        return 0;
      }
    }
    w->units.dropFront();
  }
  return 0;
}

// The picture lent in place when it is exactly `to`'s size and the limit allows; false with
// nothing lent.
bool lendInPlace(Mpeg2Wrapper* w, const VideoPictureDesc& to, TspLentPicture* loan) {
  if (!w->lendLimit->take()) return false;
  TspLentPicture lent;
  lent.limit = w->lendLimit;
  if (w->control(0, kMpvLendPicture, &lent, static_cast<int32_t>(sizeof lent)) != 0) {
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
                   DecodeUnitInfo* description, int32_t kind, int32_t width, uint8_t* userData,
                   int32_t* userDataLength, TspLentPicture* loan) {
  auto* w = static_cast<Mpeg2Wrapper*>(instance);
  const int32_t userDataCapacity = userDataLength ? *userDataLength : 0;
  if (userDataLength) *userDataLength = 0;
  if (!w || !w->decoder || !w->pictureReady) return -1;
  if (!destination) {
    w->drain();
    return 0;
  }
  if (kind != 2 && kind != 3 && kind != 6) return -1;
  const Mpeg2SequenceInfo* sequence = nullptr;
  const Mpeg2SequenceExtensionInfo* extension = nullptr;
  w->control(0, kMpvSequenceInfo, &sequence, kMpvSlotSize);
  int32_t chroma = 1;
  if (w->control(0, kMpvSequenceExtensionInfo, &extension, kMpvSlotSize) == 0 && extension)
    chroma = extension->chromaFormat;
  // The picture's own size: the sequence information already follows a newer sequence
  // header when the last picture of the old size comes out.
  VideoPictureDesc own;
  const bool described =
      w->control(0, kMpvConvert, &own, static_cast<int32_t>(sizeof own)) == 0 && own.plane[0];
  int32_t result = 0;
  if ((sequence || described) && chroma >= 1 && chroma <= 3) {
    int32_t pictureWidth = described ? static_cast<int32_t>(own.width) : sequence->horizontalSize;
    int32_t pictureHeight = described ? own.height : sequence->verticalSize;
    if (described) chroma = own.fourcc == colconv_fourcc('Y', 'V', '1', '2') ? 1 : 2;
    if (chroma != 3) pictureWidth &= ~1;
    if (chroma == 1) pictureHeight &= ~1;
    if (pictureWidth > 0 && pictureHeight > 0) {
      const int64_t W = width;
      const int64_t H = pictureHeight;
      const int64_t need = kind == 2 ? 2 * W * H : kind == 3 ? (3 * W * H) / 2 : 4 * W * H;
      // A picture that does not fit waits for a buffer that does (a format change).
      if (W <= 0 || !size || need != *size) return -2;
      VideoPictureDesc desc;
      desc.width = static_cast<uint32_t>(W);
      desc.height = static_cast<int32_t>(H);
      desc.fourcc = kind == 2   ? colconv_fourcc('Y', 'U', 'Y', '2')
                    : kind == 3 ? colconv_fourcc('I', '4', '2', '0')
                                : colconv_fourcc('B', 'G', 'R', 'A');
      desc.plane[0] = destination;
      desc.plane[1] = destination + W * H;
      desc.plane[2] = destination + W * H + (H / 2) * (W / 2);
      desc.stride[0] = static_cast<int32_t>(kind == 2 ? 2 * W : kind == 3 ? W : 4 * W);
      desc.stride[1] = desc.stride[2] = desc.stride[0] / 2;
      // I420 is the decoder's own 4:2:0 planes, lent in place or copied from its in-place
      // description.
      const bool inPlace = kind == 3 && chroma == 1;
      const bool written =
          inPlace ? described && ((loan && lendInPlace(w, desc, loan)) ||
                                  wrappers::copyToI420(own, desc))
                  : w->control(0, kMpvConvert, &desc, static_cast<int32_t>(sizeof desc)) == 0;
      if (!written) {
        result = -1;
      } else {
        MpvUserDataReport report{};
        if (userData && w->control(0, kMpvUserData, &report, sizeof report) == 0 &&
            report.count > 0 && report.items && report.items[0].bytes) {
          int32_t length = report.items[0].length;
          if (length > userDataCapacity) length = userDataCapacity;
          if (length > 0) std::memcpy(userData, report.items[0].bytes, static_cast<size_t>(length));
          if (userDataLength) *userDataLength = length > 0 ? length : 0;
        }
      }
    }
  }
  if (description && result == 0) {
    const uint8_t* side = nullptr;
    if (w->control(0, kMpvAttachedData, &side, kMpvSlotSize) == 0 && side) {
      std::memcpy(&description->side, side, sizeof description->side);
      description->hasDescription = 1;
    } else {
      description->side.audioPts = -1;
      description->hasDescription = 0;
    }
  }
  w->pictureReady = 0;
  if (description) description->pictureMark = 0;
  return result;
}

int32_t mpvReadPicture(DecoderInstance instance, uint8_t* destination, int32_t* size,
                       DecodeUnitInfo* description, int32_t kind, int32_t /*constant*/,
                       int32_t width, uint8_t* userData, int32_t* userDataLength) {
  return readOrLend(instance, destination, size, description, kind, width, userData,
                    userDataLength, nullptr);
}

int32_t mpvLendPicture(DecoderInstance instance, uint8_t* destination, int32_t* size,
                       DecodeUnitInfo* description, int32_t kind, int32_t /*constant*/,
                       int32_t width, uint8_t* userData, int32_t* userDataLength,
                       TspLentPicture* loan) {
  return readOrLend(instance, destination, size, description, kind, width, userData,
                    userDataLength, loan);
}

int32_t answerZero(DecoderInstance) { return 0; }
int32_t acceptEvent(DecoderInstance, ProgramEvent*) { return 0; }

constexpr auto* mpvDestroy = &wrappers::destroyWrapper<Mpeg2Wrapper>;

constexpr DecoderOps kMpvOps = {mpvCreate,  mpvDestroy, mpvReadPicture, nullptr,  mpvReset,
                                answerZero, nullptr,    acceptEvent,    mpvDecode,
                                mpvLendPicture};

}  // namespace

const DecoderOps& mpegVideoDecoderOps() { return kMpvOps; }

const DecoderTables& wrappedDecoderTables() {
  static const DecoderTables tables = {&ac3DecoderOps(), &h264DecoderOps(), &aacDecoderOps(),
                                       &mpegVideoDecoderOps(), &mpegAudioDecoderOps()};
  return tables;
}

}  // namespace orbel::tsp
