#include "parsers/isobmff/FileBoxes.h"

#include "parsers/isobmff/FormatDescription.h"
#include "parsers/isobmff/FourCc.h"
#include "parsers/isobmff/IsoBmffDocument.h"

namespace orbel::abr {

FileTypeBox::FileTypeBox(const BufferCursor& source, std::string_view type, uint64_t size,
                         uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c = payloadCursor();
  c.readBE32(majorBrand, 4);
  c.readBE32(minorVersion, 4);
  compatibleBrands.reserve(size_t(c.remaining() / 4 + 1));
  while (c.remaining() > 0) {
    uint32_t brand = 0;
    c.readBE32(brand, 4);
    compatibleBrands.push_back(brand);
  }
}

namespace {

// The four time fields of mvhd and mdhd by version; false (the fields left as they are) for an
// unknown version.
bool readTimes(BufferCursor& c, uint8_t version, HeaderTimes& times) {
  HeaderTimes t = times;
  if (version == 0) {
    uint32_t a = 0, b = 0, d = 0;
    c.readBE32(a, 4);
    c.readBE32(b, 4);
    c.readBE32(t.timescale, 4);
    c.readBE32(d, 4);
    t.creationTime = a, t.modificationTime = b, t.duration = d;
  } else if (version == 1) {
    c.readBE64(t.creationTime, 8);
    c.readBE64(t.modificationTime, 8);
    c.readBE32(t.timescale, 4);
    c.readBE64(t.duration, 8);
  } else {
    return false;
  }
  times = t;
  return true;
}

}  // namespace

MovieHeaderBox::MovieHeaderBox(const BufferCursor& source, std::string_view type, uint64_t size,
                               uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openFullBox(c)) return;
  if (!readTimes(c, version_, *this)) status_ = BoxParseStatus::kBadContent;
  c.readBE32(rate, 4);
  c.readBE16(volume, 2);
  registerReadCheck("MVHD box");
}

std::string packedLanguageText(uint16_t packed) {
  std::string text(3, ' ');
  for (int i = 0; i < 3; ++i) {
    text[size_t(i)] = static_cast<char>(((packed >> (10 - 5 * i)) & 0x1F) | 0x60);
  }
  return text;
}

MediaHeaderBox::MediaHeaderBox(const BufferCursor& source, std::string_view type, uint64_t size,
                               uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openFullBox(c)) return;
  if (!readTimes(c, version_, *this)) status_ = BoxParseStatus::kBadContent;
  uint16_t word = 0;
  c.readBE16(word, 2);
  language = packedLanguageText(word);
  c.advance(2);
  registerReadCheck("MDHD box");
}

HandlerBox::HandlerBox(const BufferCursor& source, std::string_view type, uint64_t size,
                       uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openFullBox(c)) return;
  c.advance(4);
  uint32_t handler = 0;
  c.readBE32(handler, 4);
  switch (handler) {
    case fourCc("vide"):
    case fourCc("soun"):
    case fourCc("hint"):
    case fourCc("meta"):
    case fourCc("text"):
    case fourCc("subt"): break;
    default: return;
  }
  handlerType = handler;
  c.advance(12);
  std::vector<uint8_t> bytes;
  c.copyTo(std::min<uint64_t>(c.remaining(), 32), bytes);
  name.assign(bytes.begin(), bytes.end());
}

MetaBox::MetaBox(const BufferCursor& source, std::string_view type, uint64_t size,
                 uint32_t headerSize, IsoBox* parent)
    : IsoContainerBox(source, type, size, headerSize, parent, false) {
  BufferCursor c = payloadCursor();
  readFullBoxWord(c);
  parseChildren();
  status_ = BoxParseStatus::kOk;  // a broken meta never stops its siblings
}

SampleDescriptionBox::SampleDescriptionBox(const BufferCursor& source, std::string_view type,
                                           uint64_t size, uint32_t headerSize, IsoBox* parent)
    : IsoContainerBox(source, type, size, headerSize, parent, false) {
  BufferCursor c = payloadCursor(headerSize_ + 6);
  c.readBE16(entryCount, 2);
  parseChildren();
}

std::unique_ptr<FormatDescription> SampleDescriptionBox::createFormatDescription() const {
  const std::vector<ChildEntry>& list = *children();
  if (list.size() != 1 || list.front().boxes.size() != 1) return nullptr;
  return list.front().boxes.front()->createFormatDescription();
}

MediaDataBox::MediaDataBox(const BufferCursor& source, std::string_view type, uint64_t size,
                           uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent), declaredSize_(size) {
  // The window already covers only the bytes present.
  const bool whole = source.remaining() >= size;
  if (!whole) status_ = BoxParseStatus::kIncomplete;
  if (document_->firstMdatPosition() == 0) {
    document_->setFirstMdatPosition(source.position());
    document_->addCheck(std::make_unique<DocumentCheck>(DocumentCheck::Kind::kBasicComponents,
                                                        "Basic Box Components box", document_,
                                                        &document_->root()));
    registerReadCheck("MDAT box");
    document_->addCheck(std::make_unique<DocumentCheck>(DocumentCheck::Kind::kFragmentLength,
                                                        "Fragment Length", document_,
                                                        &document_->root(), whole));
  }
}

}  // namespace orbel::abr
