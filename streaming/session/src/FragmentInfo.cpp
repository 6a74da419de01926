#include "session/FragmentInfo.h"

namespace orbel::abr {

HeaderBoxEntry::HeaderBoxEntry(const BufferCursor& box) : cursor_(box) {
  size_ = static_cast<size_t>(cursor_.remaining());
  const BufferSegment span = cursor_.peekSpan(0);
  contiguous_ = span.data != nullptr && span.length >= size_;
  if (!contiguous_) {
    BufferCursor reader = cursor_;
    reader.copyTo(size_, owned_);
    size_ = owned_.size();
  }
  derivePointer();
}

HeaderBoxEntry::HeaderBoxEntry(std::vector<uint8_t> bytes) : owned_(std::move(bytes)) {
  size_ = owned_.size();
  derivePointer();
}

HeaderBoxEntry::HeaderBoxEntry(const HeaderBoxEntry& other)
    : cursor_(other.cursor_),
      contiguous_(other.contiguous_),
      size_(other.size_),
      owned_(other.owned_) {
  derivePointer();
}

HeaderBoxEntry& HeaderBoxEntry::operator=(const HeaderBoxEntry& other) {
  if (this != &other) {
    cursor_ = other.cursor_;
    contiguous_ = other.contiguous_;
    size_ = other.size_;
    owned_ = other.owned_;
    derivePointer();
  }
  return *this;
}

void HeaderBoxEntry::derivePointer() {
  data_ = contiguous_ ? cursor_.peekSpan(0).data : owned_.data();
}

void FragmentInfo::assign(const FragmentInfo& other) {
  streamToken_ = other.streamToken_;
  uriCheck_ = other.uriCheck_;
  vectorBytes_ = other.vectorBytes_;
  vectorValue_ = other.vectorValue_;
  method_ = other.method_;
  firstTime_ = other.firstTime_;
  secondTime_ = other.secondTime_;
  sequence_ = other.sequence_;
  block_ = other.block_;
  keyUri_ = other.keyUri_;
  assignKeyData(other);
}

void FragmentInfo::assignKeyData(const FragmentInfo& other) {
  keyObject_ = other.keyObject_;
  keyText_ = other.keyText_;
  keyId_ = other.keyId_;
  headerBoxes_ = other.headerBoxes_;
  headerBoxesBuilt_ = other.headerBoxesBuilt_;
  keyAttributes_ = other.keyAttributes_;
  changed_ = true;
}

void FragmentInfo::reset() {
  vectorBytes_.clear();
  firstTime_ = kUnset;
  secondTime_ = kUnset;
  keyUri_.clear();
  keyAttributes_.clear();
  keyId_.clear();
  headerBoxes_.clear();
  headerBoxesBuilt_ = false;
  keyText_.clear();
  keyObject_.reset();
  changed_ = false;
}

void FragmentInfo::setKind(uint32_t kind) {
  if (kind <= 2) {
    method_ = kind;
  } else if (kind == 4) {
    method_ = (method_ | 4u) & ~2u;
  }
}

void FragmentInfo::setBody(const std::vector<uint8_t>& bytes, uint32_t value, bool force) {
  if (!vectorBytes_.empty() && !force) return;
  vectorBytes_ = bytes;
  vectorValue_ = value;
}

void FragmentInfo::setBodyIfEmpty(const uint8_t* data, size_t length) {
  if (!vectorBytes_.empty() || data == nullptr) return;
  vectorBytes_.assign(data, data + length);
}

void FragmentInfo::setKeyAttributes(std::vector<std::string> attributes) {
  keyAttributes_ = std::move(attributes);
  changed_ = true;
}

void FragmentInfo::setKeyId(const uint8_t* data, size_t length) {
  if (data == nullptr) length = 0;
  keyId_.assign(data, data + length);
  changed_ = true;
}

void FragmentInfo::setHeaderBoxes(const std::vector<BufferCursor>& boxes) {
  headerBoxes_.clear();
  for (const BufferCursor& box : boxes) headerBoxes_.emplace_back(box);
  headerBoxesBuilt_ = true;
}

void FragmentInfo::setHeaderBoxes(const std::vector<std::vector<uint8_t>>& boxes) {
  headerBoxes_.clear();
  for (const std::vector<uint8_t>& box : boxes) headerBoxes_.emplace_back(box);
  headerBoxesBuilt_ = true;
}

void FragmentInfo::setKeyObject(std::shared_ptr<void> object, std::string text) {
  keyObject_ = std::move(object);
  keyText_ = std::move(text);
  changed_ = true;
}

void FragmentInfo::applyPreprocess(int64_t time, const uint8_t* data, size_t length) {
  if (time != kUnset) firstTime_ = time;
  if (data != nullptr && length != 0) vectorBytes_.assign(data, data + length);
}

}  // namespace orbel::abr
