// The byte-stream splitter and every parser behind the NAL dispatch, fed arbitrary bytes in
// chunks whose sizes the input chooses, with a picture open or not.
#include <cstddef>
#include <cstdint>

#include "h264/H264CoreContext.h"
#include "h264/H264CoreSettings.h"
#include "h264/H264NalDispatch.h"
#include "h264/H264Splitter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  H264CoreContext* core = h264_core_create();
  if (!core) return 0;
  h264_core_init_settings(core, 0);
  // The first byte: chunk size (1 to 128) and whether a picture is open.
  uint32_t chunk = (data[0] & 0x7F) + 1;
  int pictureOpen = 0;
  if (data[0] & 0x80) core->openPicture = reinterpret_cast<H264PictureRecord*>(&pictureOpen);
  static const uint8_t kEndOfStream[3] = {0, 0, 1};
  const uint8_t* p = data + 1;
  size_t left = size - 1;
  bool ended = false;
  while (!ended) {
    if (left == 0) {
      p = kEndOfStream;
      left = 3;
      ended = true;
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
        core->seiPayloads.count = 0;
      } else if (consumed == 0) {
        __builtin_trap();  // the splitter must always make progress
      }
    }
    p += piece;
    left -= piece;
  }
  h264_core_destroy(&core);
  return 0;
}
