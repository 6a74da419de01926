// The whole picture path behind the splitter: NAL dispatch, activation, the picture decoding
// driver, the macroblock layer (or, when the input says so, the stand-in slice decoding),
// reference marking and lists, the slice set-up and the fetch, fed arbitrary bytes in chunks
// and with settings that the input chooses.
#include <cstddef>
#include <cstdint>

#include "H264Driver.h"
#include "h264test/H264TestDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  uint8_t settings = data[0];
  std::size_t chunk = 1 + std::size_t(data[1]) * 37;
  H264TestDecoder::Options options;
  options.skipMode = settings & 3;
  options.outputImmediately = (settings >> 2) & 1;
  options.setting14 = (settings >> 3) & 1;
  options.multithreaded = (settings >> 4) & 1;
  options.jobSlots = 1 + ((settings >> 5) & 3);
  options.keepPlanes = (settings >> 7) & 1;
  options.decodeMacroblocks = (data[1] & 1) == 0;
  options.entrySet = 1 + (data[1] >> 1) % 6;
  H264TestDecoder decoder(options);
  if (!decoder.ok()) return 0;
  data += 2;
  size -= 2;
  for (std::size_t at = 0; at < size; at += chunk) {
    std::size_t n = size - at < chunk ? size - at : chunk;
    decoder.feed(data + at, n);
    // Now and then the stream restarts, as a seek does.
    if (at > 0 && (data[at] & 0x7F) == 0x11) h264_core_flush(decoder.core(), data[at] >> 7);
  }
  decoder.finish();
  return 0;
}
