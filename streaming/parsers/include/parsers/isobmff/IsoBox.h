#pragma once
// The base of every box object, and the generic container. A box never copies box bytes: it
// holds a window over its document's data, whose position 0 is the first header byte. The
// tree is built eagerly: a container's constructor reads its whole subtree.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/isobmff/BoxParseStatus.h"
#include "base/BufferCursor.h"

namespace orbel::abr {

class FormatDescription;
class IsoBmffDocument;
class IsoBox;

using BoxList = std::vector<IsoBox*>;

// The children of one type, in the order they were added.
struct ChildEntry {
  std::string type;
  std::vector<std::unique_ptr<IsoBox>> boxes;
};

// Boxes nested deeper than this give BadContent (each level costs only 8 bytes, so a small
// segment could otherwise exhaust the stack of the recursive parse).
constexpr uint32_t kMaxBoxDepth = 32;

class IsoBox {
 public:
  // window := the next `size` bytes of `source` (at most what it has left); the box's place
  // in the document is its parent's plus the source's position (the source is always a
  // cursor over the parent's window).
  IsoBox(const BufferCursor& source, std::string_view type, uint64_t size, uint32_t headerSize,
         IsoBox* parent);
  virtual ~IsoBox();
  IsoBox(const IsoBox&) = delete;
  IsoBox& operator=(const IsoBox&) = delete;

  // The boxes of that type among the children, in file order; false (list untouched) when no
  // child of that type was ever added.
  virtual bool findChildren(std::string_view type, BoxList& out) const;
  virtual const std::vector<ChildEntry>* children() const { return nullptr; }
  virtual void addChild(std::string_view type, std::unique_ptr<IsoBox> box);
  // Removes (and destroys) the last child of the box's type; false when there is none.
  virtual bool removeLastChild(const IsoBox* box);
  // Where the child boxes begin within the box.
  virtual uint32_t payloadOffset() const { return headerSize_; }
  // The codec description of a sample entry; an empty generic one for every other box.
  virtual std::unique_ptr<FormatDescription> createFormatDescription() const;

  // Reads every child box from payloadOffset(); true when the status is Ok or
  // IncompleteMediaData.
  bool parseChildren() { return parseChildrenFrom(payloadOffset()); }
  // The same from an offset within the window (a resumed parse).
  bool parseChildrenFrom(uint64_t offset);

  // The first child of a type, or null.
  IsoBox* firstChild(std::string_view type) const;
  // The children of a type (empty when none).
  BoxList childBoxes(std::string_view type) const;

  const std::string& type() const { return type_; }
  BoxParseStatus status() const { return status_; }
  uint32_t headerSize() const { return headerSize_; }
  const BufferCursor& window() const { return window_; }
  uint32_t flags() const { return flags_; }
  uint8_t version() const { return version_; }
  uint32_t ordinal() const { return ordinal_; }
  IsoBox* parent() const { return parent_; }
  IsoBmffDocument* document() const { return document_; }
  bool isRoot() const { return parent_ == this; }
  // The absolute offset of the first header byte in the document's data.
  uint64_t absoluteOffset() const { return absoluteOffset_; }
  uint32_t depth() const { return depth_; }
  // The bytes after the header.
  uint64_t payloadSize() const { return window_.size() - headerSize_; }
  // A copy of the window advanced by `offset` (the header size by default).
  BufferCursor payloadCursor() const { return payloadCursor(headerSize_); }
  BufferCursor payloadCursor(uint64_t offset) const;

 protected:
  // The root: empty type, no header, its own parent.
  explicit IsoBox(IsoBmffDocument* document);
  // Reads the full-box word at the cursor into version and flags.
  void readFullBoxWord(BufferCursor& cursor);
  // The payload cursor; false, with status OutOfBounds, when the payload is shorter than the
  // 4 bytes of a full-box word (then nothing is read).
  bool openPayload(BufferCursor& cursor);
  // openPayload, then the full-box word.
  bool openFullBox(BufferCursor& cursor) {
    if (!openPayload(cursor)) return false;
    readFullBoxWord(cursor);
    return true;
  }
  // Appends a check named `name` that only records that this box was read.
  void registerReadCheck(const char* name);

  std::string type_;
  BoxParseStatus status_ = BoxParseStatus::kOk;
  uint32_t headerSize_ = 0;
  BufferCursor window_;
  uint32_t flags_ = 0;
  uint8_t version_ = 0;
  uint32_t ordinal_ = 0;
  IsoBox* parent_ = nullptr;
  IsoBmffDocument* document_ = nullptr;
  uint64_t absoluteOffset_ = 0;
  uint32_t depth_ = 0;

  friend class IsoBmffDocument;
};

class IsoContainerBox : public IsoBox {
 public:
  // A plain container reads its children at once; classes of their own pass `readNow` false
  // and read them after their fixed fields.
  IsoContainerBox(const BufferCursor& source, std::string_view type, uint64_t size,
                  uint32_t headerSize, IsoBox* parent, bool readNow = true);
  ~IsoContainerBox() override;

  bool findChildren(std::string_view type, BoxList& out) const override;
  const std::vector<ChildEntry>* children() const override { return &children_; }
  void addChild(std::string_view type, std::unique_ptr<IsoBox> box) override;
  bool removeLastChild(const IsoBox* box) override;
  void clearChildren() { children_.clear(); }

 protected:
  explicit IsoContainerBox(IsoBmffDocument* document) : IsoBox(document) {}

 private:
  std::vector<ChildEntry> children_;

  friend class IsoBmffDocument;
};

}  // namespace orbel::abr
