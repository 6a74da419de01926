// The byte-stream splitter and every parser behind the NAL dispatch, fed arbitrary bytes in
// chunks whose sizes the input chooses, with a picture open or not.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "H264CoreContext.h"
#include "H264CoreSettings.h"
#include "H264NalDispatch.h"
#include "H264SliceSetup.h"
#include "H264PictureStore.h"
#include "H264Splitter.h"

namespace {

// One core for the whole run, returned to its created state before every input (creating a
// core allocates and clears about a megabyte; the blocks it owns are kept for reuse).
H264CoreContext* freshCore() {
  static H264CoreContext* core = h264_core_create();
  if (!core) return nullptr;
  // The picture layer that activation made for the last input goes.
  if (DecodedPictureStore* store = core->dpb) {
    h264_dpb_drop_queues(store);
    h264_dpb_release_stored(store);
    h264_dpb_destroy(core, store);
  }
  h264_slice_context_destroy(core->sliceContext);
  BitstreamBuffer buffers[kH264BitstreamBufferCount];
  H264SeiPayloadList payloads = core->seiPayloads;
  uint8_t* maps[kH264PpsSlots];
  std::memcpy(buffers, core->buffers, sizeof buffers);
  for (int i = 0; i < kH264PpsSlots; ++i) maps[i] = core->pps[i].slice_group_id;
  std::memset(static_cast<void*>(core), 0, sizeof *core);
  for (int i = 0; i < kH264BitstreamBufferCount; ++i) {
    BitstreamBuffer& b = core->buffers[i];
    b.data = buffers[i].data;
    b.capacity = buffers[i].capacity;
    b.maxCapacity = buffers[i].maxCapacity;
    b.start = b.end = b.data;
    b.startCodeState = kH264StartCodeStateInitial;
  }
  for (int i = 0; i < kH264MaxSeiPayloads; ++i) {
    core->seiPayloads.entries[i].buffer = payloads.entries[i].buffer;
    core->seiPayloads.entries[i].capacity = payloads.entries[i].capacity;
  }
  for (int i = 0; i < kH264PpsSlots; ++i) {
    core->pps[i].slice_group_id = maps[i];
    core->pps[i].pic_parameter_set_id = -1;
  }
  for (H264Sps& sps : core->sps) sps.slot_index = -1;
  h264_core_init_settings(core, 0);
  return core;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  H264CoreContext* core = freshCore();
  if (!core) return 0;
  // The first byte: chunk size (1 to 128) and whether a picture is open.
  uint32_t chunk = (data[0] & 0x7F) + 1;
  static int pictureStandIn;
  if (data[0] & 0x80) core->openPicture = reinterpret_cast<H264PictureRecord*>(&pictureStandIn);
  static const uint8_t kEndOfStream[3] = {0, 0, 1};
  const uint8_t* p = data + 1;
  size_t left = size - 1;
  for (bool last = false; !last;) {
    if (left == 0) {
      p = kEndOfStream;
      left = sizeof kEndOfStream;
      last = true;
    }
    uint32_t piece = uint32_t(left < chunk ? left : chunk);
    const uint8_t* q = p;
    uint32_t remaining = piece;
    while (remaining > 0) {
      uint32_t consumed = 0;
      int32_t ready = h264_split_annexb(core, q, remaining, &consumed);
      q += consumed;
      remaining -= consumed;
      BitstreamBuffer* buffer = core->currentBuffer;
      if (ready) {
        if (!buffer->slicePrefix && !buffer->nonVclStart) {
          h264_dispatch_nal_unit(core);
          h264_bitbuf_release_unit(buffer);
        }
        core->seiPayloads.count = 0;  // as the driver moves them to each picture
      } else if (consumed == 0) {
        __builtin_trap();  // the splitter must always make progress
      }
    }
    p += piece;
    left -= piece;
  }
  return 0;
}
