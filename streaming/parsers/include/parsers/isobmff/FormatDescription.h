#pragma once
// How the samples of a track are coded and how to cut and dress their bytes: the codec tag,
// the NAL length-prefix size, the unit classification, the parameter-set units to put in
// front of a picture, and the header to put in front of an audio frame. Made by a sample
// entry (IsoBox::createFormatDescription) and shared by every sample record of the track.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "base/BufferCursor.h"

namespace orbel::abr {

enum class UnitKind : uint32_t {
  kAccessUnitDelimiter = 0,
  kIdr = 1,
  kSequenceParameterSet = 2,
  kPictureParameterSet = 3,
  kAudioFrame = 4,
  kOther = 256,     // any other unit; as a wanted kind: any unit
  kReserved = 512,  // reserved, or not a unit
};

namespace codec_tag {
constexpr uint32_t kGeneric = 0xBAADFACE;
constexpr uint32_t kAvc1 = 0x41564331;  // "AVC1"
constexpr uint32_t kHvc1 = 0x48564331;  // "HVC1"
constexpr uint32_t kMp4a = 0x4D503441;  // "MP4A"
constexpr uint32_t kAc3 = 0x41432D33;   // "AC-3"
constexpr uint32_t kEc3 = 0x45432D33;   // "EC-3"
}  // namespace codec_tag

// The fixed fields of a visual sample entry (ISO/IEC 14496-12 12.1.3).
struct VisualEntryFields {
  uint16_t dataReferenceIndex = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t horizResolution = 0;  // 16.16
  uint32_t vertResolution = 0;
  uint16_t frameCount = 0;
  BufferCursor compressorName;  // the 32 bytes
  uint16_t depth = 0;
};

// One parameter-set NAL unit ready to go into a length-prefixed sample: prefix + header +
// payload, the first two held here, the payload in the initialisation segment.
struct ParameterSetUnit {
  uint8_t unitType = 0;  // AVC: the header byte; HEVC: nal_unit_type
  uint32_t prefixSize = 0;
  BufferCursor bytes;
  std::array<uint8_t, 5> head{};  // prefix and header byte, which `bytes` points at
};

using ParameterSetList = std::vector<std::shared_ptr<ParameterSetUnit>>;

class FormatDescription {
 public:
  FormatDescription() : parameterSets(std::make_shared<ParameterSetList>()) {}
  virtual ~FormatDescription() = default;
  FormatDescription(const FormatDescription&) = delete;
  FormatDescription& operator=(const FormatDescription&) = delete;

  // The kind of the unit whose first byte is at the cursor.
  virtual UnitKind classifyUnit(const BufferCursor& at) const;
  // Writes the unit header for a header byte to `out` (room for 2); the bytes written.
  virtual uint32_t writeUnitHeader(uint8_t headerByte, uint8_t* out) const;
  virtual uint32_t codecFamily() const { return 0; }  // 1 AVC, 2 HEVC
  // The header to put in front of the sample's bytes from the cursor's position to its end;
  // an empty span when the codec has none. The header lives as long as the description.
  virtual ByteSpan buildFrameHeader(const BufferCursor& sample) const;

  // Appends a parameter-set unit over `payload` (the bytes after the header byte for AVC,
  // the whole unit for HEVC), with the prefix of `lengthSize` bytes.
  void addParameterSet(uint8_t unitType, const BufferCursor& payload);

  bool isGeneric = true;
  uint32_t codecTag = codec_tag::kGeneric;
  uint32_t lengthSize = 0;
  VisualEntryFields visualInfo;
  std::shared_ptr<ParameterSetList> parameterSets;
};

// The generic description shared by samples whose track has none.
const FormatDescription& genericFormatDescription();

class AvcFormatDescription : public FormatDescription {
 public:
  AvcFormatDescription() { codecTag = codec_tag::kAvc1; }
  UnitKind classifyUnit(const BufferCursor& at) const override;
  uint32_t writeUnitHeader(uint8_t headerByte, uint8_t* out) const override;
  uint32_t codecFamily() const override { return 1; }
};

class HevcFormatDescription : public FormatDescription {
 public:
  HevcFormatDescription() { codecTag = codec_tag::kHvc1; }
  UnitKind classifyUnit(const BufferCursor& at) const override;
  uint32_t writeUnitHeader(uint8_t, uint8_t*) const override { return 0; }
  uint32_t codecFamily() const override { return 2; }
};

class AacFormatDescription : public FormatDescription {
 public:
  // The ADTS template from the object type, the rate and the channel count.
  AacFormatDescription(uint8_t objectType, uint32_t rate, uint32_t channels);
  UnitKind classifyUnit(const BufferCursor&) const override { return UnitKind::kAudioFrame; }
  uint32_t writeUnitHeader(uint8_t, uint8_t*) const override { return 0; }
  ByteSpan buildFrameHeader(const BufferCursor& sample) const override;
  // The ADTS header of a raw frame of `frameBytes` bytes (the template with the frame length,
  // header included, filled in), for callers that keep the header themselves.
  std::array<uint8_t, 7> frameHeaderFor(uint64_t frameBytes) const;

  const std::array<uint8_t, 7>& adtsTemplate() const { return adtsTemplate_; }
  uint8_t objectType() const { return objectType_; }
  uint32_t rate() const { return rate_; }
  uint32_t channels() const { return channels_; }

 private:
  uint8_t objectType_;
  uint32_t rate_;
  uint32_t channels_;
  std::array<uint8_t, 7> adtsTemplate_{};
  // Stable addresses: the sample outputs point into them.
  mutable std::deque<std::array<uint8_t, 7>> builtHeaders_;
};

// The sampling-frequency index of ISO/IEC 14496-3 table 1.18: the first rate of the table not
// above `rate`, 13 below 7350.
uint8_t samplingFrequencyIndexOf(uint32_t rate);
// The rate of an index 0-12, 0 otherwise.
uint32_t samplingFrequencyOfIndex(uint32_t index);

}  // namespace orbel::abr
