#pragma once
// A segment's protection record: the encryption signalling its stream collected (from an HLS
// key tag the key URI, initialisation vector and attribute strings; from the common-encryption
// boxes the default key identifier, the vector and the protection-system header boxes), a
// method word and two stream times. A copy travels with each fragment transfer event, and each
// segment stream record holds one.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/BufferCursor.h"

namespace orbel::abr {

// One protection-system header box: referenced in its cursor's data when it lies in one
// segment, else copied into a vector of its own. `data()` points at whichever holds it.
class HeaderBoxEntry {
 public:
  explicit HeaderBoxEntry(const BufferCursor& box);
  explicit HeaderBoxEntry(std::vector<uint8_t> bytes);
  HeaderBoxEntry(const HeaderBoxEntry& other);
  HeaderBoxEntry& operator=(const HeaderBoxEntry& other);

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool contiguous() const { return contiguous_; }

 private:
  void derivePointer();

  BufferCursor cursor_;
  bool contiguous_ = false;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  std::vector<uint8_t> owned_;
};

class FragmentInfo {
 public:
  static constexpr int64_t kUnset = -1;

  FragmentInfo() = default;
  // Construction followed by assign: the copy is marked changed.
  FragmentInfo(const FragmentInfo& other) { assign(other); }
  FragmentInfo& operator=(const FragmentInfo& other) {
    if (this != &other) assign(other);
    return *this;
  }

  // Copies every field but the changed flag, which it sets.
  void assign(const FragmentInfo& other);
  // Copies the key object and its text, the key identifier with the header boxes, and the key
  // attributes; sets the changed flag.
  void assignKeyData(const FragmentInfo& other);
  // Empties the vector bytes, both times, the key URI, attributes, identifier, header boxes and
  // key text, drops the key object and clears the changed flag. The stream token, method word,
  // URI check flag and sequence value stay.
  void reset();

  // 0, 1 or 2 set the method word; 4 sets bit 2 and clears bit 1; others change nothing.
  void setKind(uint32_t kind);
  bool hasVectorFlag() const { return (method_ & 1u) != 0; }
  bool hasFlag4() const { return (method_ & 4u) != 0; }
  uint32_t method() const { return method_; }

  int64_t time() const { return firstTime_; }
  int64_t secondTime() const { return secondTime_; }
  void setTime(int64_t t) { firstTime_ = t; }
  void setSecondTime(int64_t t) { secondTime_ = t; }
  bool timeUnset() const { return firstTime_ == kUnset; }
  bool secondTimeUnset() const { return secondTime_ == kUnset; }

  // Replaces the vector bytes and their value when they are empty or when forced.
  void setBody(const std::vector<uint8_t>& bytes, uint32_t value, bool force);
  void setBodyIfEmpty(const uint8_t* data, size_t length);
  const std::vector<uint8_t>& vectorBytes() const { return vectorBytes_; }
  uint32_t vectorValue() const { return vectorValue_; }

  void setKeyUri(std::string uri) { keyUri_ = std::move(uri); }
  const std::string& keyUri() const { return keyUri_; }
  void setKeyAttributes(std::vector<std::string> attributes);
  const std::vector<std::string>& keyAttributes() const { return keyAttributes_; }
  void setKeyId(const uint8_t* data, size_t length);
  const std::vector<uint8_t>& keyId() const { return keyId_; }
  void setHeaderBoxes(const std::vector<BufferCursor>& boxes);
  void setHeaderBoxes(const std::vector<std::vector<uint8_t>>& boxes);
  const std::vector<HeaderBoxEntry>& headerBoxes() const { return headerBoxes_; }
  bool headerBoxesBuilt() const { return headerBoxesBuilt_; }
  void setKeyObject(std::shared_ptr<void> object, std::string text);
  const std::shared_ptr<void>& keyObject() const { return keyObject_; }
  const std::string& keyText() const { return keyText_; }

  // A preprocessing result: a time (set unless unset) and a range (the vector bytes, unless
  // empty).
  void applyPreprocess(int64_t time, const uint8_t* data, size_t length);

  void setStreamToken(uint32_t token) { streamToken_ = token; }
  uint32_t streamToken() const { return streamToken_; }
  void setSequenceValue(uint32_t value) { sequence_ = value; }
  uint32_t sequenceValue() const { return sequence_; }
  void setUriCheck(bool value) { uriCheck_ = value; }
  bool uriCheck() const { return uriCheck_; }
  std::array<uint8_t, 16>& block() { return block_; }
  const std::array<uint8_t, 16>& block() const { return block_; }

  bool changed() const { return changed_; }
  // The key data has been read out.
  void clearChanged() { changed_ = false; }

 private:
  uint32_t streamToken_ = 0;
  bool uriCheck_ = false;
  std::vector<uint8_t> vectorBytes_;
  uint32_t vectorValue_ = 0;
  uint32_t method_ = 0;
  int64_t firstTime_ = kUnset;
  int64_t secondTime_ = kUnset;
  uint32_t sequence_ = 0;
  std::array<uint8_t, 16> block_{};
  std::string keyUri_;
  std::vector<uint8_t> keyId_;
  std::vector<HeaderBoxEntry> headerBoxes_;
  bool headerBoxesBuilt_ = false;
  std::vector<std::string> keyAttributes_;
  std::shared_ptr<void> keyObject_;
  std::string keyText_;
  bool changed_ = false;
};

}  // namespace orbel::abr
