// Segment bytes of any kind through the sample planner's transport-stream path (the packets
// routed by two PIDs the input chooses, a packet cut by the border of the two spans) and, when
// they parse as a fragmented-MP4 fragment, its track-run path; then the codec configuration
// and the hand-over of every planned op to a decoder side that reads every byte it is given.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "delivery/SamplePlanner.h"
#include "parsers/isobmff/IsoBmffDocument.h"
#include "pipeline/DownloadedFragment.h"
#include "pipeline/SegmentMediaOperation.h"

namespace {

using namespace orbel::abr;

// Touches every byte it is handed, so that a span outside the input is seen.
class ReadingDecoder : public SessionCallbacks {
 public:
  void codecConfiguration(const NalRef* nals, uint32_t count, const uint8_t (&aac)[2]) override {
    for (uint32_t i = 0; i < count; ++i) read(nals[i].spans, nals[i].count);
    sum += aac[0] + aac[1];
  }
  void accessUnit(const HostAccessUnit& unit, uint32_t) override {
    for (uint32_t i = 0; i < unit.nalCount; ++i) read(unit.nals[i].spans, unit.nals[i].count);
  }
  void elementarySample(uint64_t, const ByteSpan* spans, uint32_t count, uint16_t, uint32_t) override {
    read(spans, count);
  }
  void read(const ByteSpan* spans, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t k = 0; k < spans[i].length; ++k) sum += spans[i].data[k];
  }
  uint64_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint16_t audio = uint16_t((data[0] << 8 | data[1]) & 0x1FFF);
  const uint16_t video = uint16_t((data[2] << 8 | data[3]) & 0x1FFF);
  const uint8_t control = data[4];
  const std::vector<uint8_t> body(data + 5, data + size);
  const size_t cut = body.size() * (control & 7) / 8;
  const std::vector<uint8_t> first(body.begin(), body.begin() + long(cut));
  const std::vector<uint8_t> second(body.begin() + long(cut), body.end());

  SamplePlanner planner(ClockTime::invalid());
  planner.setQueueMode((control & 8) != 0 ? 1 : 0);
  planner.setStreamPids(audio, video);
  ReadingDecoder decoder;
  SampleSink sink{&decoder, 0};
  // Twice: the second fragment takes what the first left queued.
  for (int round = 0; round < 2; ++round) {
    FragmentRequest request;
    request.iframe = (control & 16) != 0 && round == 1;
    auto fragment = std::make_shared<DownloadedFragment>(request);
    ByteWindow window;
    window.first = {first.data(), uint32_t(first.size())};
    window.second = {second.data(), uint32_t(second.size())};
    fragment->updateProgress(2, window, nullptr);
    fragment->setDuration(2000, 2);
    auto op = std::make_shared<SegmentMediaOperation>(StreamOperationKind::kMedia, fragment);
    op->setStartsSequence(round == 0 && (control & 32) != 0);
    op->setEndIsCounted((control & 64) != 0);
    planner.plan(*op);
    if (!op->plan()) continue;
    std::vector<const DeliveryOp*> ops;
    for (const DeliveryOp* d : op->plan()->ops()) ops.push_back(d);
    announceCodecConfig(sink, ops);
    for (const DeliveryOp* d : ops)
      if (const auto* s = dynamic_cast<const SampleOp*>(d))
        deliverSamples(sink, *s, audio, video, control >> 7 ? 2 : 0);
  }
  // The same bytes as a fragmented-MP4 fragment, when they parse as one.
  auto document = std::make_shared<IsoBmffDocument>(1);
  document->append(body.data(), body.size());
  if (document->parse() && document->buildFragmentModel()) {
    auto fragment = std::make_shared<DownloadedFragment>(FragmentRequest{});
    fragment->setIsoDocument(document);
    auto op = std::make_shared<SegmentMediaOperation>(
        (control & 16) != 0 ? StreamOperationKind::kReturnedData : StreamOperationKind::kMedia,
        fragment);
    op->setStartsSequence(true);
    planner.plan(*op);
    if (op->plan()) {
      std::vector<const DeliveryOp*> ops;
      for (const DeliveryOp* d : op->plan()->ops()) ops.push_back(d);
      announceCodecConfig(sink, ops);
      for (const DeliveryOp* d : ops)
        if (const auto* s = dynamic_cast<const SampleOp*>(d)) deliverSamples(sink, *s, 1, 2, 2);
    }
  }
  return decoder.sum == 0xFFFFFFFFFFFFFFFFull ? 1 : 0;
}
