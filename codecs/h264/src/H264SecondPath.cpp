// The compact picture path of the second sub-decoder: collecting units, decoding one unit
// into one picture, and the path's reset.
#include "H264SecondPath.h"

#include <algorithm>
#include <cstring>

#include "H264Activation.h"
#include "H264Cabac.h"
#include "H264DriverSteps.h"
#include "H264NalDispatch.h"
#include "H264SliceDecoder.h"
#include "H264SliceSetup.h"
#include "H264PictureStore.h"

namespace {

constexpr uint32_t kStepBytes = 65536;

// profile_idc values of ITU-T H.264 Annex A, G and H: where a compact unit's SPS begins.
bool knownProfile(uint8_t byte) {
  switch (byte) {
    case 44: case 66: case 77: case 88: case 100: case 110: case 118: case 122:
    case 128: case 134: case 135: case 138: case 139: case 144: case 244:
      return true;
    default:
      return false;
  }
}

void raiseWhenOverrun(const H264BitReader* reader) {
  if (reader->overrun()) throw H264UnitEnded{};
}

// Past the rbsp_trailing_bits of a parameter set: the stop bit and the zeros to the byte
// boundary.
void skipTrailingBits(H264BitReader* reader) {
  int64_t position = reader->position();
  reader->seek((position + 8) & ~int64_t(7));
  raiseWhenOverrun(reader);
}

void endUnit(H264CoreContext* core, BitstreamBuffer* buffer) {
  if (core->parseBuffer) h264_bitbuf_unregister(core->parseBuffer, &core->reader);
  core->parseBuffer = nullptr;
  buffer->end = buffer->start;
  core->compactUnit = 0;
}

void decodeUnit(H264CoreContext* core, BitstreamBuffer* buffer) {
  h264_bitreader_init(&core->reader, buffer->start, h264_bitbuf_unit_length(buffer));
  h264_bitbuf_register(buffer, &core->reader);
  core->parseBuffer = buffer;
  core->compactUnit = 1;

  if (!h264_second_parse_sps(core)) return;
  core->events |= kH264EventSps;
  std::memmove(&core->lastSps->header, &core->nalHeader, sizeof core->nalHeader);
  skipTrailingBits(&core->reader);
  if (!h264_second_parse_pps(core)) return;
  core->events |= kH264EventPps;
  std::memmove(&core->lastPps->header, &core->nalHeader, sizeof core->nalHeader);
  skipTrailingBits(&core->reader);

  std::memmove(&core->previousSliceHeader, &core->sliceHeader, sizeof core->sliceHeader);
  if (!h264_second_parse_slice_header(core, 1, 0)) return;
  if (!h264_activate_parameter_sets(core)) return;
  if (!h264_second_parse_slice_header(core, 0, 0)) return;
  if (!core->dpb || !core->sliceContext) return;

  if (core->openStore) {
    bool waiting = h264_driver_field_pair_waiting(core->openStore);
    if (h264_needs_new_frame_store(core->activeSps, &core->sliceHeader,
                                   &core->previousSliceHeader, waiting))
      h264_driver_append_finished(core);
  }
  if (!core->openStore) {
    // The caller takes the previous unit's picture only after this call: while it waits in
    // the display queue its store is held, so a sequence with room for one picture would
    // find no free store for every second unit. One more store is made for it.
    DecodedPictureStore* store = core->dpb;
    if (!h264_dpb_has_free_store(store) && store->preparedStores < kH264MainPoolStores) {
      int32_t minimum = core->settings.minFrameStores;
      core->settings.minFrameStores = store->preparedStores + 1;
      h264_dpb_prepare_stores(core);
      core->settings.minFrameStores = minimum;
    }
    if (!h264_driver_begin_frame_store(core, false)) return;
  }
  if (!h264_driver_begin_picture(core, false)) return;
  // The slice decoder of this path raises the unit's end; the set's decoder is kept for the
  // next unit.
  int32_t (*setDecoder)(H264SliceContext*) = core->decodeSliceData;
  core->decodeSliceData = h264_second_decode_slice_data;
  try {
    h264_driver_queue_slice(core);
  } catch (...) {
    core->decodeSliceData = setDecoder;
    throw;
  }
  core->decodeSliceData = setDecoder;
}

}  // namespace

int32_t h264_second_parse_sps(H264CoreContext* core) {
  H264BitReader* r = &core->reader;
  // The set begins at the first byte that is a known profile_idc.
  const uint8_t* at = r->start + r->bytePosition();
  const uint8_t* end = r->start + r->length();
  while (at < end && !knownProfile(*at)) ++at;
  if (at >= end) throw H264UnitEnded{};
  r->seek(8 * int64_t(at - r->start));
  int32_t ok = h264_parse_sps(core);
  raiseWhenOverrun(r);
  return ok;
}

