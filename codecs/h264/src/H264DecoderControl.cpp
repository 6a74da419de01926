// The control switch of a sub-decoder: resets and flushes, start and stop of picture output,
// settings, the event word, and the records that describe the stream's sequence and pictures
// in the shape the video decoders share.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>

#include "H264AspectRatio.h"
#include "H264DecoderHandle.h"
#include "H264SecondPath.h"
#include "H264CoreSettings.h"
#include "H264Driver.h"
#include "H264PictureStore.h"

namespace {

void set(H264CoreContext* core, H264SetType type, int32_t value) {
  h264_core_set(core, int32_t(type), &value, sizeof value);
}

int32_t setting(H264CoreContext* core, H264GetType type) {
  int32_t value = 0;
  h264_core_get(core, int32_t(type), &value);
  return value;
}

// The picture a code reads: the current picture, or with a non-zero value the frame store the
// core handed out last, which then becomes the current picture (its hold given back with the
// current picture's, by the next decode call, reset or flush).
FrameStore* picture(H264SubDecoder* sub, int32_t value) {
  if (value == 0) return sub->currentPicture;
  FrameStore* fs = nullptr;
  if (!h264_core_get(sub->core, int32_t(H264GetType::kFrameStore), &fs) || !fs) return nullptr;
  h264dec_release_current(sub);
  sub->currentPicture = fs;
  return fs;
}

// ITU-T H.264 7.4.2.1.1: CropUnitX and CropUnitY.
void cropUnits(const H264Sps* sps, int32_t* unitX, int32_t* unitY) {
  int32_t chroma = sps->chroma_format_idc;
  int32_t fieldFactor = 2 - sps->frame_mbs_only_flag;
  *unitX = chroma == 1 || chroma == 2 ? 2 : 1;
  *unitY = (chroma == 1 ? 2 : 1) * fieldFactor;
}

const H264Sps* chooseSps(H264SubDecoder* sub, int32_t value) {
  const H264Sps* sps = nullptr;
  if (setting(sub->core, H264GetType::kPictureMemory)) {
    FrameStore* fs = picture(sub, value);
    if (!fs) return nullptr;
    h264_query_frame_store(fs, 13, &sps);
  } else {
    h264_core_get(sub->core, int32_t(H264GetType::kLastSps), &sps);
  }
  return sps && sps->slot_index >= 0 ? sps : nullptr;
}

int32_t sequenceInfo(H264SubDecoder* sub, int32_t value, void* pointer, bool full) {
  if (pointer) *static_cast<const int32_t**>(pointer) = sub->sequenceInfo;
  const H264Sps* sps = chooseSps(sub, value);
  if (!sps) return -1;
  int32_t* w = sub->sequenceInfo;
  int32_t unitX, unitY;
  cropUnits(sps, &unitX, &unitY);
  int32_t cropX = 0, cropY = 0;
  if (sps->frame_cropping_flag) {
    cropX = unitX * (sps->frame_crop_left_offset + sps->frame_crop_right_offset);
    cropY = unitY * (sps->frame_crop_top_offset + sps->frame_crop_bottom_offset);
  }
  int32_t width = 16 * (sps->pic_width_in_mbs_minus1 + 1) - cropX;
  int32_t height = 16 * (sps->pic_height_in_map_units_minus1 + 1) *
                       (2 - sps->frame_mbs_only_flag) -
                   cropY;
  const H264Vui& vui = sps->vui;
  w[0] = width;
  w[1] = height;
  w[2] = sps->vui_parameters_present_flag ? vui.aspect_ratio_idc : 0;
  w[3] = 0;
  w[4] = 0x3FFFF;
  w[5] = 1;
  w[6] = sps->constraint_set0_flag * 128 + sps->constraint_set1_flag * 64 +
         sps->constraint_set2_flag * 32 + sps->constraint_set3_flag * 16;
  if (!full) return 0;

  // Display aspect ratio: the cropped size scaled by the sample aspect ratio (Table E-1),
  // reduced. Without a positive size there is no ratio (both words 0).
  if (width > 0 && height > 0) {
    int64_t x = width, y = height;
    if (sps->vui_parameters_present_flag) {
      int32_t sarX = 1, sarY = 1;
      if (vui.aspect_ratio_idc >= 0 && vui.aspect_ratio_idc <= 16) {
        h264_sample_aspect_ratio(vui.aspect_ratio_idc, &sarX, &sarY);
      } else if (vui.aspect_ratio_idc == kH264ExtendedSar) {
        sarX = vui.sar_width > 0 ? vui.sar_width : 1;
        sarY = vui.sar_height > 0 ? vui.sar_height : 1;
      }
      x *= sarX;
      y *= sarY;
    }
    int64_t divisor = std::gcd(x, y);
    w[7] = int32_t(x / divisor);
    w[8] = int32_t(y / divisor);
  } else {
    w[7] = w[8] = 0;
  }

  // Frame rate: the VUI's tick rate, else by the picture height.
  int32_t numerator, denominator;
  if (sps->vui_parameters_present_flag && vui.timing_info_present_flag) {
    numerator = int32_t(vui.time_scale);
    denominator = int32_t(vui.num_units_in_tick);
  } else {
    static const int32_t kFiftyHertzHeights[] = {144, 288, 576, 1152, 1440, 1584};
    bool fifty = std::find(std::begin(kFiftyHertzHeights), std::end(kFiftyHertzHeights),
                           height) != std::end(kFiftyHertzHeights);
    numerator = fifty ? 50 : 60000;
    denominator = fifty ? 1 : 1001;
  }
  if (!(sub->options & kH264OptTickRate)) {
    if (denominator < 0)
      numerator /= 2;
    else
      denominator = int32_t(uint32_t(denominator) * 2u);
  }
  w[9] = numerator;
  w[10] = denominator;
  return 0;
}

int32_t groupInfo(H264SubDecoder* sub, int32_t value, void* pointer) {
  if (pointer) *static_cast<const int32_t**>(pointer) = sub->groupInfo;
  int32_t idr;
  if (setting(sub->core, H264GetType::kPictureMemory)) {
    FrameStore* fs = picture(sub, value);
    if (!fs) return -1;
    idr = h264_query_word(fs, 16);
    if (!idr && h264_query_word(fs, 6) != kH264SliceI) return -1;
  } else {
    const H264NalHeader* nal = nullptr;
    h264_core_get(sub->core, int32_t(H264GetType::kNalHeader), &nal);
    if (!nal || nal->nal_unit_type != 5) return -1;
    idr = 1;
  }
  std::fill(std::begin(sub->groupInfo), std::end(sub->groupInfo), 0);
  sub->groupInfo[5] = idr ? 1 : 0;
  return 0;
}

int32_t pictureInfo(H264SubDecoder* sub, int32_t value, void* pointer, bool full) {
  if (pointer) *static_cast<const int32_t**>(pointer) = sub->pictureInfo;
  FrameStore* fs = picture(sub, value);
  if (!fs) return -1;
  const H264Sps* sps = nullptr;
  h264_query_frame_store(fs, 13, &sps);
  if (!sps || sps->slot_index < 0) return -1;
  int32_t* w = sub->pictureInfo;
  // Picture coding type of slice types P, B, I, SP, SI.
  static const int32_t kCodingType[5] = {2, 3, 1, 2, 1};
  int32_t sliceType = h264_query_word(fs, 6);
  int32_t type = sliceType >= 0 && sliceType < 5 ? kCodingType[sliceType] : 0;
  w[0] = h264_query_word(fs, 9);
  w[1] = w[2] = type;
  std::fill(w + 3, w + 8, 0);
  if (!full) return 0;
  std::fill(w + 8, w + kH264PictureInfoWords, 0);
  w[12] = 8;
  w[25] = h264_query_word(fs, 7) != 0 ? 1 : 0;
  // ITU-T H.264 Table D-1: field or frame, top field first, repeat, progressive.
  static const int32_t kPicStruct[9][4] = {{0, 0, 0, 1}, {1, 1, 0, 0}, {2, 0, 0, 0},
                                           {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 1, 1, 0},
                                           {0, 0, 1, 0}, {0, 0, 1, 1}, {0, 1, 1, 1}};
  int32_t picStruct = h264_query_word(fs, 8);
  if (picStruct >= 0 && picStruct <= 8) {
    w[13] = kPicStruct[picStruct][0];
    w[14] = kPicStruct[picStruct][1];
    w[20] = kPicStruct[picStruct][2];
    w[22] = kPicStruct[picStruct][3];
  }
  return 0;
}

int32_t peekEvents(H264SubDecoder* sub, int32_t value) {
  if (value == 0) return int32_t(sub->events);
  FrameStore* fs = picture(sub, value);
  if (!fs) return -1;
  uint32_t word = 0x200901u;
  if (h264_query_word(fs, 12)) word |= kH264EvDamaged;
  if (!h264_query_word(fs, 11)) word |= kH264EvDecoded;
  return int32_t(word);
}

void reset(H264SubDecoder* sub) {
  h264dec_release_current(sub);
  h264_core_reset(sub->core);
  h264_core_init_settings(sub->core, sub->cpuFlags);
  h264dec_apply_settings(sub);
  sub->events = 0;
}

void flush(H264SubDecoder* sub) {
  h264dec_release_current(sub);
  if (sub->second)
    h264_second_reset(sub->core, 1);
  else
    h264_core_flush(sub->core, 1);
  // Everything the flush output is taken and given back.
  for (int guard = 0; guard < 4096 && h264dec_poll_events(sub); ++guard)
    h264dec_release_current(sub);
  h264dec_release_current(sub);
  sub->events = 0;
}

int32_t userData(H264SubDecoder* sub, int32_t value, void* pointer) {
  FrameStore* fs = picture(sub, value);
  if (!fs) return -1;
  struct {
    const uint8_t* data;
    int32_t length;
    int32_t count;
  } record{nullptr, 0, 0};
  h264_query_frame_store(fs, 10, &record);
  H264UserDataList& list = sub->userDataList;
  list.entries = list.storage;
  list.count = 1;
  list.storage[0] = {record.data, record.length};
  if (record.length == 0) return -1;
  if (pointer) *static_cast<const uint8_t**>(pointer) = record.data;
  return 0;
}

struct StoredSeiView {
  const H264StoredSei* entries;
  int32_t count;
};

int32_t unregisteredUserData(H264SubDecoder* sub, int32_t value, void* pointer) {
  FrameStore* fs = picture(sub, value);
  if (!fs) return -1;
  StoredSeiView view{nullptr, 0};
  if (!h264_query_frame_store(fs, 17, &view) || view.count <= 0) return -1;
  H264UserDataList& list = sub->userDataList;
  list.entries = list.storage;
  list.count = 0;
  for (int32_t i = 0; i < view.count && list.count < 32; ++i)
    if (view.entries[i].payloadType == 5)
      list.storage[list.count++] = {view.entries[i].buffer, view.entries[i].length};
  if (list.count == 0) return -1;
  if (pointer) *static_cast<const H264UserDataList**>(pointer) = &list;
  return 0;
}

int32_t seiPayloads(H264SubDecoder* sub, int32_t value, void* pointer) {
  H264SeiList& list = sub->seiList;
  list.entries = list.storage;
  list.count = 0;
  if (setting(sub->core, H264GetType::kPictureMemory)) {
    FrameStore* fs = picture(sub, value);
    if (!fs) return -1;
    StoredSeiView view{nullptr, 0};
    if (!h264_query_frame_store(fs, 17, &view)) return -1;
    for (int32_t i = 0; i < view.count && list.count < 32; ++i)
      list.storage[list.count++] = {view.entries[i].buffer, view.entries[i].payloadType,
                                    view.entries[i].length};
  } else {
    H264SeiPayloadView view{nullptr, 0};
    if (!h264_core_get(sub->core, int32_t(H264GetType::kSeiPayloads), &view)) return -1;
    for (int32_t i = 0; i < view.count && list.count < 32; ++i)
      list.storage[list.count++] = {view.entries[i].buffer, view.entries[i].payloadType,
                                    view.entries[i].length};
  }
  if (list.count == 0) return -1;
  if (pointer) *static_cast<const H264SeiList**>(pointer) = &list;
  return 0;
}

static_assert(sizeof(H264TimingRecordRef) == sizeof(H264PictureRecord::SideData),
              "the timing records are handed out as the picture keeps them");

// The snapshot: {length of the record (and picture offset)}, the record, the picture offset
// when there is a current picture, {0} (the core adds no state).
int32_t snapshot(H264SubDecoder* sub, void* pointer) {
  auto* pair = static_cast<H264Snapshot*>(pointer);
  if (!pair) return -1;
  uint32_t recordBytes = sizeof(H264SubDecoder) + (sub->currentPicture ? 8 : 0);
  if (pair->buffer) {
    uint8_t* at = pair->buffer;
    std::memcpy(at, &recordBytes, 4);
    std::memcpy(at + 4, sub, sizeof *sub);
    if (sub->currentPicture) {
      int64_t offset = reinterpret_cast<const uint8_t*>(sub->currentPicture) -
                       reinterpret_cast<const uint8_t*>(sub->core);
      std::memcpy(at + 4 + sizeof *sub, &offset, 8);
    }
    uint32_t coreBytes = 0;
    std::memcpy(at + 4 + recordBytes, &coreBytes, 4);
  }
  pair->size = 4 + recordBytes + 4;
  return 0;
}

// Restores the settings words of a snapshot after a reset. The snapshot's picture is not
// restored: it carries no hold, and the reset has given back every frame store it could name.
int32_t restore(H264SubDecoder* sub, void* pointer) {
  auto* pair = static_cast<H264Snapshot*>(pointer);
  if (!pair || !pair->buffer) return -1;
  reset(sub);
  h264_core_reset(sub->core);
  h264_core_init_settings(sub->core, sub->cpuFlags);
  H264SubDecoder saved;
  std::memcpy(&saved, pair->buffer + 4, sizeof saved);
  sub->events = saved.events;
  sub->options = saved.options;
  sub->threadCount = saved.threadCount;
  sub->threadingMode = saved.threadingMode;
  return 0;
}

}  // namespace

