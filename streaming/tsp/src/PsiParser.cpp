#include "tsp/PsiParser.h"

#include <algorithm>
#include <array>

namespace orbel::psiParser {

namespace {

constexpr size_t kPacketSize = 188;
constexpr uint16_t kNoPid = 0xFFFF;
constexpr uint8_t kTagLanguage = 0x0A;
constexpr uint8_t kTagMetadataPointer = 0x25;
constexpr uint8_t kTagMetadata = 0x26;
constexpr uint8_t kTagAc3 = 0x6A;
constexpr uint8_t kTagCaptionService = 0x86;
constexpr int32_t kStreamTypePrivateData = 0x06;
constexpr int32_t kStreamTypeAc3 = 0x81;
constexpr int32_t kStreamTypeId3 = 0x15;

// CRC-32/MPEG-2: polynomial 0x04C11DB7, most significant bit first.
constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

uint16_t read13(const uint8_t* p) { return uint16_t((p[0] & 0x1F) << 8 | p[1]); }
uint16_t read12(const uint8_t* p) { return uint16_t((p[0] & 0x0F) << 8 | p[1]); }
uint16_t read16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Collects one section from the payloads of the packets that carry it. A section's length
// becomes known once its first three bytes are in, which need not be in the packet where it
// starts.
class SectionAssembly {
 public:
  void reset() {
    bytes_.clear();
    expected_ = 0;
    active_ = false;
  }

  // Feeds payload bytes; a unit start begins a new section. Calls parse(section, length)
  // once the section is complete; bytes behind its end are ignored.
  template <typename Parse>
  void take(bool unitStart, const uint8_t* data, size_t length, Parse&& parse) {
    if (unitStart) {
      reset();
      active_ = true;
      if (length >= 3) {
        const size_t total = totalOf(data);
        if (total <= length) {  // the whole section lies in this packet
          active_ = false;
          parse(data, total);
          return;
        }
      }
    } else if (!active_) {
      return;
    }
    while (length > 0) {
      const size_t want = (expected_ ? expected_ : 3) - bytes_.size();
      const size_t n = std::min(want, length);
      bytes_.insert(bytes_.end(), data, data + n);
      data += n;
      length -= n;
      if (!expected_) {
        if (bytes_.size() == 3) expected_ = totalOf(bytes_.data());
        continue;
      }
      if (bytes_.size() == expected_) {
        const std::vector<uint8_t> section = std::move(bytes_);
        reset();
        parse(section.data(), section.size());
        return;
      }
    }
  }

  bool active() const { return active_; }

 private:
  // section_syntax_indicator must be set; the length runs from table_id to the CRC's end.
  size_t totalOf(const uint8_t* header) {
    if (!(header[1] & 0x80)) {
      reset();
      throw DataError();
    }
    return size_t(read12(header + 1)) + 3;
  }

