#include "pipeline/ts/TsProbe.h"

#include <cstring>

#include "parsers/ts/TsFields.h"
#include "tsp/PsiParser.h"

namespace orbel::abr {

namespace {

constexpr uint32_t kPmtHeaderBytes = 12;
constexpr uint32_t kEntryBytes = 5;
constexpr uint32_t kCrcBytes = 4;
constexpr uint8_t kTagLanguage = 0x0A;
constexpr uint8_t kTagAc3 = 0x6A;
constexpr uint8_t kTagEnhancedAc3 = 0x7A;
constexpr uint8_t kPrivateData = 0x06;
// The four codec tags, four characters each at offsets 0, 4, 8 and 12.
constexpr char kCodecTags[] = "AVC1H264HEVCMPG1";
constexpr int kTagAvc1 = 0;
constexpr int kTagH264 = 4;
constexpr int kTagHevc = 8;
constexpr int kTagMpg1 = 12;

uint16_t read12(const uint8_t* p) { return uint16_t((p[0] & 0x0F) << 8 | p[1]); }
uint16_t read13(const uint8_t* p) { return uint16_t((p[0] & 0x1F) << 8 | p[1]); }

// The elementary-stream loop of the PMT section that starts in a packet, bounded by the
// smaller of the section's end and the packet's end.
struct PmtLoop {
  const uint8_t* begin = nullptr;  // the first entry
  const uint8_t* limit = nullptr;
  const uint8_t* declaredEnd = nullptr;  // where the section says the loop ends
  const uint8_t* section = nullptr;      // the table_id byte
  bool crcInPacket = false;              // the section's CRC lies inside the packet

