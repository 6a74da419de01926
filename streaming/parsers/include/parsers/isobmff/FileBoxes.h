#pragma once
// The boxes that describe the file and the track (ISO/IEC 14496-12): ftyp, mvhd, mdhd, hdlr,
// meta, stsd and mdat. Fields are read big-endian from the window at construction.

#include <cstdint>
#include <string>
#include <vector>

#include "parsers/isobmff/IsoBox.h"

namespace orbel::abr {

class FileTypeBox : public IsoBox {
 public:
  FileTypeBox(const BufferCursor& source, std::string_view type, uint64_t size, uint32_t headerSize,
              IsoBox* parent);
  uint32_t majorBrand = 0;
  uint32_t minorVersion = 0;
  std::vector<uint32_t> compatibleBrands;
};

// The four time fields of mvhd and mdhd.
struct HeaderTimes {
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  uint32_t timescale = 10000000;
  uint64_t duration = 0;
};

class MovieHeaderBox : public IsoBox, public HeaderTimes {
 public:
  MovieHeaderBox(const BufferCursor& source, std::string_view type, uint64_t size,
                 uint32_t headerSize, IsoBox* parent);
  uint32_t rate = 0x10000;  // 16.16
  uint16_t volume = 0x100;  // 8.8
};

// The three letters of a language code (ISO 639-2/T) as mdhd packs it in 16 bits: a pad bit,
// then three 5-bit letters, each the letter's character code less 0x60.
std::string packedLanguageText(uint16_t packed);

class MediaHeaderBox : public IsoBox, public HeaderTimes {
 public:
  MediaHeaderBox(const BufferCursor& source, std::string_view type, uint64_t size,
                 uint32_t headerSize, IsoBox* parent);
  std::string language;  // three letters, empty until read
};

class HandlerBox : public IsoBox {
 public:
  HandlerBox(const BufferCursor& source, std::string_view type, uint64_t size, uint32_t headerSize,
             IsoBox* parent);
  uint32_t handlerType = 0;  // only "vide", "soun", "hint", "meta", "text", "subt"
  std::string name;          // at most 32 bytes as they are
};

// A full box and a container whose failures never stop its siblings.
class MetaBox : public IsoContainerBox {
 public:
  MetaBox(const BufferCursor& source, std::string_view type, uint64_t size, uint32_t headerSize,
          IsoBox* parent);
  uint32_t payloadOffset() const override { return headerSize_ + 4; }
};

// Its children are the sample entries.
class SampleDescriptionBox : public IsoContainerBox {
 public:
  SampleDescriptionBox(const BufferCursor& source, std::string_view type, uint64_t size,
                       uint32_t headerSize, IsoBox* parent);
  uint32_t payloadOffset() const override { return headerSize_ + 8; }
  // The description of the single sample entry; none unless the children hold exactly one
  // entry.
  std::unique_ptr<FormatDescription> createFormatDescription() const override;
  uint16_t entryCount = 0;
};

// The media data with its header; a window over the bytes present while it is still arriving.
class MediaDataBox : public IsoBox {
 public:
  MediaDataBox(const BufferCursor& source, std::string_view type, uint64_t size,
               uint32_t headerSize, IsoBox* parent);
  // The size the header declares (the window may be shorter).
  uint64_t declaredSize() const { return declaredSize_; }
  bool complete() const { return status_ == BoxParseStatus::kOk; }

 private:
  uint64_t declaredSize_;
};

}  // namespace orbel::abr