  std::vector<uint8_t> bytes_;
  size_t expected_ = 0;
  bool active_ = false;
};

}  // namespace

StreamCategory categoryOfStreamType(int32_t streamType) {
  switch (streamType) {
    case 0x01:
    case 0x02:
    case 0x1B: return StreamCategory::Video;
    case 0x03:
    case 0x04:
    case 0x0F:
    case 0x11:
    case 0x81:
    case 0x8A: return StreamCategory::Audio;
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x18:
    case 0x19: return StreamCategory::Metadata;
    default: return StreamCategory::Other;
  }
}

PsiDescriptor::PsiDescriptor(const uint8_t* bytes)
    : tag_(bytes[0]), payload_(bytes + 2, bytes + 2 + bytes[1]) {
  static constexpr uint8_t kId3Format[] = {0xFF, 0xFF, 'I', 'D', '3'};
  id3_ = (tag_ == kTagMetadata || tag_ == kTagMetadataPointer) && payload_.size() >= 5 &&
         std::equal(kId3Format, kId3Format + 5, payload_.begin());
}

bool PsiDescriptor::byteAt(uint32_t index, uint8_t* out) const {
  if (!out || index >= payload_.size()) return false;
  *out = payload_[index];
  return true;
}

struct PmtStreamEntry {
  int32_t streamType = 0;
  uint16_t pid = 0;
  int32_t esInfoLength = 0;
  StreamCategory category = StreamCategory::Other;
  std::vector<DescriptorRef> descriptors;
  DescriptorRef captionDescriptor;
  bool id3 = false;
};

struct PmtSection {
  uint16_t pid = kNoPid;
  uint16_t programNumber = 0;
  uint16_t pcrPid = 0;
  uint16_t metadataPid = kNoPid;
  std::vector<std::shared_ptr<const PmtStreamEntry>> streams;
  bool parsed = false;
};

namespace {

// One elementary-stream entry from its stream_type byte on; esInfoLength bytes of descriptors
// follow the 5-byte head and the caller has checked that they are there.
std::shared_ptr<PmtStreamEntry> makeEntry(const uint8_t* e,
                                          const CaptionDescriptorListener& captions) {
  auto entry = std::make_shared<PmtStreamEntry>();
  entry->streamType = e[0];
  entry->pid = read13(e + 1);
  entry->esInfoLength = read12(e + 3);
  entry->category = categoryOfStreamType(entry->streamType);
  const uint8_t* d = e + 5;
  const size_t loop = size_t(entry->esInfoLength);
  bool ac3 = false;
  for (size_t pos = 0; pos + 2 <= loop && pos + 2 + d[pos + 1] <= loop; pos += 2 + d[pos + 1]) {
    auto descriptor = std::make_shared<const PsiDescriptor>(d + pos);
    // Any ID3 metadata descriptor marks the entry, whatever descriptors follow it.
    entry->id3 = entry->id3 || descriptor->isId3Metadata();
    ac3 = ac3 || descriptor->tag() == kTagAc3;
    if (descriptor->tag() == kTagCaptionService) {
      entry->captionDescriptor = descriptor;
      if (captions) captions(descriptor);
    }
    entry->descriptors.push_back(std::move(descriptor));
  }
  if (entry->streamType == kStreamTypePrivateData && ac3) {
    entry->streamType = kStreamTypeAc3;
    entry->category = StreamCategory::Audio;
  }
  return entry;
}

void parsePmt(PmtSection& pmt, uint16_t pid, const uint8_t* s, size_t length,
              const CaptionDescriptorListener& captions) {
  if (length < 16 || !psiSectionCrcOk(s, length) || s[0] != 0x02) throw DataError();
  pmt.pid = pid;
  pmt.programNumber = read16(s + 3);
  pmt.pcrPid = read13(s + 8);
  const size_t programInfoLength = read12(s + 10);
  const uint8_t* entries = s + 12 + programInfoLength;
  const int64_t loop = int64_t(length) - 16 - int64_t(programInfoLength);
  for (int64_t used = 0; used + 5 <= loop;) {
    const uint8_t* e = entries + used;
    const int64_t size = 5 + int64_t(read12(e + 3));
    if (used + size > loop) break;  // an entry reaching past the loop ends it
    auto entry = makeEntry(e, captions);
    if (entry->streamType == kStreamTypeId3 && entry->id3) pmt.metadataPid = entry->pid;
    pmt.streams.push_back(std::move(entry));
    used += size;
  }
  pmt.parsed = true;
}

}  // namespace

// The PAT of the stream, the PMT section of its program, and the assembly of both.
class PatSection {
 public:
  explicit PatSection(CaptionDescriptorListener captions) : captions_(std::move(captions)) {}

  bool parsed() const { return parsed_; }
  uint16_t pmtPid() const { return pmtPid_; }
  uint16_t networkPid() const { return networkPid_; }
  uint16_t programNumber() const { return programNumber_; }
  bool acceptsPid(uint16_t pid) const { return parsed_ && pid == pmtPid_; }

  std::shared_ptr<const PmtSection> currentPmt() const {
    return parsed_ && pmt_ && pmt_->parsed ? pmt_ : nullptr;
  }

  // tail: the bytes in front of a new section's start that end the previous section.
  void handlePayload(uint16_t pid, bool unitStart, const uint8_t* data, size_t length,
                     const uint8_t* tail, size_t tailLength) {
    tailFailed_ = false;
    if (pid == 0) {
      auto parse = [this](const uint8_t* s, size_t n) { parsePat(s, n); };
      finishTail(patAssembly_, tail, tailLength, parse);
      patAssembly_.take(unitStart, data, length, parse);
    } else if (acceptsPid(pid)) {
      handlePmtPayload(pid, unitStart, data, length, tail, tailLength);
    } else {
      throw DataError();
    }
    if (tailFailed_) throw DataError();
  }

