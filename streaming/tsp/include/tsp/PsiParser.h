// Parser of the Program Association Table and the Program Map Table of the one program a
// transport stream carries (ISO/IEC 13818-1 2.4.4). It tells the program handler what the
// program holds: its video stream, its audio streams with their languages, the PCR PID, the
// PID of the timed-metadata (ID3) stream and the caption service descriptor.
//
// The program handler hands it every TS packet that begins or continues a PSI section and
// then asks for the current PMT. Every complete section is parsed again when it repeats
// (version and section numbers are not followed). A malformed packet or section raises
// DataError; the caller catches PsiParserException.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orbel::psiParser {

class PsiParserException {};
class DataError : public PsiParserException {};

enum class StreamCategory : int32_t { Video = 0, Audio = 1, Metadata = 2, Other = 3 };

StreamCategory categoryOfStreamType(int32_t streamType);

class PsiDescriptor {
 public:
  // From the tag byte on; the caller has checked that descriptor_length bytes follow.
  explicit PsiDescriptor(const uint8_t* bytes);

  uint8_t tag() const { return tag_; }
  int32_t length() const { return static_cast<int32_t>(payload_.size()) + 2; }  // whole descriptor
  const std::vector<uint8_t>& payload() const { return payload_; }
  // A metadata_descriptor (0x26) or metadata_pointer_descriptor (0x25) whose application
  // format is 0xFFFF followed by the format identifier "ID3".
  bool isId3Metadata() const { return id3_; }
  // false when index is outside the payload or out is null.
  bool byteAt(uint32_t index, uint8_t* out) const;

 private:
  uint8_t tag_;
  bool id3_;
  std::vector<uint8_t> payload_;
};

using DescriptorRef = std::shared_ptr<const PsiDescriptor>;

// Told of every caption service descriptor (tag 0x86) in every PMT section parsed, repeats
// included; the program handler compares to notice real changes.
using CaptionDescriptorListener = std::function<void(const DescriptorRef&)>;

struct PmtStreamEntry;
struct PmtSection;
class PsiPacketBuffer;

class StreamInfo {
 public:
  StreamInfo() = default;
  explicit StreamInfo(std::shared_ptr<const PmtStreamEntry> entry) : entry_(std::move(entry)) {}
  explicit operator bool() const { return entry_ != nullptr; }

  uint16_t elementaryPid() const;
  // The stream_type; 0x06 with an AC-3 descriptor (tag 0x6A) reads 0x81.
  int32_t streamType() const;
  StreamCategory category() const;
  int32_t esInfoLength() const;
  // The ISO 639 code of the first ISO_639_language_descriptor (its first three bytes, so an
  // audio_type that follows never spoils it); "---" without one.
  std::string language() const;
  const std::vector<DescriptorRef>& descriptors() const;
  DescriptorRef captionDescriptor() const;  // the last of tag 0x86, or null
  bool isId3Metadata() const;

 private:
  std::shared_ptr<const PmtStreamEntry> entry_;
};

// A parsed PMT section; keeps its entries alive after the parser has moved on.
class Pmt {
 public:
  Pmt() = default;
  explicit Pmt(std::shared_ptr<const PmtSection> section) : section_(std::move(section)) {}
  explicit operator bool() const { return section_ != nullptr; }

  StreamInfo firstVideoStream() const;
  std::vector<StreamInfo> audioStreams() const;
  std::vector<StreamInfo> streams() const;
  DescriptorRef captionServiceDescriptor() const;  // of the first entry that has one
  int32_t pcrPid() const;                          // -1 for an empty handle
  // 65535 without a timed-metadata entry, -1 for an empty handle.
  int32_t metadataPid() const;
  int32_t programNumber() const;  // -1 for an empty handle
  int32_t pid() const;            // the PID the section came on; -1 for an empty handle

 private:
  std::shared_ptr<const PmtSection> section_;
};

class PsiParser {
 public:
  explicit PsiParser(CaptionDescriptorListener captionListener = {});
  ~PsiParser();
  PsiParser(PsiParser&&) noexcept;
  PsiParser& operator=(PsiParser&&) noexcept;

  // Takes any number of bytes of whole 188-byte packets, cut anywhere. Throws DataError;
  // the bytes after the failing packet are dropped.
  void feed(const uint8_t* bytes, size_t count);
  // The PMT of the program kept, or an empty handle while the PAT or that PMT is not parsed.
  Pmt firstProgramPmt() const;

  bool patParsed() const;
  uint16_t pmtPid() const;      // 0xFFFF until a PAT names one
  uint16_t networkPid() const;  // 0xFFFF until a PAT names one
  uint16_t programNumber() const;

 private:
  std::unique_ptr<PsiPacketBuffer> buffer_;
};

// CRC-32/MPEG-2 of ISO/IEC 13818-1 Annex A over the bytes, continuing from `crc` (the
// initial value of a section is all ones; no final inversion). The one CRC of the PSI readers
// of the processor and of the adaptive-streaming engine.
uint32_t crc32Mpeg(const uint8_t* bytes, size_t length, uint32_t crc = 0xFFFFFFFFu);
// The CRC over the first length - 4 bytes equals the last four (big-endian); false below 4.
bool psiSectionCrcOk(const uint8_t* section, size_t length);

}  // namespace orbel::psiParser
