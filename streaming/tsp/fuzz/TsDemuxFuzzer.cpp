// The demux over arbitrary bytes: the first byte picks the road. Transport stream: a PAT and
// a PMT naming H.264, AAC and metadata PIDs (or MPEG-2 video and MPEG audio, or AC-3) go in
// front of the input, which then runs through the packet-loop driver, so the per-packet step,
// the scanners and the timed-metadata collection all see it. Packed audio: the input goes to
// the packed-audio reader in chunks, with the end of input at the end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "TsBuilder.h"
#include "tsp/EsDemux.h"
#include "tsp/PsiParser.h"
#include "tsp/TspScatterArena.h"
#include "tsptest/DeliveryRecorder.h"
#include "tsptest/TsDemuxDriver.h"

namespace {

using tsp_test::Bytes;
using tsp_test::section;

// A PSI section in one packet that starts the unit (pointer field 0).
Bytes packet(uint16_t pid, const Bytes& s) { return tsp_test::packet(pid, true, s, 0); }

Bytes program(uint8_t choice) {
  static const uint8_t kSets[3][3] = {{0x1B, 0x0F, 0x15}, {0x02, 0x03, 0x15}, {0x1B, 0x81, 0x15}};
  const uint8_t* types = kSets[choice % 3];
  Bytes body = {0xE1, 0x00, 0xF0, 0x00};
  const uint8_t id3[] = {0x26, 0x0D, 0xFF, 0xFF, 'I', 'D',  '3', ' ',
                         0xFF, 'I',  'D',  '3',  ' ', 0x00, 0x0F};
  for (int i = 0; i < 3; ++i) {
    body.insert(body.end(), {types[i], 0xE1, uint8_t(i), 0xF0, uint8_t(i == 2 ? sizeof id3 : 0)});
    if (i == 2) body.insert(body.end(), id3, id3 + sizeof id3);
  }
  Bytes all = packet(0, section(0x00, 1, {0x00, 0x01, 0xF0, 0x00}));
  const Bytes pmt = packet(0x1000, section(0x02, 1, body));
  all.insert(all.end(), pmt.begin(), pmt.end());
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbel::tsp;
  if (size < 2) return 0;
  static TspScatterArena arena(TspScatterArena::Limits{});
  tsptest::DeliveryRecorder::shared().clear();
  EsDemux demux(arena);
  demux.start(false);
  const uint8_t mode = data[0];
  if (mode & 0x80) {
    PackedAudioReader& reader = demux.packedAudio();
    reader.context().audioPid = kPackedAudioPid;
    const size_t chunk = 1 + data[1] * 37u;
    for (size_t at = 2; at < size;) {
      const uint8_t* p = data + at;
      uint32_t remaining = uint32_t(std::min(chunk, size - at));
      const uint32_t offered = remaining;
      reader.take(p, remaining);
      at += offered - remaining;
      for (int i = 0; i < 64 && reader.parse(reader.context()) == 0; ++i) {}
      if (offered == remaining) reader.parse(reader.context());
      if (offered == remaining && remaining > 0 && reader.fill() >= PackedAudioReader::kBufferBytes)
        reader.reset();
    }
    reader.finishInput(reader.context());
    return 0;
  }
  Bytes stream = program(mode);
  stream.insert(stream.end(), data + 2, data + size);
  tsptest::TsDemuxDriver driver(demux, (mode & 0x40) != 0);
  driver.play(stream);
  return 0;
}
