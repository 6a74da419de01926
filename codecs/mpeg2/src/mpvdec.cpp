// The flat interface: a handle of two decoder objects, the control-code table, and the four
// entry-point sets bound to one implementation.
#include "mpeg2/mpvdec.h"

#include <emmintrin.h>

#include <cstring>
#include <new>

#include "Mpeg2VideoDecoder.h"
#include "host/TspFrameLending.h"
#include "host/TspOs.h"

struct MpvHandle {
  mpv::Mpeg2VideoDecoder* primary;
  mpv::Mpeg2VideoDecoder* second;
};

namespace {

using mpv::Mpeg2VideoDecoder;

// The kernels leave no MMX state; the clearing the callers rely on is kept as one harmless EMMS.
inline void clearMmxState() { _mm_empty(); }

template <class Record>
int32_t writeSlot(void* slot, const Record* record) {
  std::memcpy(slot, &record, sizeof record);
  return 0;
}

int32_t control(Mpeg2VideoDecoder* d, int32_t value, uint32_t code, void* descriptor,
                int32_t size) {
  const bool slot = descriptor && size == kMpvSlotSize;
  switch (code) {
    case kMpvReset:
      d->resetAll();
      d->reapplySettings();
      return 0;
    case kMpvStart:
      d->setStatusFlags(0);
      d->setPictureDecoding(true);
      d->setSkipMode(value);
      d->clearConversionTarget();
      if (descriptor && size == static_cast<int32_t>(sizeof(VideoPictureDesc)))
        d->setConversionTarget(static_cast<const VideoPictureDesc*>(descriptor));
      return 0;
    case kMpvSetOutputFlags:
      d->setOutputFlags(static_cast<uint32_t>(value));
      return 0;
    case kMpvGetStatus: return static_cast<int32_t>(d->statusFlags());
    case kMpvSequenceInfo: return slot ? writeSlot(descriptor, d->sequenceInfo()) : -1;
    case kMpvGopInfo: return slot ? writeSlot(descriptor, d->gopInfo()) : -1;
    case kMpvPictureInfo:
    case kMpvPictureInfoAlt: return slot ? writeSlot(descriptor, d->pictureInfo()) : -1;
    case kMpvConvert: {
      if (!descriptor || size != static_cast<int32_t>(sizeof(VideoPictureDesc))) return -1;
      const uint32_t v = static_cast<uint32_t>(value);
      const uint32_t flags = (((v & 0xF00) ? v : d->outputFlags()) & 0xF00) | (v & 1);
      if (!d->convertPicture(static_cast<VideoPictureDesc*>(descriptor), flags)) return -1;
      clearMmxState();
      return 0;
    }
    case kMpvAttachData:
      if (!descriptor || size < 0) return -1;
      d->storePendingData(static_cast<const uint8_t*>(descriptor), size);
      return 0;
    case kMpvAttachedData: return descriptor ? writeSlot(descriptor, d->attachedData()) : -1;
    case kMpvResetKeepSequence:
      d->setStatusFlags(0);
      d->resetKeepSequence();
      return 0;
    case kMpvTakeStatus: {
      const uint32_t status = d->statusFlags();
      d->setStatusFlags(0);
      return static_cast<int32_t>(status);
    }
    case kMpvSequenceInfoAlt:
      return descriptor && size == kMpvSequenceInfoAltSize
                 ? writeSlot(descriptor, d->sequenceInfo())
                 : -1;
    case kMpvSetDcResetBase: d->setDcResetBase(value); return 0;
    case kMpvDisplayInfo: return slot ? writeSlot(descriptor, d->displayInfo()) : -1;
    case kMpvSetCrop: {
      if (!descriptor || size != 4) return -1;
      int32_t r[4];
      std::memcpy(r, descriptor, sizeof r);
      d->setCropRect(r[0], r[1], r[2], r[3]);
      return 0;
    }
    case kMpvGetDcResetBase: return d->dcResetBase();
    case kMpvUserData:
      if (!descriptor) return -1;
      d->userDataInfo(static_cast<MpvUserDataReport*>(descriptor));
      return 0;
    case kMpvStop:
      d->setStatusFlags(0);
      d->setSkipMode(0);
      d->setPictureDecoding(false);
      return 0;
    case kMpvSequenceExtensionInfo: {
      if (!slot) return -1;
      const Mpeg2SequenceExtensionInfo* info = d->sequenceExtensionInfo();
      writeSlot(descriptor, info);
      return info ? 0 : -1;
    }
    case kMpvSetThreadCount: d->setThreadCount(value); return 0;
    case kMpvSetThreadingMode: d->setThreadingMode(value); return 0;
    case kMpvClearStatus: d->setStatusFlags(0); return 0;
    case kMpvLendPicture:
      if (!descriptor || size != static_cast<int32_t>(sizeof(TspLentPicture))) return -1;
      return d->lendPicture(static_cast<TspLentPicture*>(descriptor)) ? 0 : -1;
    default: return -1;
  }
}

int32_t decodePrimary(MpvHandle* h, const uint8_t* data, int32_t length) {
  if (!h) return 0;
  const int32_t result = h->primary->decode(data, length);
  clearMmxState();
  return result;
}

int32_t decodeSecond(MpvHandle* h, const uint8_t* data, int32_t length) {
  if (!h) return 0;
  const int32_t result = h->second->decodeCompact(data, length);
  clearMmxState();
  return result;
}

int32_t controlPrimary(MpvHandle* h, int32_t value, uint32_t code, void* descriptor,
                       int32_t size) {
  return h ? control(h->primary, value, code, descriptor, size) : 0;
}

int32_t controlSecond(MpvHandle* h, int32_t value, uint32_t code, void* descriptor,
                      int32_t size) {
  return h ? control(h->second, value, code, descriptor, size) : 0;
}

}  // namespace

