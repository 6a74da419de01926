#pragma once
// The common-encryption signalling boxes (ISO/IEC 23001-7), read as file format only: pssh,
// tenc, senc (also in their PIFF 1.1 "uuid" form), saiz, saio, sbgp and sgpd, and the sample
// encryption information group entry ("seig") of an sgpd. A count (KID_count, sample_count,
// subsample_count, entry_count) whose entries the payload cannot hold makes the box
// BadContent: nothing is read or allocated past the payload.

#include <array>
#include <cstdint>
#include <vector>

#include "parsers/isobmff/IsoBox.h"

namespace orbel::abr {

using KeyId = std::array<uint8_t, 16>;

class ProtectionSystemHeaderBox : public IsoBox {
 public:
  ProtectionSystemHeaderBox(const BufferCursor& source, std::string_view type, uint64_t size,
                            uint32_t headerSize, IsoBox* parent);
  KeyId systemId{};
  std::vector<KeyId> keyIds;
  BufferCursor data;
};

class TrackEncryptionBox : public IsoBox {
 public:
  TrackEncryptionBox(const BufferCursor& source, std::string_view type, uint64_t size,
                     uint32_t headerSize, IsoBox* parent);
  uint8_t defaultCryptByteBlock = 0;
  uint8_t defaultSkipByteBlock = 0;
  uint8_t defaultIsProtected = 0;
  uint8_t defaultPerSampleIvSize = 0;
  KeyId defaultKid{};
  uint8_t defaultConstantIvSize = 0;
  std::vector<uint8_t> defaultConstantIv;
};

struct SubsampleEntry {
  uint16_t clearBytes = 0;
  uint32_t protectedBytes = 0;
};

struct SencEntry {
  std::vector<uint8_t> iv;
  std::vector<SubsampleEntry> subsamples;
  uint32_t subsampleTotal = 0;
};

class SampleEncryptionBox : public IsoBox {
 public:
  SampleEncryptionBox(const BufferCursor& source, std::string_view type, uint64_t size,
                      uint32_t headerSize, IsoBox* parent);
  uint32_t algorithmId = 0;
  uint8_t ivSize = 0;
  KeyId kid{};
  bool usesSubsamples = false;
  // The sample_count read. Entries of no bytes (IV size 0, no subsamples) are all empty and
  // not stored, so `entries` may be shorter: an index past it is an empty entry.
  uint32_t sampleCount = 0;
  std::vector<SencEntry> entries;
};

// The optional aux_info_type pair of saiz and saio.
struct AuxInfoType {
  bool present = false;
  uint32_t type = 0;
  uint32_t parameter = 0;
  bool operator==(const AuxInfoType& o) const {
    return present == o.present && (!present || (type == o.type && parameter == o.parameter));
  }
};

class AuxInfoSizesBox : public IsoBox {
 public:
  AuxInfoSizesBox(const BufferCursor& source, std::string_view type, uint64_t size,
                  uint32_t headerSize, IsoBox* parent);
  AuxInfoType auxInfo;
  uint8_t defaultSampleInfoSize = 0;
  uint32_t sampleCount = 0;
  // One size per sample, read only when the default size is 0 (else empty).
  std::vector<uint8_t> sampleInfoSizes;
  uint8_t sizeAt(uint32_t i) const {
    return defaultSampleInfoSize != 0 ? defaultSampleInfoSize
                                      : (i < sampleInfoSizes.size() ? sampleInfoSizes[i] : 0);
  }
};

class AuxInfoOffsetsBox : public IsoBox {
 public:
  AuxInfoOffsetsBox(const BufferCursor& source, std::string_view type, uint64_t size,
                    uint32_t headerSize, IsoBox* parent);
  AuxInfoType auxInfo;
  std::vector<uint64_t> offsets;
};

struct SampleToGroupEntry {
  uint32_t sampleCount = 0;
  uint32_t groupDescriptionIndex = 0;
};

class SampleToGroupBox : public IsoBox {
 public:
  SampleToGroupBox(const BufferCursor& source, std::string_view type, uint64_t size,
                   uint32_t headerSize, IsoBox* parent);
  uint32_t groupingType = 0;
  uint32_t groupingTypeParameter = 0;
  std::vector<SampleToGroupEntry> entries;
};

class SampleGroupDescriptionBox : public IsoBox {
 public:
  SampleGroupDescriptionBox(const BufferCursor& source, std::string_view type, uint64_t size,
                            uint32_t headerSize, IsoBox* parent);
  uint32_t groupingType = 0;
  uint32_t defaultLength = 0;
  std::vector<BufferCursor> descriptions;
};

// A CencSampleEncryptionInformationGroupEntry (ISO/IEC 23001-7), the layout of a version 1
// tenc's payload after its full-box word.
struct CencGroupEntry {
  uint8_t cryptByteBlock = 0;
  uint8_t skipByteBlock = 0;
  uint8_t isProtected = 0;
  uint8_t perSampleIvSize = 0;
  KeyId kid{};
  uint8_t constantIvSize = 0;
  std::vector<uint8_t> constantIv;
};

// Reads one sgpd description (on a copy); every field 0 when the cursor is empty.
CencGroupEntry readCencGroupEntry(const BufferCursor& description);

}  // namespace orbel::abr
