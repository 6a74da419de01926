#include "parsers/isobmff/IsoBox.h"

#include "parsers/isobmff/BoxFactory.h"
#include "parsers/isobmff/BoxHeader.h"
#include "parsers/isobmff/FormatDescription.h"
#include "parsers/isobmff/FourCc.h"
#include "parsers/isobmff/IsoBmffDocument.h"

namespace orbel::abr {

IsoBox::IsoBox(const BufferCursor& source, std::string_view type, uint64_t size,
               uint32_t headerSize, IsoBox* parent)
    : type_(type),
      headerSize_(headerSize),
      window_(BufferCursor::window(source, size)),
      parent_(parent),
      document_(parent->document_),
      absoluteOffset_(parent->absoluteOffset_ + source.position()),
      depth_(parent->depth_ + 1) {
  ordinal_ = document_->takeOrdinal();
}

IsoBox::IsoBox(IsoBmffDocument* document) : parent_(this), document_(document) {}

IsoBox::~IsoBox() = default;

bool IsoBox::findChildren(std::string_view, BoxList&) const { return false; }
void IsoBox::addChild(std::string_view, std::unique_ptr<IsoBox>) {}
bool IsoBox::removeLastChild(const IsoBox*) { return false; }

std::unique_ptr<FormatDescription> IsoBox::createFormatDescription() const {
  return std::make_unique<FormatDescription>();
}

BufferCursor IsoBox::payloadCursor(uint64_t offset) const {
  BufferCursor c = window_;
  c.advance(static_cast<int64_t>(offset));
  return c;
}

void IsoBox::readFullBoxWord(BufferCursor& cursor) {
  uint32_t word = 0;
  cursor.readBE32(word, 4);
  const FullBoxHeader h = FullBoxHeader::split(word);
  version_ = h.version;
  flags_ = h.flags;
}

bool IsoBox::openPayload(BufferCursor& cursor) {
  if (payloadSize() < 4) {
    status_ = BoxParseStatus::kOutOfBounds;
    return false;
  }
  cursor = payloadCursor();
  return true;
}

void IsoBox::registerReadCheck(const char* name) {
  document_->addCheck(
      std::make_unique<DocumentCheck>(DocumentCheck::Kind::kBoxRead, name, document_, this));
}

IsoBox* IsoBox::firstChild(std::string_view type) const {
  BoxList list;
  return findChildren(type, list) && !list.empty() ? list.front() : nullptr;
}

BoxList IsoBox::childBoxes(std::string_view type) const {
  BoxList list;
  findChildren(type, list);
  return list;
}

bool IsoBox::parseChildrenFrom(uint64_t offset) {
  BufferCursor copy = window_;
  copy.advance(static_cast<int64_t>(offset));
  BoxParseStatus status = BoxParseStatus::kOk;
  if (depth_ >= kMaxBoxDepth && copy.remaining() > 0) status = BoxParseStatus::kBadContent;
  const uint64_t limit = isRoot() ? kNoBoxLimit : window_.size();
  std::string type;
  while (copy.remaining() > 0 && status == BoxParseStatus::kOk) {
    const uint64_t at = copy.position();
    document_->setCurrentBoxPosition(absoluteOffset_ + at);
    uint32_t headerSize = 0;
    uint64_t size = 0;
    type.clear();
    status = readBoxHeader(copy, type, headerSize, size, limit);
    const bool mdat = type == "mdat";
    if (status == BoxParseStatus::kOk ||
        (status == BoxParseStatus::kIncomplete && mdat && size >= headerSize)) {
      std::unique_ptr<IsoBox> child = BoxFactory::create(copy, type, size, headerSize, this);
      document_->setCurrentBox(child.get(), absoluteOffset_ + at);
      status = child->status();
      if (mdat && status == BoxParseStatus::kIncomplete) {
        status = BoxParseStatus::kIncompleteMediaData;
      }
      addChild(type, std::move(child));
      copy.advance(static_cast<int64_t>(std::min<uint64_t>(size, copy.remaining())));
    } else if (type == "moof") {
      document_->setIncompleteMoofEnd(at + size);
    }
  }
  status_ = status;
  return status == BoxParseStatus::kOk || status == BoxParseStatus::kIncompleteMediaData;
}

IsoContainerBox::IsoContainerBox(const BufferCursor& source, std::string_view type, uint64_t size,
                                 uint32_t headerSize, IsoBox* parent, bool readNow)
    : IsoBox(source, type, size, headerSize, parent) {
  if (readNow) parseChildren();
}

IsoContainerBox::~IsoContainerBox() = default;

bool IsoContainerBox::findChildren(std::string_view type, BoxList& out) const {
  for (const ChildEntry& entry : children_) {
    if (entry.type != type) continue;
    out.clear();
    for (const auto& box : entry.boxes) out.push_back(box.get());
    return true;
  }
  return false;
}

void IsoContainerBox::addChild(std::string_view type, std::unique_ptr<IsoBox> box) {
  for (ChildEntry& entry : children_) {
    if (entry.type == type) {
      entry.boxes.push_back(std::move(box));
      return;
    }
  }
  children_.push_back(ChildEntry{std::string(type), {}});
  children_.back().boxes.push_back(std::move(box));
}

bool IsoContainerBox::removeLastChild(const IsoBox* box) {
  if (box == nullptr) return false;
  for (ChildEntry& entry : children_) {
    if (entry.type != box->type()) continue;
    if (entry.boxes.empty()) return false;
    entry.boxes.pop_back();
    return true;
  }
  return false;
}

}  // namespace orbel::abr