 private:
  template <typename Parse>
  void finishTail(SectionAssembly& assembly, const uint8_t* tail, size_t length, Parse&& parse) {
    if (length == 0 || !assembly.active()) return;
    try {
      assembly.take(false, tail, length, parse);
    } catch (const DataError&) {
      tailFailed_ = true;  // reported once the new section has been taken in
    }
  }

  void parsePmtInto(uint16_t pid, const uint8_t* s, size_t n) {
    parsePmt(*pmt_, pid, s, n, captions_);
  }

  void handlePmtPayload(uint16_t pid, bool unitStart, const uint8_t* data, size_t length,
                        const uint8_t* tail, size_t tailLength) {
    auto parse = [this, pid](const uint8_t* s, size_t n) { parsePmtInto(pid, s, n); };
    if (pmt_ && !pmt_->parsed) finishTail(pmtAssembly_, tail, tailLength, parse);
    if (unitStart) {
      // A new section replaces the current one; a Pmt handle given out keeps its own.
      pmt_ = std::make_shared<PmtSection>();
    } else if (!pmt_ || pmt_->parsed) {
      return;
    }
    pmtAssembly_.take(unitStart, data, length, parse);
    if (pmt_ && pmt_->parsed && pmt_->programNumber != programNumber_) pmt_.reset();
  }

  void parsePat(const uint8_t* s, size_t length) {
    if (length < 12 || !psiSectionCrcOk(s, length) || s[0] != 0x00) throw DataError();
    // Whole 4-byte entries only, between the 8-byte header and the CRC.
    const size_t entries = (length - 12) / 4;
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* e = s + 8 + 4 * i;
      const uint16_t number = read16(e);
      const uint16_t pid = read13(e + 2);
      if (number == 0) {
        networkPid_ = pid;
      } else {
        if (pid != pmtPid_) pmtAssembly_.reset();  // a PMT half-read on the old PID
        pmtPid_ = pid;
        programNumber_ = number;
      }
    }
    parsed_ = true;
  }

  CaptionDescriptorListener captions_;
  SectionAssembly patAssembly_;
  SectionAssembly pmtAssembly_;
  std::shared_ptr<PmtSection> pmt_;
  bool parsed_ = false;
  bool tailFailed_ = false;
  uint16_t pmtPid_ = kNoPid;
  uint16_t networkPid_ = kNoPid;
  uint16_t programNumber_ = 0;
};

class PsiPacketBuffer {
 public:
  explicit PsiPacketBuffer(CaptionDescriptorListener captions) : pat_(std::move(captions)) {}

  void feed(const uint8_t* bytes, size_t n) {
    if (!partial_.empty()) {
      const size_t need = kPacketSize - partial_.size();
      if (n < need) {
        partial_.insert(partial_.end(), bytes, bytes + n);
        return;
      }
      partial_.insert(partial_.end(), bytes, bytes + need);
      bytes += need;
      n -= need;
      const std::vector<uint8_t> packet = std::move(partial_);
      partial_.clear();
      processPacket(packet.data());
    }
    for (; n >= kPacketSize; bytes += kPacketSize, n -= kPacketSize) processPacket(bytes);
    partial_.assign(bytes, bytes + n);
  }

  const PatSection& pat() const { return pat_; }

 private:
  void processPacket(const uint8_t* p) {
    try {
      processChecked(p);
    } catch (const DataError&) {
      partial_.clear();
      throw;
    }
  }

  void processChecked(const uint8_t* p) {
    if (p[0] != 0x47) throw DataError();
    const uint16_t pid = read13(p + 1);
    const bool unitStart = p[1] & 0x40;
    if (pid != 0 && !pat_.acceptsPid(pid)) return;
    if (p[3] & 0x80) throw DataError();     // scrambled
    if (!(p[3] & 0x10)) throw DataError();  // no payload
    size_t offset = 4;
    size_t length = 184;
    if (p[3] & 0x20) {
      const size_t adaptation = p[4];
      if (adaptation > 184) throw DataError();
      offset = 5 + adaptation;
      length = adaptation >= 183 ? 0 : 183 - adaptation;
    }
    const uint8_t* payload = p + offset;
    if (!unitStart) {
      pat_.handlePayload(pid, false, payload, length, nullptr, 0);
      return;
    }
    if (length == 0) throw DataError();
    const size_t pointer = payload[0];
    if (length - 1 <= pointer) throw DataError();
    pat_.handlePayload(pid, true, payload + 1 + pointer, length - 1 - pointer, payload + 1,
                       pointer);
  }

