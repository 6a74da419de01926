#include "enginetest/RateTraceSimulator.h"

#include <algorithm>

namespace enginetest {

using orbel::abr::DownloadPhase;
using orbel::abr::StreamDescription;

RateTraceSimulator::RateTraceSimulator(Options options)
    : options_(std::move(options)),
      stream_(clock_),
      controller_(clock_, &stream_, options_.settings),
      slots_(std::make_shared<orbel::abr::TransferSlots>(0, options_.slots, 0)) {
  std::vector<StreamDescription> descriptions;
  for (int64_t rate : options_.variants)
    descriptions.push_back({1, "Bitrate/" + std::to_string(rate)});
  controller_.setVariants(descriptions, options_.marker);
  controller_.setFragmentDuration(options_.fragmentMs);
}

void RateTraceSimulator::pass(uint32_t ms) {
  clock_.advance(ms);
  if (!playing_) return;
  const int32_t played = std::min<int32_t>(bufferMs_, static_cast<int32_t>(ms));
  bufferMs_ -= played;
  stallMs_ += static_cast<int32_t>(ms) - played;
}

void RateTraceSimulator::reportLevel() { controller_.setPipelineLevel(bufferMs_, 0); }

void RateTraceSimulator::idle(uint32_t ms) {
  pass(ms);
  reportLevel();
}

std::vector<FragmentRecord> RateTraceSimulator::run(const std::vector<TraceStep>& trace) {
  std::vector<FragmentRecord> records;
  records.reserve(trace.size());
  for (const TraceStep& s : trace) records.push_back(step(s));
  return records;
}

FragmentRecord RateTraceSimulator::step(const TraceStep& s) {
  FragmentRecord r;
  r.phaseBefore = controller_.phase();
  r.bufferBeforeMs = bufferMs_;
  const int32_t stallBefore = stallMs_;
  reportLevel();
  r.controllerLevelMs = controller_.bufferLevel();
  const uint32_t walksBefore = controller_.lastSelection().count;
  int32_t timing = 0;
  const orbel::abr::VariantEntry entry = controller_.nextVariant(s.channelChange, 0, &timing);
  r.phaseChosen = controller_.phase();
  r.reserve = controller_.reserve();
  r.selection = controller_.lastSelection();
  r.walked = r.selection.count != walksBefore;
  r.bitrate = entry.declaredBitrate();
  const auto variants = controller_.variants();
  for (size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].name() == entry.name()) r.variant = i;
  }
  r.firstHandOut = handedOut_.insert(entry.name()).second;

  const uint64_t total = static_cast<uint64_t>(std::max<int64_t>(entry.declaredBitrate(), 1)) *
                         static_cast<uint64_t>(options_.fragmentMs) / 8000;
  const int64_t throughput = std::max<int64_t>(s.throughputBps, 1);
  slots_->acquire(static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));

  // The latency first, then the body in sample intervals.
  pass(static_cast<uint32_t>(std::max(0, s.latencyMs)));
  int32_t elapsed = std::max(0, s.latencyMs);
  uint64_t received = 0;
  bool firstSample = true;
  bool done = false;
  while (!done) {
    const uint64_t left = total - received;
    const uint64_t leftMs =
        (left * 8000 + static_cast<uint64_t>(throughput) - 1) / static_cast<uint64_t>(throughput);
    const uint32_t chunk = static_cast<uint32_t>(
        std::min<uint64_t>(leftMs, static_cast<uint64_t>(options_.sampleIntervalMs)));
    const uint32_t step = std::max<uint32_t>(chunk, 1);
    received =
        std::min<uint64_t>(total, received + static_cast<uint64_t>(throughput) * step / 8000);
    if (step >= leftMs) received = total;
    pass(step);
    elapsed += static_cast<int32_t>(step);
    controller_.recordThroughput(throughput, static_cast<int32_t>(step), nullptr,
                                 firstSample ? s.latencyMs : -1);
    firstSample = false;
    reportLevel();
    if (received >= total) {
      done = true;
      break;
    }
    if (controller_.shouldAbandon(static_cast<uint32_t>(received), elapsed,
                                  static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)),
                                  options_.limitMs, *slots_)) {
      r.abandoned = true;
      break;
    }
    if (elapsed >= options_.timeoutMs) {
      r.timedOut = true;
      break;
    }
  }
  r.abortReason = controller_.abortReason();
  slots_->release(static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
  r.downloadMs = elapsed;
  if (done) {
    controller_.addVariantSample(entry.name(),
                                 static_cast<int64_t>(total * 8000 / std::max(1, elapsed)));
    controller_.addDurationSample(options_.fragmentMs);
    bufferMs_ += options_.fragmentMs;
    if (!playing_ && bufferMs_ >= options_.playAfterMs) {
      playing_ = true;
      stream_.start(orbel::abr::ClockTime::fromMilliseconds(0), orbel::abr::ClockTime::invalid());
    }
    reportLevel();
    controller_.onFragmentDone();
  }
  r.phaseAfter = controller_.phase();
  r.stallMs = stallMs_ - stallBefore;
  return r;
}

bool isAllowedPhaseMove(DownloadPhase from, DownloadPhase to) {
  if (from == to) return true;
  DownloadPhase p = from;
  if (orbel::abr::changeDownloadPhase(p, to)) return true;
  return from == DownloadPhase::CHANNEL_CHANGE_1ST_CHUNK &&
         to == DownloadPhase::INITIAL_TUNE_2ND_CHUNK;
}

}  // namespace enginetest
