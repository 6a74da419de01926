#include "delivery/TsDeliverer.h"

#include "delivery/DelivererCore.ipp"

namespace orbel::abr {

template class DelivererCore<TsDeliverer, TsFragmentPlanner>;

namespace {

ClockTime offsetTime(int32_t ms) {
  return ms < 0 ? ClockTime::invalid() : ClockTime::fromMilliseconds(uint32_t(ms));
}

}  // namespace

TsDeliverer::TsDeliverer(const DelivererContext& context, uint16_t startDelayMs,
                         int32_t startOffsetMs, uint32_t rawChunkParameter)
    : DelivererCore(context, offsetTime(startOffsetMs),
                    startDelayMs == 0xFFFF ? -1 : int32_t(startDelayMs),
                    std::make_unique<TsFragmentPlanner>(offsetTime(startOffsetMs), false)),
      startDelayMs_(startDelayMs == 0xFFFF ? -1 : int32_t(startDelayMs)),
      chunkBytes_(rawChunkBytes(rawChunkParameter)),
      raw_(chunkBytes_) {}

TsDeliverer::~TsDeliverer() { stop(); }

void TsDeliverer::restartClock(const DeliveryOp& op, ClockTime startTime, ClockTime lead) {
  streamClock()->start(startDelayMs_ == -1 ? op.time : startTime, lead);
}

void TsDeliverer::deliverMedia(const OpQueue::OpRef& op) {
  raw_.append(op);
  receiver()->add(-static_cast<int32_t>(op->length));
}

void TsDeliverer::deliverDescriptionBytes(const OpQueue::OpRef& op) { raw_.append(op); }

void TsDeliverer::drainRaw() {
  RawAccumulator::Chunk chunk;
  while (mode() != 0 && raw_.take(chunk)) {
    if (chunk.data != nullptr && chunk.length != 0)
      callbacks_->rawData(chunk.data, chunk.length, chunk.flags);
  }
}

void TsDeliverer::drainRest() {
  drainRaw();
  RawAccumulator::Chunk chunk;
  if (mode() != 0 && raw_.takeRest(chunk)) callbacks_->rawData(chunk.data, chunk.length, chunk.flags);
}

void TsDeliverer::sendDescriptions(const OpQueue::OpRef& from, bool flag) {
  // The first complete fragment from `from` on gets its description sent, once.
  bool reached = false;
  const DownloadedFragment* found = nullptr;
  mediaQueue_.forEach([&](const OpQueue::OpRef& op) {
    if (op == from) reached = true;
    if (!reached) return true;
    const DownloadedFragment* f = op->firstFragment().get();
    if (f != nullptr && f->isComplete()) {
      found = f;
      return false;
    }
    return true;
  });
  if (found == nullptr) return;
  callbacks_->streamDescription(found, needsDescription_, flag);
  needsDescription_ = false;
  if (!found->savedTables().empty()) descriptionStamp_ = {clock_.now(false), found, true, true};
}

int TsDeliverer::locateVideo(const DeliveryOp& candidate, const DeliveryOp& last, bool endFollows,
                             bool& videoFound) {
  VideoStartGate& video = gate_.videoStart;
  if (!video.startTime().isValid() && video.locate(VideoStartGate::of(candidate)))
    gate_.videoLead = ClockTime::difference(video.startTime(), candidate.time);
  if (!video.startTime().isValid()) {
    videoFound = false;
    return 0;
  }
  const int answer = video.check(last.time, VideoStartGate::of(candidate));
  if (answer != 0 || endFollows) {
    gate_.state = 2;
    return 0;
  }
  return 1;
}

}  // namespace orbel::abr
