#include "captions/ByteQueue.h"

#include <cstring>

namespace captions {

ByteQueue::ByteQueue(std::size_t size, std::size_t slack)
    : array_(size, 0), capacity_(size - slack), slack_(slack) {}

bool ByteQueue::write(const uint8_t* data, std::size_t count) {
  if (count + writtenSinceCommit_ >= freeCount()) return false;
  const std::size_t first = count < capacity_ - writeCursor_ ? count : capacity_ - writeCursor_;
  std::memcpy(array_.data() + writeCursor_, data, first);
  std::memcpy(array_.data(), data + first, count - first);
  writeCursor_ = (writeCursor_ + count) % capacity_;
  writtenSinceCommit_ += count;
  return true;
}

void ByteQueue::commitWrite() {
  available_ += writtenSinceCommit_;
  totalWritten_ += writtenSinceCommit_;
  writtenSinceCommit_ = 0;
  writePosition_ = writeCursor_;
}

void ByteQueue::rewindWrite() {
  writeCursor_ = writePosition_;
  writtenSinceCommit_ = 0;
}

bool ByteQueue::readByte(uint8_t* value) {
  if (unread() == 0) return false;
  *value = array_[readCursor_];
  readCursor_ = readCursor_ + 1 == capacity_ ? 0 : readCursor_ + 1;
  ++readSinceCommit_;
  return true;
}

const uint8_t* ByteQueue::readRun(std::size_t count) {
  if (count > unread() || count >= slack_) return nullptr;
  const uint8_t* run = array_.data() + readCursor_;
  if (readCursor_ + count > capacity_) {
    // Mirror the wrapped part behind the ring's end.
    std::memcpy(array_.data() + capacity_, array_.data(), readCursor_ + count - capacity_);
  }
  readCursor_ = (readCursor_ + count) % capacity_;
  readSinceCommit_ += count;
  return run;
}

bool ByteQueue::peek(std::size_t offset, uint8_t* value) const {
  if (offset >= unread()) return false;
  *value = array_[(readCursor_ + offset) % capacity_];
  return true;
}

void ByteQueue::commitRead() {
  available_ -= readSinceCommit_;
  totalRead_ += readSinceCommit_;
  readSinceCommit_ = 0;
  readPosition_ = readCursor_;
}

void ByteQueue::rewindRead() {
  readCursor_ = readPosition_;
  readSinceCommit_ = 0;
}

void ByteQueue::clear() {
  available_ = 0;
  readPosition_ = readCursor_ = writePosition_ = writeCursor_ = 0;
  readSinceCommit_ = writtenSinceCommit_ = 0;
}

}  // namespace captions
