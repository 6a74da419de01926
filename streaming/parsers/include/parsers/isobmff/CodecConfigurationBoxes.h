#pragma once
// The codec configuration boxes inside the sample entries: avcC and hvcC (ISO/IEC 14496-15),
// esds (ISO/IEC 14496-14), dac3 and dec3 (ETSI TS 102 366 annex F), frma and schm
// (ISO/IEC 14496-12).

#include <cstdint>
#include <vector>

#include "parsers/isobmff/EsDescriptors.h"
#include "parsers/isobmff/IsoBox.h"

namespace orbel::abr {

struct ParameterSetEntry {
  bool present = true;
  uint8_t nalHeader = 0;
  BufferCursor data;  // the unit after its header byte
};

class AvcConfigurationBox : public IsoBox {
 public:
  AvcConfigurationBox(const BufferCursor& source, std::string_view type, uint64_t size,
                      uint32_t headerSize, IsoBox* parent);
  uint8_t configurationVersion = 0;
  uint8_t profileIndication = 0;
  uint8_t profileCompatibility = 0;
  uint8_t levelIndication = 0;
  uint8_t lengthSizeMinusOne = 0;
  std::vector<ParameterSetEntry> parameterSets;  // SPS first, then PPS

 private:
  // Reads `count` sets; false (BadContent) at a length the box cannot hold. `strict` refuses
  // a length equal to the bytes left too (the SPS rule).
  bool readSets(BufferCursor& at, uint32_t count, bool strict);
};

struct NalArrayEntry {
  uint8_t arrayCompleteness = 0;
  uint8_t nalUnitType = 0;
  BufferCursor data;  // the units without their length fields, back to back
  std::vector<uint16_t> unitLengths;
};

class HevcConfigurationBox : public IsoBox {
 public:
  HevcConfigurationBox(const BufferCursor& source, std::string_view type, uint64_t size,
                       uint32_t headerSize, IsoBox* parent);
  uint8_t configurationVersion = 0;
  uint8_t profileSpace = 0;
  uint8_t tierFlag = 0;
  uint8_t profileIdc = 0;
  uint32_t profileCompatibilityFlags = 0;
  uint64_t constraintIndicatorFlags = 0;
  uint8_t levelIdc = 0;
  uint16_t minSpatialSegmentationIdc = 0;
  uint8_t parallelismType = 0;
  uint8_t chromaFormat = 0;
  uint8_t bitDepthLumaMinus8 = 0;
  uint8_t bitDepthChromaMinus8 = 0;
  uint16_t avgFrameRate = 0;
  uint8_t constantFrameRate = 0;
  uint8_t numTemporalLayers = 0;
  uint8_t temporalIdNested = 0;
  uint8_t lengthSizeMinusOne = 0;
  bool olderLayout = false;  // 16-bit constraint flags
  std::vector<NalArrayEntry> nalArrays;
};

class EsDescriptorBox : public IsoBox {
 public:
  EsDescriptorBox(const BufferCursor& source, std::string_view type, uint64_t size,
                  uint32_t headerSize, IsoBox* parent);
  DecoderConfig decoderConfig;
};

class Ac3SpecificBox : public IsoBox {
 public:
  Ac3SpecificBox(const BufferCursor& source, std::string_view type, uint64_t size,
                 uint32_t headerSize, IsoBox* parent);
  uint8_t fscod = 0;
  uint8_t bsid = 0;
  uint8_t bsmod = 0;
  uint8_t acmod = 0;
  bool lfeon = false;
  uint8_t bitRateCode = 0;
};

class Ec3SpecificBox : public IsoBox {
 public:
  Ec3SpecificBox(const BufferCursor& source, std::string_view type, uint64_t size,
                 uint32_t headerSize, IsoBox* parent);
  uint16_t dataRate = 0;
  // Of the last independent substream.
  uint8_t fscod = 0;
  uint8_t bsid = 0;
  bool asvc = false;
  uint8_t bsmod = 0;
  uint8_t acmod = 0;
  bool lfeon = false;
  uint8_t numDepSub = 0;
  uint16_t chanLoc = 0;
};

class OriginalFormatBox : public IsoBox {
 public:
  OriginalFormatBox(const BufferCursor& source, std::string_view type, uint64_t size,
                    uint32_t headerSize, IsoBox* parent);
  uint32_t originalFormat = 0;
};

class SchemeTypeBox : public IsoBox {
 public:
  SchemeTypeBox(const BufferCursor& source, std::string_view type, uint64_t size,
                uint32_t headerSize, IsoBox* parent);
  uint32_t schemeType = 0;
  uint32_t schemeVersion = 0;
};

// The channel count of an AC-3 audio coding mode and LFE flag (ATSC A/52 table 5.8).
uint32_t ac3ChannelCount(uint8_t acmod, bool lfeon);

}  // namespace orbel::abr
