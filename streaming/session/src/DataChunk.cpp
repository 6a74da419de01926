#include "session/DataChunk.h"

#include <cstring>

#include "session/DataChunkList.h"
#include "session/SegmentStream.h"

namespace orbel::abr {

DataChunk::DataChunk(std::shared_ptr<SegmentStream> stream, std::vector<ByteSpan> spans,
                     std::shared_ptr<SpanSource> source)
    : spans_(std::move(spans)), stream_(stream), source_(std::move(source)) {
  const bool keep =
      spans_.size() <= 1 || (spans_.size() == 2 && stream != nullptr && stream->keepSpans());
  if (keep) {
    if (!spans_.empty()) payload_.first = spans_[0];
    if (spans_.size() == 2) payload_.second = spans_[1];
    return;
  }
  size_t total = 0;
  for (const ByteSpan& s : spans_) total += s.length;
  buffer_.resize(total);
  size_t at = 0;
  for (const ByteSpan& s : spans_) {
    if (s.length != 0) std::memcpy(buffer_.data() + at, s.data, s.length);
    at += s.length;
  }
  payload_.first = {buffer_.data(), static_cast<uint32_t>(total)};
}

DataChunk::~DataChunk() { release(); }

void DataChunk::release() {
  if (!buffer_.empty()) {
    std::memset(buffer_.data(), 0xCA, buffer_.size());
    std::vector<uint8_t>().swap(buffer_);
  }
  if (!spans_.empty() && !noReturn_ && source_) source_->returnSpans(spans_.data(), spans_.size());
  spans_.clear();
  stream_.reset();
}

DataChunkList::~DataChunkList() {
  std::lock_guard lock(mutex_);
  for (auto& chunk : chunks_) chunk->release();
}

void DataChunkList::add(std::unique_ptr<DataChunk> chunk) {
  std::lock_guard lock(mutex_);
  chunks_.push_back(std::move(chunk));
}

bool DataChunkList::release(const uint8_t* data) {
  std::unique_ptr<DataChunk> found;
  {
    std::lock_guard lock(mutex_);
    for (auto it = chunks_.begin(); it != chunks_.end(); ++it) {
      if ((*it)->data() == data) {
        found = std::move(*it);
        chunks_.erase(it);
        break;
      }
    }
    if (found) found->release();
  }
  return found != nullptr;
}

size_t DataChunkList::size() {
  std::lock_guard lock(mutex_);
  return chunks_.size();
}

}  // namespace orbel::abr
