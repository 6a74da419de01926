#include "parsers/samples/FrameAssembler.h"

#include <utility>

#include "base/Payload.h"
#include "parsers/isobmff/SampleRecord.h"
#include "parsers/samples/AdtsFrameHeader.h"
#include "parsers/samples/SubsampleMap.h"

namespace orbel::abr {

namespace {

// The bytes [start, start + length) of a span list.
std::vector<Span> cut(const std::vector<Span>& spans, uint64_t start, uint64_t length) {
  std::vector<Span> out;
  uint64_t position = 0;
  for (const Span& s : spans) {
    const uint64_t begin = std::max(start, position);
    const uint64_t end = std::min(start + length, position + s.length);
    if (begin < end) out.push_back(Span{s.data + (begin - position), uint32_t(end - begin)});
    position += s.length;
  }
  return out;
}

}  // namespace

void FrameAssembler::finishCurrent() {
  if (current_) finished_.push_back(std::move(current_));
}

void FrameAssembler::addSample(SampleRecord& sample, const Payload* returned,
                               ClockTime decodeTime, ClockTime pts,
                               const std::shared_ptr<SubsampleMap>& map) {
  finishCurrent();
  current_ = std::make_unique<FrameRecord>();
  current_->pts = pts;
  current_->clock = decodeTime;
  current_->isKey = (sample.conversion & kRequestParameterSets) != 0 || sample.isSync();
  sample.encryptionInfo = map.get();
  BufferCursor bytes;
  if (returned != nullptr) {
    SampleRecord record(sample.formatDescription,
                        BufferCursor::fromSpans(returned->first, returned->second));
    record.encryptionInfo = map.get();
    bytes = record.getBytes(kRequestParameterSets | kRequestStartCodes);
  } else {
    bytes = sample.getBytes();
  }
  appendCursorSpans(bytes, current_->spans);
  if (map) {
    map->finalize(bytes);
    current_->subsampleMap = map->copy();
  }
}

void FrameAssembler::addPacket(const TsPacketInfo& packet, ClockTime lastPcr, ClockTime pts) {
  if (pts.isValid()) {
    splitFrames(pts);
    finishCurrent();
    current_ = std::make_unique<FrameRecord>();
    current_->pts = pts;
    current_->pesLength = packet.pesPacketLength;
  }
  if (!current_) return;
  if (!current_->clock.isValid()) current_->clock = lastPcr;
  Span bytes = packet.payload;
  if (packet.pesStart) {
    // After the fixed PES header and its optional fields; a header longer than the payload
    // adds nothing.
    const uint32_t header = 9u + packet.pesHeaderDataLength;
    if (bytes.length <= header) return;
    bytes.data += header;
    bytes.length -= header;
  }
  if (bytes.data != nullptr && bytes.length != 0) current_->spans.push_back(bytes);
}

void FrameAssembler::flush() {
  splitFrames(ClockTime::invalid());
  finishCurrent();
}

void AudioFrameAssembler::splitFrames(ClockTime nextPts) {
  if (!current_) return;
  const std::vector<Span> spans = std::move(current_->spans);
  current_->spans = spans;
  AdtsFrameHeader h;
  if (!findAdtsFrameHeader(spans, 0, h) || current_->pesLength <= h.frameLength) return;
  // A frame shorter than its own header is corrupt: nothing to cut by.
  if (h.frameLength < h.headerLength) return;
  const uint64_t total = spanBytes(spans);
  std::vector<std::pair<uint64_t, uint64_t>> frames;  // start, length
  uint64_t end = std::min<uint64_t>(h.offset + h.frameLength, total);
  frames.emplace_back(0, end);
  while (end < total) {
    AdtsFrameHeader next;
    if (!findAdtsFrameHeader(spans, end, next) || next.frameLength < next.headerLength) break;
    frames.back().second += next.offset - end;  // bytes between frames stay with the earlier
    const uint64_t frameEnd = std::min<uint64_t>(next.offset + next.frameLength, total);
    frames.emplace_back(next.offset, frameEnd - next.offset);
    end = frameEnd;
  }
  if (end < total) frames.back().second += total - end;

  const int n = static_cast<int>(frames.size());
  const ClockTime pts = current_->pts;
  if (nextPts.isValid()) {
    frameDuration_ = ClockTime::difference(nextPts, pts);
    frameCount_ = n;
  } else if (n != frameCount_) {
    if (frameCount_ == 0) {
      // No earlier split: 1024 samples a frame at the header's rate.
      const uint64_t perFrame =
          h.sampleRate == 0 ? 0 : 1024ull * ClockTime::kTicksPerSecond / h.sampleRate;
      frameDuration_ = ClockTime::fromTicks(perFrame * uint64_t(n));
    } else {
      frameDuration_ =
          ClockTime::fromTicks(uint64_t(n) * frameDuration_.ticks() / uint64_t(frameCount_));
    }
    frameCount_ = n;
  }
  const ClockTime clock = current_->clock;
  for (int i = 0; i < n; ++i) {
    if (i > 0) {
      finishCurrent();
      current_ = std::make_unique<FrameRecord>();
      current_->clock = clock;
      current_->pts =
          frameCount_ == 0
              ? pts
              : ClockTime::sum(pts, ClockTime::fromTicks(uint64_t(i) * frameDuration_.ticks() /
                                                         uint64_t(frameCount_)));
    }
    current_->spans = cut(spans, frames[size_t(i)].first, frames[size_t(i)].second);
    current_->pesLength = uint32_t(frames[size_t(i)].second);
  }
}

}  // namespace orbel::abr