  PatSection pat_;
  std::vector<uint8_t> partial_;
};

PsiParser::PsiParser(CaptionDescriptorListener captionListener)
    : buffer_(std::make_unique<PsiPacketBuffer>(std::move(captionListener))) {}
PsiParser::~PsiParser() = default;
PsiParser::PsiParser(PsiParser&&) noexcept = default;
PsiParser& PsiParser::operator=(PsiParser&&) noexcept = default;

void PsiParser::feed(const uint8_t* bytes, size_t count) {
  if (bytes && count) buffer_->feed(bytes, count);
}

Pmt PsiParser::firstProgramPmt() const { return Pmt(buffer_->pat().currentPmt()); }
bool PsiParser::patParsed() const { return buffer_->pat().parsed(); }
uint16_t PsiParser::pmtPid() const { return buffer_->pat().pmtPid(); }
uint16_t PsiParser::networkPid() const { return buffer_->pat().networkPid(); }
uint16_t PsiParser::programNumber() const { return buffer_->pat().programNumber(); }

StreamInfo Pmt::firstVideoStream() const {
  if (section_)
    for (const auto& s : section_->streams)
      if (s->category == StreamCategory::Video) return StreamInfo(s);
  return StreamInfo();
}

std::vector<StreamInfo> Pmt::audioStreams() const {
  std::vector<StreamInfo> audio;
  if (section_)
    for (const auto& s : section_->streams)
      if (s->category == StreamCategory::Audio) audio.emplace_back(s);
  return audio;
}

std::vector<StreamInfo> Pmt::streams() const {
  std::vector<StreamInfo> all;
  if (section_)
    for (const auto& s : section_->streams) all.emplace_back(s);
  return all;
}

DescriptorRef Pmt::captionServiceDescriptor() const {
  if (section_)
    for (const auto& s : section_->streams)
      if (s->captionDescriptor) return s->captionDescriptor;
  return nullptr;
}

int32_t Pmt::pcrPid() const { return section_ ? section_->pcrPid : -1; }
int32_t Pmt::metadataPid() const { return section_ ? section_->metadataPid : -1; }
int32_t Pmt::programNumber() const { return section_ ? section_->programNumber : -1; }
int32_t Pmt::pid() const { return section_ ? section_->pid : -1; }

uint16_t StreamInfo::elementaryPid() const { return entry_ ? entry_->pid : kNoPid; }
int32_t StreamInfo::streamType() const { return entry_ ? entry_->streamType : -1; }
StreamCategory StreamInfo::category() const {
  return entry_ ? entry_->category : StreamCategory::Other;
}
int32_t StreamInfo::esInfoLength() const { return entry_ ? entry_->esInfoLength : 0; }
DescriptorRef StreamInfo::captionDescriptor() const {
  return entry_ ? entry_->captionDescriptor : nullptr;
}
bool StreamInfo::isId3Metadata() const { return entry_ && entry_->id3; }

const std::vector<DescriptorRef>& StreamInfo::descriptors() const {
  static const std::vector<DescriptorRef> kNone;
  return entry_ ? entry_->descriptors : kNone;
}

std::string StreamInfo::language() const {
  if (entry_) {
    for (const auto& d : entry_->descriptors) {
      if (d->tag() != kTagLanguage) continue;
      // ISO_639_language_code is the first three bytes; audio_type follows.
      std::string code;
      for (size_t i = 0; i < 3 && i < d->payload().size() && d->payload()[i] != 0; ++i)
        code.push_back(static_cast<char>(d->payload()[i]));
      if (!code.empty()) return code;
      break;
    }
  }
  return "---";
}

uint32_t crc32Mpeg(const uint8_t* bytes, size_t length, uint32_t crc) {
  for (size_t i = 0; i < length; ++i) crc = crc << 8 ^ kCrcTable[(crc >> 24 ^ bytes[i]) & 0xFF];
  return crc;
}

bool psiSectionCrcOk(const uint8_t* section, size_t length) {
  if (length < 4) return false;
  const uint8_t* c = section + length - 4;
  const uint32_t stored = uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3];
  return crc32Mpeg(section, length - 4) == stored;
}

}  // namespace orbel::psiParser
