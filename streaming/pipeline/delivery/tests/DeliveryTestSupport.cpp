#include "DeliveryTestSupport.h"

#include <deque>

namespace deliverytest {

using namespace orbel::abr;

void RecordingHost::note(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

void RecordingHost::rawData(const uint8_t* data, uint32_t length, uint32_t flags) {
  std::lock_guard lock(mutex_);
  RawChunk c;
  c.bytes.assign(data, data + length);
  c.flags = flags;
  c.streamTicks = clock_ != nullptr && clock_->reference().isValid() ? clock_->reference().ticks() : 0;
  chunks_.push_back(std::move(c));
  lines_.push_back("raw");
}

void RecordingHost::sampleDelivery(const HostSampleRecord& r, uint32_t) {
  std::lock_guard lock(mutex_);
  sampleTimes_.push_back(r.time);
  lines_.push_back("sample");
}

void RecordingHost::selectPids(const uint16_t* pids, uint32_t n) {
  std::lock_guard lock(mutex_);
  pids_.emplace_back(pids, pids + n);
}

void RecordingHost::accessUnit(const HostAccessUnit& u, uint32_t) {
  std::lock_guard lock(mutex_);
  sampleTimes_.push_back(u.pts);
  lines_.push_back("access unit");
}

void RecordingHost::elementarySample(uint64_t time, const ByteSpan*, uint32_t, uint16_t, uint32_t) {
  std::lock_guard lock(mutex_);
  sampleTimes_.push_back(time);
  lines_.push_back("elementary");
}

std::vector<std::string> RecordingHost::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

size_t RecordingHost::count(const std::string& line) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& l : lines_) n += l == line;
  return n;
}

std::vector<RawChunk> RecordingHost::chunks() const {
  std::lock_guard lock(mutex_);
  return chunks_;
}

std::vector<uint64_t> RecordingHost::sampleTimes() const {
  std::lock_guard lock(mutex_);
  return sampleTimes_;
}

std::vector<std::vector<uint16_t>> RecordingHost::pidSelections() const {
  std::lock_guard lock(mutex_);
  return pids_;
}

Bench::Bench() { notifier.setOffset(10000); }

DelivererContext Bench::context() { return delivererContext(clock, *this); }

std::shared_ptr<SegmentMediaOperation> tsOperation(const Bytes& source, int32_t durationMs,
                                                   int64_t firstPts, bool startsSequence,
                                                   bool endIsCounted) {
  // The bytes live as long as the test program, as download buffers outlive their ops.
  static std::mutex mutex;
  static std::deque<Bytes> kept;
  const Bytes* bytes;
  {
    std::lock_guard lock(mutex);
    kept.push_back(source);
    bytes = &kept.back();
  }
  auto op = pipelinetest::mediaOperation(
      pipelinetest::fragmentOver(*bytes, nullptr, durationMs, 2, firstPts));
  op->setStartsSequence(startsSequence);
  op->setEndIsCounted(endIsCounted);
  return op;
}

std::shared_ptr<SegmentMediaOperation> listOperation(
    StreamOperationKind kind, const std::vector<std::pair<int32_t, int32_t>>& ops, bool groupEach) {
  auto fragment = std::make_shared<DownloadedFragment>(FragmentRequest{});
  auto plan = std::make_shared<DeliveryPlan>();
  bool first = true;
  for (const auto& [ms, weight] : ops) {
    auto op = std::make_shared<DeliveryOp>(
        kind == StreamOperationKind::kSubtitles ? DeliveryOpKind::kDocument : DeliveryOpKind::kData,
        ClockTime::fromMilliseconds(uint32_t(ms)), groupEach || first);
    op->weight = weight;
    op->addFragment(fragment);
    plan->append(std::move(op));
    first = false;
  }
  fragment->setOperations(plan);
  return std::make_shared<SegmentMediaOperation>(kind, fragment);
}

}  // namespace deliverytest
