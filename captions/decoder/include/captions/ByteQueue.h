// The byte queue between the caption decoder's stages: a ring over an array of `size` bytes,
// of which the first size - slack form the ring and the last `slack` bytes let a reader take
// up to slack - 1 bytes as one contiguous run across the wrap (the bytes at the start of the
// ring are mirrored behind its end before such a read).
//
// Reading and writing are two-phase. A reader reads bytes (one at a time or a run), then
// commits (the bytes leave the queue) or rewinds (its cursor returns to the committed
// position); a writer writes bytes, then commits (they become available) or rewinds (they
// are discarded). A write of n bytes fails unless n plus the uncommitted written bytes is
// less than the free count, so the ring never fills completely; a read fails when it would
// pass the available bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace captions {

class ByteQueue {
 public:
  ByteQueue(std::size_t size, std::size_t slack);

  std::size_t capacity() const { return capacity_; }
  // Committed bytes in the queue.
  std::size_t available() const { return available_; }
  // Committed bytes the reader has not read since its last commit.
  std::size_t unread() const { return available_ - readSinceCommit_; }
  std::size_t freeCount() const { return capacity_ - available_; }
  // Written bytes not yet committed.
  std::size_t uncommittedWritten() const { return writtenSinceCommit_; }
  // The most a write may add now (0 when the ring is full).
  std::size_t writable() const {
    std::size_t room = freeCount() - writtenSinceCommit_;
    return room > 0 ? room - 1 : 0;
  }

  bool write(const uint8_t* data, std::size_t count);
  bool writeByte(uint8_t value) { return write(&value, 1); }
  void commitWrite();
  void rewindWrite();

  bool readByte(uint8_t* value);
  // The next `count` bytes as one run (count at most slack - 1), moving the cursor past
  // them; null when they are not all there or the run is longer than the slack allows.
  const uint8_t* readRun(std::size_t count);
  // The byte `offset` places after the read cursor, without moving; false past the end.
  bool peek(std::size_t offset, uint8_t* value) const;
  void commitRead();
  void rewindRead();

  // Empties the queue (both cursors and their commits).
  void clear();

  uint64_t totalRead() const { return totalRead_; }
  uint64_t totalWritten() const { return totalWritten_; }

 private:
  std::vector<uint8_t> array_;
  std::size_t capacity_;
  std::size_t slack_;
  std::size_t available_ = 0;
  std::size_t readPosition_ = 0;
  std::size_t readCursor_ = 0;
  std::size_t writePosition_ = 0;
  std::size_t writeCursor_ = 0;
  std::size_t readSinceCommit_ = 0;
  std::size_t writtenSinceCommit_ = 0;
  uint64_t totalRead_ = 0;
  uint64_t totalWritten_ = 0;
};

}  // namespace captions