void h264dec_apply_settings(H264SubDecoder* sub) {
  H264CoreContext* core = sub->core;
  uint32_t count = sub->threadCount == 0 ? 1u : uint32_t(sub->threadCount);
  bool threads = (sub->threadingMode == -1 || sub->threadingMode == 1) && count >= 2;
  set(core, H264SetType::kMultithreaded, threads ? 1 : 0);
  set(core, H264SetType::kJobSlots, int32_t(count));
  set(core, H264SetType::kDeblockingMode,
      sub->deblockSetting == 0 ? 2 : sub->deblockSetting == 2 ? 1 : 0);
  set(core, H264SetType::kEightBitPlanes, sub->eightBitSetting);
  set(core, H264SetType::kOutputImmediately, (sub->options & kH264OptKeepQueued) ? 0 : 1);
  set(core, H264SetType::kSetting14, (sub->options & kH264OptSetting14) ? 1 : 0);
}

int32_t h264dec_sub_control(H264SubDecoder* sub, int32_t value, uint32_t code, void* pointer,
                            uint32_t size) {
  if (!sub || !sub->core) return -1;
  H264CoreContext* core = sub->core;
  int32_t result = -1;
  switch (code) {
    case kH264CtlReset:
      reset(sub);
      result = 0;
      break;
    case kH264CtlStart:
      if (setting(core, H264GetType::kPictureMemory) == 0) flush(sub);
      set(core, H264SetType::kSkipMode, value >= 1 && value <= 4 ? value : 0);
      h264dec_apply_settings(sub);
      sub->events = 0;
      set(core, H264SetType::kPictureMemory, 1);
      result = 0;
      break;
    case kH264CtlOptions:
      sub->options = uint32_t(value);
      result = 0;
      break;
    case kH264CtlPeekEvents: result = peekEvents(sub, value); break;
    case kH264CtlTakeEvents:
      result = peekEvents(sub, value);
      if (value == 0) sub->events = 0;
      break;
    case kH264CtlSequenceInfo: result = sequenceInfo(sub, value, pointer, false); break;
    case kH264CtlSequenceInfoFull: result = sequenceInfo(sub, value, pointer, true); break;
    case kH264CtlGroupInfo: result = groupInfo(sub, value, pointer); break;
    case kH264CtlPictureInfo: result = pictureInfo(sub, value, pointer, false); break;
    case kH264CtlPictureInfoFull: result = pictureInfo(sub, value, pointer, true); break;
    case kH264CtlPictureOutput: result = h264dec_picture_output(sub, value, pointer); break;
    case kH264CtlAttachUserData: {
      H264CallerData data{pointer, std::min<uint32_t>(size, kH264CallerDataBytes)};
      if (!pointer) data.length = 0;
      h264_core_set(core, int32_t(H264SetType::kCallerData), &data, sizeof data);
      result = 0;
      break;
    }
    case kH264CtlUserData: result = userData(sub, value, pointer); break;
    case kH264CtlFlush:
      flush(sub);
      result = 0;
      break;
    case kH264CtlThreadingMode:
      sub->threadingMode = value;
      h264dec_apply_settings(sub);
      result = 0;
      break;
    case kH264CtlThreadCount:
    case kH264CtlThreadCountAlt:
      sub->threadCount = value;
      h264dec_apply_settings(sub);
      result = 0;
      break;
    case kH264CtlDeblocking:
      sub->deblockSetting = value;
      h264dec_apply_settings(sub);
      result = 0;
      break;
    case kH264CtlSnapshot: result = snapshot(sub, pointer); break;
    case kH264CtlRestore: result = restore(sub, pointer); break;
    case kH264CtlMinFrameStores:
      set(core, H264SetType::kMinFrameStores, value);
      result = 0;
      break;
    case kH264CtlDecodeMode:
      set(core, H264SetType::kDecodeMode, value == 1 || value == 2 ? value : 0);
      result = 0;
      break;
    case kH264CtlPicturesNeeded: {
      int32_t needed = 0;
      if (pointer && h264_core_get(core, int32_t(H264GetType::kDpbSize), &needed))
        *static_cast<int32_t*>(pointer) = needed;
      result = 0;
      break;
    }
    case kH264CtlSetting17:
      set(core, H264SetType::kSetting17, value);
      result = 0;
      break;
    case kH264CtlEightBitPlanes:
      sub->eightBitSetting = value;
      result = 0;
      break;
    case kH264CtlSetting20:
      set(core, H264SetType::kAcceptedUnused20, value);
      result = 0;
      break;
    case kH264CtlSps:
    case kH264CtlPps: {
      if (!pointer) break;
      bool sps = code == kH264CtlSps;
      const void** out = static_cast<const void**>(pointer);
      *out = nullptr;
      FrameStore* fs = picture(sub, value);
      if (fs)
        h264_query_frame_store(fs, sps ? 13 : 14, out);
      else if (value == 0)
        h264_core_get(core, int32_t(sps ? H264GetType::kLastSps : H264GetType::kLastPps), out);
      result = *out ? 0 : -1;
      break;
    }
    case kH264CtlUnregisteredUserData: result = unregisteredUserData(sub, value, pointer); break;
    case kH264CtlStopOutput:
      h264dec_release_current(sub);
      h264dec_apply_settings(sub);
      set(core, H264SetType::kPictureMemory, 0);
      sub->events = 0;
      result = 0;
      break;
    case kH264CtlSeiPayloads: result = seiPayloads(sub, value, pointer); break;
    case kH264CtlThreadingOnOff:
      if (value == 0 || value == 1) {
        sub->threadingMode = value;
        h264dec_apply_settings(sub);
        result = 0;
      }
      break;
    case kH264CtlTimingRecords: {
      FrameStore* fs = picture(sub, value);
      if (!fs || !pointer) break;
      h264_query_frame_store(fs, 18, pointer);
      result = 0;
      break;
    }
    case kH264CtlLightReset:
      h264dec_release_current(sub);
      h264dec_apply_settings(sub);
      sub->events = 0;
      result = 0;
      break;
    case kH264CtlPictureWord23: {
      FrameStore* fs = picture(sub, value);
      if (!fs || !pointer) break;
      *static_cast<int32_t*>(pointer) = h264_query_word(fs, 23);
      result = 0;
      break;
    }
    case kH264CtlLendPicture: result = h264dec_lend_picture(sub, pointer); break;
    default: break;
  }
  h264dec_leave_mmx(sub);
  return result;
}
