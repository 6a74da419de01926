// The compact path of the second sub-decoder: arbitrary input cut into units (the sizes the
// input chooses), each fed through decode_second with its side value and its events, the
// picture taken in place, then the drain.
#include <cstddef>
#include <cstdint>

#include "convert/VideoPictureDesc.h"
#include "h264/H264Decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const H264EntryPointSet& set = kH264EntryPointSets[data[0] % 6];
  std::size_t unit = 1 + std::size_t(data[1]) * 31;
  data += 2;
  size -= 2;
  H264Decoder* decoder = h264dec_create();
  if (!decoder) return 0;
  set.controlSecond(decoder, 0, kH264CtlReset, nullptr, 0);
  set.controlSecond(decoder, 0x10, kH264CtlOptions, nullptr, 0);
  set.controlSecond(decoder, 0, kH264CtlStart, nullptr, 0);
  uint64_t side = 0;
  auto take = [&] {
    uint32_t events = uint32_t(set.controlSecond(decoder, 0, kH264CtlTakeEvents, nullptr, 0));
    if (!(events & kH264EvDecoded)) return;
    const int32_t* words = nullptr;
    set.controlSecond(decoder, 0, kH264CtlSequenceInfo, &words, 44);
    VideoPictureDesc in;
    set.controlSecond(decoder, 0, kH264CtlPictureOutput, &in, 0);
    const uint8_t* data = nullptr;
    set.controlSecond(decoder, 0, kH264CtlUserData, &data, 0);
  };
  for (std::size_t at = 0; at < size; at += unit) {
    std::size_t n = size - at < unit ? size - at : unit;
    std::size_t done = 0;
    for (int guard = 0; done < n && guard < 64; ++guard) {
      ++side;
      set.controlSecond(decoder, 0, kH264CtlAttachUserData, &side, sizeof side);
      done += std::size_t(set.decodeSecond(decoder, data + at + done, uint32_t(n - done)));
      take();
    }
  }
  for (int guard = 0; guard < 256 && set.decodeSecond(decoder, nullptr, 0) != 0; ++guard) take();
  h264dec_destroy(decoder);
  return 0;
}
