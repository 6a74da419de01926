#include "H264CoreSettings.h"

#include <algorithm>
#include <cstring>

#include "H264Activation.h"
#include "H264PictureStore.h"

namespace {

template <typename T>
void put(void* out, T value) {
  std::memcpy(out, &value, sizeof value);
}

int32_t firstWord(const void* value) {
  int32_t word;
  std::memcpy(&word, value, sizeof word);
  return word;
}

int32_t capped(int32_t word, uint32_t cap) { return uint32_t(word) > cap ? int32_t(cap) : word; }

}  // namespace

int32_t h264_core_init_settings(H264CoreContext* core, uint32_t cpuFlags) {
  core->settings.cpuFlags = cpuFlags;
  core->callerDataA.data = core->callerDataA.storage;
  core->callerDataB.data = core->callerDataB.storage;
  core->currentBuffer = &core->buffers[0];
  for (int i = 0; i < kH264BitstreamBufferCount; ++i) core->buffers[i].index = i;
  core->sliceHeader.pic_parameter_set_id = -1;
  return 1;
}

int32_t h264_core_set(H264CoreContext* core, int32_t type, const void* value, uint32_t size) {
  H264CoreSettings& s = core->settings;
  int32_t* target = nullptr;
  uint32_t cap = UINT32_MAX;
  switch (static_cast<H264SetType>(type)) {
    case H264SetType::kCallerData: {
      H264CallerData caller;
      std::memcpy(&caller, value, sizeof caller);
      const BitstreamBuffer* buffer = core->currentBuffer;
      bool unitOpen = buffer && buffer->end != buffer->start;
      H264CallerDataArea& area = unitOpen ? core->callerDataB : core->callerDataA;
      int32_t length = int32_t(std::min<uint32_t>(caller.length, kH264CallerDataBytes));
      if (length > 0 && caller.data) std::memcpy(area.storage, caller.data, std::size_t(length));
      area.data = area.storage;
      area.length = caller.data ? length : 0;
      return 1;
    }
    case H264SetType::kAcceptedUnused13:
    case H264SetType::kAcceptedUnused19:
    case H264SetType::kAcceptedUnused20: return 1;
    case H264SetType::kMultithreaded: target = &s.multithreaded; break;
    case H264SetType::kJobSlots:
      target = &s.jobSlots;
      cap = 16;
      break;
    case H264SetType::kPictureMemory: target = &s.pictureMemory; break;
    case H264SetType::kDeblockingMode: target = &s.deblockingMode; break;
    case H264SetType::kSkipMode: target = &s.skipMode; break;
    case H264SetType::kEightBitPlanes: target = &s.eightBitPlanes; break;
    case H264SetType::kOutputImmediately:
      target = &s.outputImmediately;
      if (core->dpb) core->dpb->outputImmediately = firstWord(value);
      break;
    case H264SetType::kSetting14: target = &s.setting14; break;
    case H264SetType::kMinFrameStores:
      target = &s.minFrameStores;
      cap = 64;
      break;
    case H264SetType::kDecodeMode:
      target = &s.decodeMode;
      cap = 2;
      break;
    case H264SetType::kSetting17: target = &s.setting17; break;
    default: return 0;
  }
  *target = capped(firstWord(value), cap);
  return 1;
}

int32_t h264_core_get(H264CoreContext* core, int32_t type, void* out) {
  switch (static_cast<H264GetType>(type)) {
    case H264GetType::kNalHeader: put<const H264NalHeader*>(out, &core->nalHeader); return 1;
    case H264GetType::kLastSps:
      if (!core->lastSps) return 0;
      put<const H264Sps*>(out, core->lastSps);
      return 1;
    case H264GetType::kLastPps:
      if (!core->lastPps) return 0;
      put<const H264Pps*>(out, core->lastPps);
      return 1;
    case H264GetType::kSliceHeader: put<const H264SliceHeader*>(out, &core->sliceHeader); return 1;
    case H264GetType::kPictureMemory: put<int32_t>(out, core->settings.pictureMemory); return 1;
    case H264GetType::kSkipMode: put<int32_t>(out, core->settings.skipMode); return 1;
    case H264GetType::kAcceptedNothing13: return 1;
    case H264GetType::kSetting14: put<int32_t>(out, core->settings.setting14); return 1;
    case H264GetType::kDpbSize:
      if (!core->lastSps || core->lastSps->slot_index < 0) return 0;
      put<int32_t>(out, h264_dpb_size(core->lastSps) + 1);
      return 1;
    case H264GetType::kSeiPayloads: {
      H264SeiPayloadView view{core->seiPayloads.entries, core->seiPayloads.count};
      put(out, view);
      return view.count > 0;
    }
    case H264GetType::kActivationStatus: put<int32_t>(out, core->activationStatus); return 1;
    case H264GetType::kFrameStore:
      if (!core->fetchedStore) return 0;
      h264_fs_hold(core->fetchedStore);  // the caller's own hold
      put<FrameStore*>(out, core->fetchedStore);
      return 1;
    default: return 0;
  }
}
