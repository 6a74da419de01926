// Runs every elementary-stream header reader over arbitrary bytes, bounded by their length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tsp/EsHeaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbel::tsp;
  // An exact-size copy, so that any read past the end is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  const uint8_t* p = bytes.data();
  AudioHeaderInfo audio;
  (void)readAdtsHeader(p, size, &audio);
  (void)readAc3Header(p, size, &audio);
  (void)readMpegAudioHeader(p, size, &audio);
  PesHeaderInfo pes;
  (void)readPesHeader(p, size, &pes);
  MpegPictureInfo picture;
  (void)readMpegPictureHeader(p, size, &picture);
  MpegSequenceExtension extension;
  (void)readMpegSequenceExtension(p, size, &extension);
  MpegSequenceHeader sequence;
  (void)readMpegSequenceHeader(p, size, &sequence);
  H264SequenceInfo sps;
  (void)readH264Sps(p, size, &sps);
  return 0;
}