  static bool locate(const PacketBytes& payload, PmtLoop& loop) {
    if (payload.data == nullptr || payload.length < kPmtHeaderBytes) return false;
    const uint8_t* s = payload.data;
    const uint8_t* packetEnd = s + payload.length;
    const uint32_t sectionLength = read12(s + 1);
    const uint32_t programInfoLength = read12(s + 10);
    if (sectionLength < programInfoLength + 13) return false;
    loop.section = s;
    loop.begin = s + kPmtHeaderBytes;
    if (programInfoLength > uint32_t(packetEnd - loop.begin)) return false;
    loop.begin += programInfoLength;
    const uint32_t loopLength = sectionLength - programInfoLength - 13;
    const uint32_t room = uint32_t(packetEnd - loop.begin);
    loop.declaredEnd = loop.begin + (loopLength < room ? loopLength : room);
    loop.limit = loop.declaredEnd;
    loop.crcInPacket = loopLength + kCrcBytes <= room;
    if (loopLength > room) loop.declaredEnd = nullptr;  // the loop leaves the packet
    return true;
  }
};

// Calls `entry` (entry pointer, ES_info_length) for each whole entry inside the bound; the
// result is where the walk stopped.
template <class Entry>
const uint8_t* walkEntries(const PmtLoop& loop, Entry&& entry) {
  const uint8_t* p = loop.begin;
  while (loop.limit - p >= ptrdiff_t(kEntryBytes)) {
    const uint32_t esInfoLength = read12(p + 3);
    if (esInfoLength > uint32_t(loop.limit - p) - kEntryBytes) break;  // overruns the bound
    entry(p, esInfoLength);
    p += kEntryBytes + esInfoLength;
  }
  return p;
}

}  // namespace

PacketBytes TsProbe::payloadOf() const {
  switch (adaptationFieldControl()) {
    case 1: return {packet_ + 4, 184};
    case 3: {
      const uint32_t l = packet_[4];
      if (l + 1 < 184) return {packet_ + 5 + l, uint16_t(183 - l)};
      return {};
    }
    default: return {};
  }
}

PacketBytes TsProbe::sectionPayload() const {
  const PacketBytes payload = payloadOf();
  if (!payloadUnitStart() || payload.data == nullptr) return payload;
  const uint32_t pointer = payload.data[0];
  if (pointer + 1 < payload.length) {
    return {payload.data + pointer + 1, uint16_t(payload.length - pointer - 1)};
  }
  return {};
}

ClockTime TsProbe::readPcr(bool* discontinuity) const {
  if (!tsfields::hasAdaptationField(adaptationFieldControl()) || packet_[4] == 0) {
    return ClockTime::invalid();
  }
  const tsfields::AdaptationField a = tsfields::readAdaptationField(packet_);
  if (discontinuity != nullptr) *discontinuity = a.discontinuity;
  return a.pcrFlag ? ClockTime::fromPcr(a.pcrBase, a.pcrExtension) : ClockTime::invalid();
}

bool TsProbe::readPesStart(uint16_t& payloadLength, uint8_t* streamKind, ClockTime* pts,
                           ClockTime* dts, uint32_t* headerDataLength) const {
  if (pts != nullptr) *pts = ClockTime::invalid();
  if (dts != nullptr) *dts = ClockTime::invalid();
  if (!hasSync()) return false;
  const PacketBytes payload = payloadOf();
  payloadLength = payload.length;
  if (!payloadUnitStart() || payload.data == nullptr) return false;
  // The payload reaches to the end of the packet.
  const tsfields::PesFields f = tsfields::readPesFields(payload.data, payload.length, nullptr);
  if (f.available < 3 || f.startCodePrefix != 1) return false;
  const uint8_t high = f.streamId & 0xF0;
  if (high == 0xC0 || high == 0xE0) {
    if (streamKind != nullptr) *streamKind = high;
    if (f.packetLength != 0) {
      payloadLength = tsfields::pesPayloadLength(f.packetLength, f.headerDataLength);
    }
    // A time stamp counts only when its five bytes lie in the packet.
    const bool ptsWhole = f.available >= 14;
    const bool dtsWhole = f.available >= tsfields::kPesBytesWithDts;
    if ((f.ptsDtsFlags & 2) && ptsWhole && pts != nullptr) *pts = ClockTime::fromPcr(f.pts33, 0);
    if (f.ptsDtsFlags == 3 && dtsWhole && dts != nullptr) *dts = ClockTime::fromPcr(f.dts33, 0);
  }
  if (headerDataLength != nullptr) *headerDataLength = f.headerDataLength;
  return true;
}

bool TsProbe::markDiscontinuity() {
  if (writable_ == nullptr || !tsfields::hasAdaptationField(adaptationFieldControl()) ||
      writable_[4] == 0) {
    return false;
  }
  writable_[5] |= 0x80;
  return true;
}

bool TsProbe::blankPayload() {
  if (writable_ == nullptr) return false;
  constexpr uint8_t kStuffing = 0xFF;
  const bool adaptation = tsfields::hasAdaptationField(adaptationFieldControl());
  const uint8_t fieldLength = adaptation ? writable_[4] : 0;
  if (readPcr().isValid() && fieldLength <= kPacketBytes - 5) {
    // Adaptation field only (control 10): its length covers the rest of the packet.
    writable_[3] = uint8_t((writable_[3] & 0xCF) | 0x20);
    writable_[4] = uint8_t(kPacketBytes - 5);
    std::memset(writable_ + 5 + fieldLength, kStuffing, kPacketBytes - 5 - fieldLength);
    return true;
  }
  // A null packet: PID 0x1FFF, payload only, counter 0, the payload all stuffing.
  writable_[1] = 0x1F;
  writable_[2] = 0xFF;
  writable_[3] = 0x10;
  std::memset(writable_ + 4, kStuffing, kPacketBytes - 4);
  return true;
}

void TsProbe::streamTypeInfo(uint8_t streamType, bool& privateFlag, TrackDescriptor& descriptor,
                             bool& valid) {
  auto video = [&](int tag) {
    descriptor.kind = 1;
    std::memcpy(descriptor.codecTag, kCodecTags + tag, 4);
    valid = true;
  };
  auto audio = [&](int32_t format) {
    descriptor.kind = 0;
    descriptor.audioFormat = format;
    valid = true;
  };
  switch (streamType) {
    case 0x01: return video(kTagMpg1);
    case 0x02:
    case 0x80:
    case 0xDB: return video(kTagH264);
    case 0x10:
    case 0x1B: return video(kTagAvc1);
    case 0x24: return video(kTagHevc);
    case 0x03:
    case 0x04:
    case 0x11: return audio(0x80);
    case 0x0F:
    case 0x81:
    case 0x87:
    case 0xC1:
    case 0xC2:
    case 0xCF: return audio(0x2000);
    case kPrivateData:
      privateFlag = true;
      valid = false;
      return;
    default: valid = false; return;
  }
}

void TsProbe::applyEsDescriptors(const uint8_t* data, uint32_t length, bool privateFlag,
                                 TrackDescriptor& descriptor, bool& valid) {
  uint32_t at = 0;
  while (length - at >= 2) {
    const uint8_t tag = data[at];
    const uint32_t bodyLength = data[at + 1];
    if (bodyLength > length - at - 2) break;  // the descriptor runs past the entry
    const uint8_t* body = data + at + 2;
    if (tag == kTagLanguage && bodyLength >= 3) {
      std::memcpy(descriptor.languageCode, body, 3);
      descriptor.languageCode[3] = 0;
    } else if ((tag == kTagAc3 || tag == kTagEnhancedAc3) && privateFlag) {
      descriptor.kind = 0;
      descriptor.audioFormat = 0x2000;
      valid = true;
    }
    at += bodyLength + 2;
  }
}

uint32_t TsProbe::sectionCrc32(const uint8_t* data, uint32_t length, const uint8_t* end,
                               uint32_t crc) {
  if (end != nullptr && end >= data && uint64_t(end - data) < length) length = uint32_t(end - data);
  return psiParser::crc32Mpeg(data, length, crc);
}

void TsProbe::readPmtStreams(std::vector<TrackDescriptor>& list) const {
  list.clear();
  PmtLoop loop;
  if (!PmtLoop::locate(sectionPayload(), loop)) return;
  walkEntries(loop, [&](const uint8_t* entry, uint32_t esInfoLength) {
    TrackDescriptor d;
    d.id = read13(entry + 1);
    bool privateFlag = false;
    bool valid = false;
    streamTypeInfo(entry[0], privateFlag, d, valid);
    applyEsDescriptors(entry + kEntryBytes, esInfoLength, privateFlag, d, valid);
    if (valid) list.push_back(d);
  });
}

bool TsProbe::normalizePmtStreamTypes() {
  PmtLoop loop;
  if (writable_ == nullptr || !PmtLoop::locate(sectionPayload(), loop) ||
      loop.declaredEnd == nullptr || !loop.crcInPacket) {
    return false;
  }
  // First check that the entries add up to the section's loop exactly; only then write.
  if (walkEntries(loop, [](const uint8_t*, uint32_t) {}) != loop.declaredEnd) return false;
  bool replaced = false;
  walkEntries(loop, [&](const uint8_t* entry, uint32_t) {
    uint8_t* type = writable_ + (entry - packet_);
    const uint8_t before = *type;
    switch (before) {
      case 0xC1: *type = 0x81; break;
      case 0xC2: *type = 0x87; break;
      case 0xCF: *type = 0x0F; break;
      case 0xDB: *type = 0x1B; break;
      default: break;
    }
    replaced |= *type != before;
  });
  if (!replaced) return false;
  const uint32_t crc =
      sectionCrc32(loop.section, uint32_t(loop.declaredEnd - loop.section), nullptr, 0xFFFFFFFFu);
  uint8_t* out = writable_ + (loop.declaredEnd - packet_);
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(crc >> (24 - 8 * i));
  return true;
}

}  // namespace orbel::abr
