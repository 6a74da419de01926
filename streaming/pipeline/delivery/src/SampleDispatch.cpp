#include "delivery/SampleDispatch.h"

#include <vector>

#include "delivery/SamplePlanner.h"
#include "pipeline/DownloadedFragment.h"

namespace orbel::abr {

namespace {

uint64_t ptsOf(ClockTime t) { return t.isValid() ? t.toPts() : ~uint64_t{0}; }

uint16_t trackTagOf(const DeliveryOp& op) {
  const auto f = op.firstFragment();
  return f ? f->trackTag() : 0;
}

}  // namespace

void dispatchSampleOp(SessionCallbacks& callbacks, const DeliveryOp& op) {
  static const ByteSpan kEmpty{};
  std::vector<ByteSpan> pieces;
  std::vector<HostAccessUnit> units;
  std::vector<std::vector<NalRef>> nals;
  if (const auto* s = dynamic_cast<const SampleOp*>(&op); s != nullptr && s->batch) {
    for (const Sample& a : s->batch->audio) pieces.insert(pieces.end(), a.spans.begin(), a.spans.end());
    nals.resize(s->batch->video.size());
    for (size_t i = 0; i < s->batch->video.size(); ++i) {
      const Sample& v = s->batch->video[i];
      for (const NalEntry& n : v.nalUnits)
        nals[i].push_back(NalRef{n.headerByte, n.spans.data(), uint32_t(n.spans.size())});
      units.push_back(HostAccessUnit{ptsOf(v.presentationTime), ptsOf(v.decodingTime),
                                     nals[i].data(), uint32_t(nals[i].size())});
    }
  } else if (const auto* m = dynamic_cast<const SampleSpanOp*>(&op); m != nullptr) {
    pieces = m->spans;
  } else if (op.data != nullptr && op.length != 0) {
    pieces.push_back(ByteSpan{op.data, op.length});
  }
  HostSampleRecord record;
  record.time = ptsOf(op.baseTime);
  record.pieces = pieces.empty() ? &kEmpty : pieces.data();
  record.pieceCount = uint32_t(pieces.size());
  record.trackTag = trackTagOf(op);
  record.unitCount = uint32_t(units.size());
  record.units = units.empty() ? nullptr : units.data();
  callbacks.sampleDelivery(record, op.flags);
}

void deliverDocument(SessionCallbacks& callbacks, const DeliveryOp& op) {
  std::vector<ByteSpan> pieces;
  if (op.data != nullptr && op.length != 0) {
    pieces.push_back(ByteSpan{op.data, op.length});
  } else if (const auto f = op.firstFragment()) {
    const ByteWindow& w = f->byteWindow();
    if (w.first.data != nullptr && w.first.length != 0) pieces.push_back(w.first);
    if (w.second.data != nullptr && w.second.length != 0) pieces.push_back(w.second);
  }
  HostSampleRecord record;
  record.time = ptsOf(op.time);
  record.pieces = pieces.data();
  record.pieceCount = uint32_t(pieces.size());
  record.trackTag = trackTagOf(op);
  callbacks.sampleDelivery(record, op.flags);
}

}  // namespace orbel::abr
