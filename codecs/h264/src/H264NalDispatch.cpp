#include "H264NalDispatch.h"

#include <algorithm>
#include <cstring>

#include "H264Activation.h"
#include "H264Memory.h"

namespace {

// payloadType or payloadSize: the sum of the bytes up to and including the first that is
// not 0xFF. False when the RBSP ends first.
bool readSeiNumber(const uint8_t*& p, int32_t& left, int64_t* value) {
  *value = 0;
  for (;;) {
    if (left <= 0) return false;
    uint8_t byte = *p++;
    --left;
    *value += byte;
    if (byte != 0xFF) return true;
  }
}

void storePayload(H264CoreContext* core, const uint8_t* payload, int32_t type, int32_t size) {
  H264SeiPayloadList* list = &core->seiPayloads;
  if (list->count >= kH264MaxSeiPayloads) return;
  H264SeiPayloadEntry* entry = &list->entries[list->count];
  if (!entry->buffer || entry->capacity < size) {
    h264_aligned_free(entry->buffer);
    int32_t capacity = std::max(size, kH264MinSeiPayloadCapacity);
    entry->buffer = static_cast<uint8_t*>(h264_aligned_alloc(std::size_t(capacity), 16));
    entry->capacity = entry->buffer ? capacity : 0;
    if (!entry->buffer) return;
  }
  std::memcpy(entry->buffer, payload, std::size_t(size));
  entry->payloadType = type;
  entry->length = size;
  ++list->count;
}

H264NalResult dispatchSlice(H264CoreContext* core) {
  std::memmove(&core->previousSliceHeader, &core->sliceHeader, sizeof core->sliceHeader);
  if (!h264_parse_slice_header(core, 1)) return kH264NalDropped;
  if (!h264_activate_parameter_sets(core)) return kH264NalDropped;
  if (!h264_parse_slice_header(core, 0)) return kH264NalDropped;
  return h264_is_new_picture(&core->sliceHeader, &core->previousSliceHeader, core->activeSps)
             ? kH264NalSliceNewPicture
             : kH264NalSliceSamePicture;
}

}  // namespace

void h264_sei_walk(H264CoreContext* core) {
  // The messages follow the header byte, up to the last non-zero byte of the RBSP.
  const uint8_t* p = core->reader.start + 1;
  int32_t left = core->reader.bitLength / 8 - 1;
  while (left > 0 && *p != 0x80) {  // 0x80: the rbsp_trailing_bits
    int64_t type;
    int64_t size;
    if (!readSeiNumber(p, left, &type) || !readSeiNumber(p, left, &size)) return;
    // A payload that claims more than is left is neither stored nor read; the walk reads on
    // from its first byte.
    if (size == 0 || size > left) continue;
    int32_t payloadType = int32_t(std::min<int64_t>(type, INT32_MAX));
    int32_t payloadSize = int32_t(size);
    if (core->seiTransformInForce && payloadType != 5) {
      // The unit's bytes are the core's own (the bitstream buffer): transformed where they lie.
      int32_t processed = 0;
      h264_payload_transform(const_cast<uint8_t*>(p), payloadSize, &core->seiTransform, &processed);
    }
    storePayload(core, p, payloadType, payloadSize);
    if (h264_parse_sei_message(core, p, payloadType, payloadSize)) {
      core->events |= kH264EventSei;
      if (payloadType == kH264SeiBufferingPeriod && core->bufferingPeriodPresent) {
        // A picture timing message of the same access unit is read with the buffering
        // period's sequence parameter set.
        H264Sps* sps = &core->sps[core->bufferingPeriod.seq_parameter_set_id];
        if (sps->slot_index >= 0) core->activeSps = sps;
      }
    }
    p += payloadSize;
    left -= payloadSize;
  }
}

H264NalResult h264_dispatch_rbsp(H264CoreContext* core) {
  if (!h264_parse_nal_header(core)) return kH264NalDropped;
  switch (core->nalHeader.nal_unit_type) {
    case kH264NalSps:
      if (!h264_parse_sps(core)) return kH264NalDropped;
      core->events |= kH264EventSps;
      std::memmove(&core->lastSps->header, &core->nalHeader, sizeof core->nalHeader);
      return kH264NalParameterSet;
    case kH264NalPps:
      if (!h264_parse_pps(core)) return kH264NalDropped;
      core->events |= kH264EventPps;
      std::memmove(&core->lastPps->header, &core->nalHeader, sizeof core->nalHeader);
      return kH264NalParameterSet;
    case kH264NalSei: h264_sei_walk(core); return kH264NalSeiHandled;
    case kH264NalSlice:
    case kH264NalIdrSlice: return dispatchSlice(core);
    default: return kH264NalIgnored;
  }
}

H264NalResult h264_dispatch_nal_unit(H264CoreContext* core) {
  BitstreamBuffer* buffer = core->currentBuffer;
  if (core->parseBuffer) h264_bitbuf_unregister(core->parseBuffer, &core->reader);
  h264_bitreader_init(&core->reader, buffer->start, h264_bitbuf_unit_length(buffer));
  h264_bitbuf_register(buffer, &core->reader);
  core->parseBuffer = buffer;
  return h264_dispatch_rbsp(core);
}

int32_t h264_is_new_picture(const H264SliceHeader* now, const H264SliceHeader* previous,
                            const H264Sps* sps) {
  if (previous->pic_parameter_set_id == -1) return 1;
  if (now->frame_num != previous->frame_num ||
      now->pic_parameter_set_id != previous->pic_parameter_set_id ||
      now->field_pic_flag != previous->field_pic_flag) {
    return 1;
  }
  int32_t refNow = now->header.nal_ref_idc;
  int32_t refPrevious = previous->header.nal_ref_idc;
  if (refNow != refPrevious && (refNow == 0 || refPrevious == 0)) return 1;
  if (now->field_pic_flag && previous->field_pic_flag &&
      now->bottom_field_flag != previous->bottom_field_flag) {
    return 1;
  }
  bool idrNow = h264_is_idr(now);
  bool idrPrevious = h264_is_idr(previous);
  if (idrNow != idrPrevious) return 1;
  if (idrNow && idrPrevious && now->idr_pic_id != previous->idr_pic_id) return 1;
  if (sps->pic_order_cnt_type == 0) {
    if (now->pic_order_cnt_lsb != previous->pic_order_cnt_lsb ||
        now->delta_pic_order_cnt_bottom != previous->delta_pic_order_cnt_bottom) {
      return 1;
    }
  } else if (sps->pic_order_cnt_type == 1) {
    if (now->delta_pic_order_cnt[0] != previous->delta_pic_order_cnt[0] ||
        now->delta_pic_order_cnt[1] != previous->delta_pic_order_cnt[1]) {
      return 1;
    }
  }
  return 0;
}

int32_t h264_needs_new_frame_store(const H264Sps* sps, const H264SliceHeader* now,
                                   const H264SliceHeader* previous, int32_t openFieldPairWaiting) {
  bool secondField = !sps->frame_mbs_only_flag && previous->field_pic_flag && now->field_pic_flag &&
                     openFieldPairWaiting && !h264_is_idr(now) &&
                     now->frame_num == previous->frame_num;
  return !secondField;
}