int32_t h264_second_parse_pps(H264CoreContext* core) {
  int32_t ok = h264_parse_pps(core);
  raiseWhenOverrun(&core->reader);
  return ok;
}

int32_t h264_second_parse_slice_header(H264CoreContext* core, int32_t pass, int32_t) {
  int32_t ok = h264_parse_slice_header(core, pass);
  raiseWhenOverrun(&core->reader);
  return ok;
}

int32_t h264_second_decode_slice_data(H264SliceContext* context) {
  int32_t result = h264_decode_slice_data_v1(context);
  // A slice that failed because its unit ended before its last macroblock: the unit ended
  // early (the macroblocks decoded so far stay; the failure bit marks the picture damaged).
  H264SliceRecord* slice = context->slice;
  if (slice && (slice->mbFlagsOr & kMbSliceFailed)) {
    bool ended = context->pps->entropy_coding_mode_flag
                     ? context->decoder && context->decoder->cabac.pastEnd > 2
                     : context->reader.overrun();
    if (ended) throw H264UnitEnded{};
  }
  return result;
}

int32_t h264_second_collect(H264CoreContext* core, const uint8_t* data, uint32_t length,
                            uint32_t* consumed) {
  *consumed = 0;
  h264_fs_release(core->fetchedStore);
  core->fetchedStore = nullptr;
  BitstreamBuffer* buffer = core->currentBuffer;
  if (!buffer) return 0;
  if (!buffer->data) {
    int32_t size = std::max(core->bufferSizeHint, kH264MinBufferSize);
    if (!h264_bitbuf_grow(core, buffer, size)) {
      *consumed = length;
      return 0;
    }
    buffer->start = buffer->end = buffer->data;
  }
  buffer->slicePrefix = 0;
  buffer->nonVclStart = 0;
  uint32_t copied = 0;
  bool grewOut = false;
  while (copied < length) {
    uint32_t step = std::min(length - copied, kStepBytes);
    int64_t held = buffer->end - buffer->data;
    if (held + int64_t(step) > buffer->capacity) {
      if (!h264_bitbuf_grow(core, buffer, buffer->capacity + kH264BufferGrowStep)) {
        grewOut = true;
        break;
      }
    }
    std::memcpy(buffer->end, data + copied, step);
    buffer->end += step;
    copied += step;
    if (data[copied - 1] & 0x0F) break;
  }
  *consumed = copied;
  if (grewOut) {
    h264_bitbuf_compact(buffer);
    // Nothing more fits: the input is dropped rather than read again for ever.
    if (copied == 0) *consumed = length;
  }
  return 1;
}

int32_t h264_second_decode_unit(H264CoreContext* core) {
  h264_fs_release(core->fetchedStore);
  core->fetchedStore = nullptr;
  core->settings.multithreaded = 0;  // this path never uses picture jobs
  BitstreamBuffer* buffer = core->currentBuffer;
  if (!buffer || !buffer->data) return 1;

  // The previous unit's picture is complete.
  h264_driver_close_picture(core, true);
  if (core->openStore && !h264_driver_field_pair_waiting(core->openStore))
    h264_driver_append_finished(core);

  try {
    decodeUnit(core, buffer);
  } catch (...) {
    // The unit ended before its syntax did: it goes as any other unit does, so that the next
    // unit is not read behind it.
    endUnit(core, buffer);
    throw;
  }
  endUnit(core, buffer);
  return 1;
}

void h264_second_reset(H264CoreContext* core, int32_t reset) {
  h264_driver_close_picture(core, true);
  if (core->openStore && core->dpb) h264_driver_append_finished(core);
  h264_fs_release(core->openStore);
  core->openStore = nullptr;
  if (core->dpb) h264_dpb_flush_decoder(core->dpb, reset);
  core->sliceHeader.pic_parameter_set_id = -1;
  if (core->parseBuffer) h264_bitbuf_unregister(core->parseBuffer, &core->reader);
  core->parseBuffer = nullptr;
  for (BitstreamBuffer& buffer : core->buffers) {
    buffer.start = buffer.end = buffer.data;
    buffer.readerCount = 0;
    buffer.slicePrefix = buffer.nonVclStart = buffer.discarding = 0;
    buffer.startCodeState = kH264StartCodeStateInitial;
  }
  core->pendingBegin = 0;
  core->sliceResume = 0;
}
