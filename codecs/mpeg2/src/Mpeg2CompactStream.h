// The input buffer of the compact intra picture format: a fixed 64 KiB, taken on first use and
// emptied after every call. A call that brings more than fits loses older bytes (the write
// position moves back by half the buffer), and its picture is marked damaged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mpv {

class Mpeg2CompactStream {
 public:
  static constexpr int32_t kCapacity = 0x10000;
  static constexpr int32_t kPiece = 1024;

  void append(const uint8_t* data, int32_t length) {
    if (buffer_.empty()) buffer_.resize(kCapacity);
    while (length > 0) {
      int32_t piece = std::min(length, kPiece);
      // Nothing before the write position can be compacted away (the buffer is emptied after
      // every picture): older bytes give way.
      if (piece > kCapacity - write_) {
        write_ -= kCapacity / 2;
        lost_ = true;
      }
      piece = std::min(piece, kCapacity - write_);
      std::memcpy(buffer_.data() + write_, data, static_cast<size_t>(piece));
      write_ += piece;
      data += piece;
      length -= piece;
    }
  }
  bool empty() const { return write_ == 0; }
  // Bytes of this call were overwritten: its picture cannot be whole.
  bool lost() const { return lost_; }
  const uint8_t* data() const { return buffer_.data(); }
  int32_t size() const { return write_; }
  void clear() {
    write_ = 0;
    lost_ = false;
  }

 private:
  std::vector<uint8_t> buffer_;
  int32_t write_ = 0;
  bool lost_ = false;
};

}  // namespace mpv
