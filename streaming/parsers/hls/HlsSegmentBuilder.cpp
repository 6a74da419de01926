#include "parsers/hls/HlsSegmentBuilder.h"

namespace orbel::abr {

void HlsSegmentBuilder::setByteRange(uint64_t length, uint64_t offset) {
  hasRange_ = true;
  rangeLength_ = length;
  rangeOffset_ = offset;
}

void HlsSegmentBuilder::continueByteRange(uint64_t length) {
  if (previousUri_ == nullptr) {
    report_.reportError("EXT-X-BYTERANGE with no offset can not be first BYTERANGE tag.");
  } else if (previousUri_->rangeLength == 0) {
    report_.reportError("EXT-X-BYTERANGE with no offset but previous uri didn't have a BYTERANGE.");
  } else if (previousUri_->uri.resolved.empty()) {
    report_.reportError("EXT-X-BYTERANGE with no offset but previous uri is unknown.");
  } else {
    hasRange_ = true;
    pendingNoOffsetCheck_ = true;
    rangeLength_ = length;
    rangeOffset_ = previousUri_->rangeStart + previousUri_->rangeLength;
  }
}

void HlsSegmentBuilder::addSegment(const std::shared_ptr<UriEntry>& uri,
                                   const std::shared_ptr<UriEntry>& initSection,
                                   int32_t& mediaSequence, std::shared_ptr<const HlsKey> key,
                                   int32_t targetDurationMs, int32_t version, bool iFramesOnly,
                                   bool discontinuity, int32_t discontinuitySequence) {
  if (pendingNoOffsetCheck_) {
    pendingNoOffsetCheck_ = false;
    if (previousUri_ != nullptr && uri->uri.resolved != previousUri_->uri.resolved) {
      report_.reportError("EXT-X-BYTERANGE with no offset must use same URI as previous segment.");
    }
  }
  if (!report_.errorSeen) {
    if (list_ == nullptr) {
      list_ = std::make_shared<SegmentList>(targetDurationMs, version, iFramesOnly);
    }
    if (hasRange_) {
      uri->flags = rangeLength_ != 0 ? (uri->flags | kUriByteRange) : (uri->flags & ~kUriByteRange);
      uri->rangeLength = rangeLength_;
      uri->rangeStart = rangeOffset_;
    }
    std::vector<HlsSegment>& segments = list_->segments;
    if (discontinuity) {
      runPosition_ = 1;
      int32_t reverse = -1;
      for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        it->reverseRunPosition = reverse--;
        if (it->discontinuity) break;
      }
    }
    HlsSegment segment;
    segment.uri = uri;
    segment.initSection = initSection;
    segment.sequence = mediaSequence;
    mediaSequence = static_cast<int32_t>(static_cast<uint32_t>(mediaSequence) + 1);
    segment.durationMs = durationMs_;
    segment.startTime = startTime_;
    segment.key = std::move(key);
    segment.discontinuity = discontinuity;
    segment.discontinuitySequence = discontinuitySequence;
    segment.runPosition = runPosition_;
    segments.push_back(std::move(segment));
    if (runPosition_ != 0) ++runPosition_;
  }
  reset();
  previousUri_ = uri;
}

void HlsSegmentBuilder::reset() {
  durationMs_ = 0;
  startTime_ = EpochTime();
  hasRange_ = false;
  rangeLength_ = 0;
  rangeOffset_ = 0;
}

}  // namespace orbel::abr
