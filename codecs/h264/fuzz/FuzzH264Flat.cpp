// The decoder's flat interface as the transport-stream processor drives it: the DecoderOps
// sequences (side records, decode calls in chunks, events, the picture in place and converted,
// the records of the control codes, drains and restarts) over arbitrary Annex B input, with the
// entry-point set, chunk size, skip mode and output mode the input chooses.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/VideoPictureDesc.h"
#include "h264/H264Decoder.h"

namespace {

void takePicture(const H264EntryPointSet& set, H264Decoder* decoder, uint8_t mode) {
  const uint8_t* side = nullptr;
  set.control(decoder, 0, kH264CtlUserData, &side, 0);
  const int32_t* words = nullptr;
  set.control(decoder, 0, kH264CtlSequenceInfoFull, &words, 44);
  set.control(decoder, 0, kH264CtlPictureInfoFull, &words, 0);
  set.control(decoder, 0, kH264CtlGroupInfo, &words, 0);
  const void* list = nullptr;
  set.control(decoder, 0, kH264CtlSeiPayloads, &list, 0);
  set.control(decoder, 0, kH264CtlUnregisteredUserData, &list, 0);
  set.control(decoder, 0, kH264CtlTimingRecords, &list, 0);
  VideoPictureDesc in;
  set.control(decoder, 0, kH264CtlPictureOutput, &in, 0);
  if (!(mode & 1) || !in.plane[0]) return;
  // A converted copy into a buffer of the picture's size (or a smaller one).
  uint32_t width = in.width >> ((mode >> 1) & 1);
  int32_t height = in.height >> ((mode >> 1) & 1);
  if (width == 0 || height <= 0) return;
  std::vector<uint8_t> out(std::size_t(width) * std::size_t(height) * 4);
  VideoPictureDesc to;
  to.width = width;
  to.height = height;
  to.fourcc = (mode & 4) ? colconv_fourcc('B', 'G', 'R', '4') : colconv_fourcc('Y', 'U', 'Y', '2');
  to.plane[0] = out.data();
  to.stride[0] = int32_t(width) * ((mode & 4) ? 4 : 2);
  set.control(decoder, int32_t(mode & 0xC0) << 4, kH264CtlPictureOutput, &to, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const H264EntryPointSet& set = kH264EntryPointSets[data[0] % 6];
  uint8_t mode = data[1];
  std::size_t chunk = 1 + std::size_t(data[2]) * 29;
  data += 3;
  size -= 3;
  H264Decoder* decoder = h264dec_create();
  if (!decoder) return 0;
  set.control(decoder, 0, kH264CtlReset, nullptr, 0);
  set.control(decoder, 0xF10, kH264CtlOptions, nullptr, 0);
  set.control(decoder, (mode >> 3) & 1, kH264CtlThreadingOnOff, nullptr, 0);
  set.control(decoder, 1, kH264CtlDeblocking, nullptr, 0);
  set.control(decoder, (mode >> 4) & 3, kH264CtlStart, nullptr, 0);
  uint8_t record[48] = {};
  for (std::size_t at = 0; at < size; at += chunk) {
    std::size_t n = size - at < chunk ? size - at : chunk;
    std::size_t done = 0;
    for (int guard = 0; done < n && guard < 4096; ++guard) {
      record[0] = uint8_t(at);
      set.control(decoder, 0, kH264CtlAttachUserData, record, sizeof record);
      done += std::size_t(set.decode(decoder, data + at + done, uint32_t(n - done)));
      uint32_t events = uint32_t(set.control(decoder, 0, kH264CtlTakeEvents, nullptr, 0));
      if (events & kH264EvPicture) takePicture(set, decoder, mode);
    }
    // Now and then the stream restarts, as a seek does.
    if (at > 0 && (data[at] & 0x7F) == 0x11) set.control(decoder, 0, kH264CtlFlush, nullptr, 0);
  }
  for (int guard = 0; guard < 4096 && set.decode(decoder, nullptr, 0) != 0; ++guard)
    if (uint32_t(set.control(decoder, 0, kH264CtlTakeEvents, nullptr, 0)) & kH264EvPicture)
      takePicture(set, decoder, mode);
  h264dec_destroy(decoder);
  return 0;
}
