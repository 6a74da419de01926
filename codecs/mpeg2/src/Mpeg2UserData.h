// Mpeg2UserDataList: the user-data units that followed one sequence, group or picture header,
// each kept as one item (the bytes after its start code up to the next start code).
#pragma once

#include <cstdint>
#include <vector>

namespace mpv {

struct Mpeg2UserDataItem {
  int32_t length;
  const uint8_t* bytes;
};

class Mpeg2UserDataList {
 public:
  void clear(int32_t startCode = 0) {
    bytes_.clear();
    ends_.clear();
    startCode_ = startCode;
  }
  void add(const uint8_t* data, int32_t length) {
    if (length <= 0) return;
    bytes_.insert(bytes_.end(), data, data + length);
    ends_.push_back(static_cast<uint32_t>(bytes_.size()));
  }
  void copyFrom(const Mpeg2UserDataList& other) {
    bytes_ = other.bytes_;
    ends_ = other.ends_;
    startCode_ = other.startCode_;
  }
  int32_t count() const { return static_cast<int32_t>(ends_.size()); }
  int32_t startCode() const { return startCode_; }
  Mpeg2UserDataItem item(int32_t i) const {
    const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return {static_cast<int32_t>(ends_[i] - begin), bytes_.data() + begin};
  }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<uint32_t> ends_;
  int32_t startCode_ = 0;
};

}  // namespace mpv
