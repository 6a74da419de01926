// Feeds arbitrary bytes through the packet loop into a PSI parser, as the program handler
// does, and straight into a second parser cut at a place the input chooses.
#include <cstddef>
#include <cstdint>

#include "tsp/PsiParser.h"
#include "tsp/TsPacket.h"

namespace {

class Handler : public orbel::tsp::TsPacketHandler {
 public:
  void psiPacket(const uint8_t* packet) override {
    parser.feed(packet, 188);
    if (const auto pmt = parser.firstProgramPmt()) {
      for (const auto& s : pmt.streams()) (void)s.language();
      (void)pmt.metadataPid();
      if (auto d = pmt.captionServiceDescriptor()) {
        uint8_t b;
        (void)d->byteAt(0, &b);
      }
    }
  }
  int32_t demuxPacket(const uint8_t*, const orbel::tsp::TsPacketHeader& h) override {
    return h.pid == 0x1FFF ? 1 : 0;
  }
  orbel::psiParser::PsiParser parser{[](const orbel::psiParser::DescriptorRef&) {}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Handler handler;
  for (size_t at = 0; at + 188 <= size; at += 188)
    (void)orbel::tsp::processTsPackets(handler, true, data + at, 1);
  (void)orbel::tsp::processTsPackets(handler, true, data, size / 188);

  orbel::psiParser::PsiParser direct;
  const size_t cut = size ? data[0] % (size + 1) : 0;
  try {
    direct.feed(data, cut);
  } catch (const orbel::psiParser::PsiParserException&) {}
  try {
    direct.feed(data + cut, size - cut);
  } catch (const orbel::psiParser::PsiParserException&) {}
  (void)direct.firstProgramPmt().streams();
  return 0;
}