extern "C" {

MpvHandle* mpvdec_create(void) {
  auto* h = static_cast<MpvHandle*>(TspOs::alloc(sizeof(MpvHandle)));
  if (!h) return nullptr;
  h->primary = new (std::nothrow) Mpeg2VideoDecoder();
  h->second = h->primary ? new (std::nothrow) Mpeg2VideoDecoder() : nullptr;
  if (!h->second) {
    delete h->primary;
    TspOs::free(h);
    return nullptr;
  }
  h->second->core().setCompactInstance();
  return h;
}

void mpvdec_destroy(MpvHandle* handle) {
  if (!handle) return;
  delete handle->primary;
  delete handle->second;
  TspOs::free(handle);
}

#define MPVDEC_ENTRY_SET(n)                                                                    \
  int32_t mpvdec_decode_v##n(MpvHandle* h, const uint8_t* data, int32_t length) {              \
    return decodePrimary(h, data, length);                                                     \
  }                                                                                            \
  int32_t mpvdec_decode_second_v##n(MpvHandle* h, const uint8_t* data, int32_t length) {       \
    return decodeSecond(h, data, length);                                                      \
  }                                                                                            \
  int32_t mpvdec_control_v##n(MpvHandle* h, int32_t value, uint32_t code, void* descriptor,    \
                              int32_t size) {                                                  \
    return controlPrimary(h, value, code, descriptor, size);                                   \
  }                                                                                            \
  int32_t mpvdec_control_second_v##n(MpvHandle* h, int32_t value, uint32_t code,              \
                                     void* descriptor, int32_t size) {                         \
    return controlSecond(h, value, code, descriptor, size);                                    \
  }

MPVDEC_ENTRY_SET(1)
MPVDEC_ENTRY_SET(2)
MPVDEC_ENTRY_SET(3)
MPVDEC_ENTRY_SET(4)

#undef MPVDEC_ENTRY_SET

}  // extern "C"
