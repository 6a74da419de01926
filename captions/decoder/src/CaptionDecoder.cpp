#include "captions/CaptionDecoder.h"

#include <algorithm>
#include <cstring>

#include "bits/BitReader.h"

namespace captions {

namespace {

// The picture information record the element hands over: it has no source for one, so it
// is all zero (every SCTE 20 pair then counts as field 2).
constexpr std::size_t kPictureInformationSize = 32;
constexpr uint8_t kNoPictureInformation[kPictureInformationSize] = {};

void addTriplet(uint8_t* buffer, std::size_t& bytes, int first, uint8_t b1, uint8_t b2) {
  if (bytes + 3 > kTripletBufferSize) return;  // a triplet that does not fit is dropped
  buffer[bytes] = static_cast<uint8_t>(first);
  buffer[bytes + 1] = b1;
  buffer[bytes + 2] = b2;
  bytes += 3;
}

// The field an SCTE 20 pair belongs to, from the picture flags (structure in bits 0-1) and
// the entry's place among `count`.
int scte20Field(uint8_t flags, uint32_t count, uint32_t index) {
  const int structure = flags & 3;
  if (structure == 1) return 1;
  if (structure != 3) return 2;
  const bool topFirst = flags & kTopFieldFirst;
  const bool repeat = flags & kRepeatFirstField;
  if (count == 1) return 1;
  if (count == 2 && repeat) return 1;
  if (!topFirst && !repeat) return index == 0 ? 2 : 1;
  if (repeat && !topFirst) return index == 1 ? 1 : 2;
  if (topFirst && !repeat) return index == 0 ? 1 : 2;
  return index == 1 ? 2 : 1;
}

}  // namespace

CaptionDecoder::CaptionDecoder() {
  startUp();
  fullFlush();
  selectService(kLine21, 1);
}

void CaptionDecoder::startUp() {
  for (ByteQueue* q : {&dtvccInput_, &line21Input_, &translated_, &packets_, &service_}) q->clear();
  formatMode_ = kAutomatic;
  votes_.fill(kVoteStart);
  interpreter_.clearCommands();
}

int CaptionDecoder::command(uint32_t code, const uint8_t* data, std::size_t length) {
  if (length == 0) return kOk;
  switch (code) {
    case kCommandReset: fullFlush(); return kOk;
    case kCommandConfigure: {
      if (!data || length < 5) return kMissingArgument;
      if (data[0] != 0) fullFlush();
      if (data[1] == 3) return kOk;  // keep the selection
      const int kind = data[1] == 0 ? kCea708 : data[1] == 2 ? kLine21Channel : kLine21;
      return selectService(kind, data[0], 0, data[3], data[4]);
    }
    case kCommandData:
      if (!data) return kMissingArgument;
      decodeUserData(data, length);
      return kOk;
    case kCommandQuery: return kOk;
    default: return kNotAllowed;
  }
}

int CaptionDecoder::selectService(int kind, uint32_t number, int extra1, int extra2, int extra3) {
  (void)extra1;
  (void)extra3;
  if (number == 0) return kOk;
  kind_ = kind;
  number_ = number;
  if (kind == kCea708) {
    serviceNumber_ = number;
    interpreter_.setLine21Mode(kDigitalCaptions);
    return kOk;
  }
  serviceNumber_ = extra2;
  if (kind == kLine21Channel) {
    dataChannel_ = (number & 1) ? 1 : 2;
    return kOk;
  }
  if (number <= 4) {  // CC1 to CC4; above that no field is valid and the selection stays
    field_ = static_cast<int>((number + 1) / 2);
    dataChannel_ = (number & 1) ? 1 : 2;
    translator_.reset(field_, dataChannel_ - 1);
  }
  return kOk;
}

void CaptionDecoder::resetAssembler() { assembler_ = Assembler(); }

void CaptionDecoder::fullFlush() {
  for (ByteQueue* q : {&dtvccInput_, &line21Input_, &packets_, &service_, &translated_}) q->clear();
  votes_.fill(kVoteStart);
  resetAssembler();
  filter_ = Filter();
}

void CaptionDecoder::partialFlush() {
  for (ByteQueue* q : {&packets_, &service_, &translated_}) q->clear();
  filter_ = Filter();
}

bool CaptionDecoder::a53Selected() const {
  switch (formatMode_) {
    case kA53Only: return true;
    case kScte20Only: return false;
    default:
      if (votes_[kVoteA53Line21] > kVoteFrequent) return true;
      if (votes_[kVoteScte20] > kVoteFrequent) return false;
      return true;
  }
}

void CaptionDecoder::decodeUserData(const uint8_t* data, std::size_t length) {
  uint8_t copy[kDecodeCopyLimit];
  const std::size_t n = std::min(length, kDecodeCopyLimit);
  if (n) std::memcpy(copy, data, n);
  dataPath(kNoPictureInformation, kPictureInformationSize, copy, n, true);
}

void CaptionDecoder::detectUserData(const uint8_t* data, std::size_t length) {
  uint8_t copy[kDetectCopyLimit];
  const std::size_t n = std::min(length, kDetectCopyLimit);
  if (n) std::memcpy(copy, data, n);
  dataPath(kNoPictureInformation, kPictureInformationSize, copy, n, false);
}

void CaptionDecoder::dataPath(const uint8_t* pictureInformation,
                              std::size_t pictureInformationLength, const uint8_t* userData,
                              std::size_t userDataLength, bool decode) {
  if (!pictureInformation) pictureInformationLength = 0;
  if (!userData) userDataLength = 0;
  if (userDataLength == 0 && pictureInformationLength < 4) return;
  uint8_t flags = 0;
  if (pictureInformationLength >= 4) {
    flags = pictureInformation[2] & 3;
    if (pictureInformation[3] & 0x80) flags |= kTopFieldFirst;
    if (pictureInformation[3] & 0x02) flags |= kRepeatFirstField;
  }
  ParseResult found;
  parse(userData, userDataLength, flags, found);
  updateAvailability(found.found);
  if (!decode) return;

  if ((kind_ == kCea708 || kind_ == kLine21) && found.dtvccBytes > 0) {
    if (dtvccInput_.write(found.dtvcc, found.dtvccBytes)) dtvccInput_.commitWrite();
  }
  if ((kind_ == kLine21 || kind_ == kLine21Channel) && found.line21Bytes > 0) {
    if (line21Input_.write(found.line21, found.line21Bytes)) line21Input_.commitWrite();
  }

  if (dtvccInput_.available() > 0) {
    if (!assemble()) {
      fullFlush();
    } else if (packets_.available() > 0 && !filter()) {
      fullFlush();
    } else if (service_.available() > 0 && kind_ == kCea708) {
      interpreter_.process(service_);
    }
  }
  if (line21Input_.available() > 0 && (kind_ == kLine21 || kind_ == kLine21Channel)) {
    translator_.translate(line21Input_, translated_);
    if (translated_.available() > 0) interpreter_.process(translated_);
  }
}

void CaptionDecoder::parse(const uint8_t* data, std::size_t length, uint8_t pictureFlags,
                           ParseResult& out) {
  out.line21Bytes = out.dtvccBytes = 0;
  out.found = 0;
  for (int& v : votes_) v = v > 0 ? v - 1 : 0;
  if (!data) length = 0;
  if (length >= 2 && data[0] == 0x03 && (data[1] >> 4) == 0x8) {
    raise(kVoteScte20);
    if (!a53Selected()) parseScte20(data, length, pictureFlags, out);
  } else if (length >= 1 && data[0] == 0x04) {
    parseSeiStyle(data, length, out);
    if (out.line21Bytes) raise(kVoteA53Line21);
    if (out.dtvccBytes) raise(kVoteA53Dtvcc);
  } else if (length >= 4 && std::memcmp(data, "GA94", 4) == 0) {
    parseA53(data, length, a53Selected(), out);
    if (out.line21Bytes) raise(kVoteA53Line21);
    if (out.dtvccBytes) raise(kVoteA53Dtvcc);
  } else {
    parseItems(data, length, out);
    raise(out.line21Bytes ? kVoteItems : kVoteNone);
  }
}

void CaptionDecoder::parseA53(const uint8_t* data, std::size_t length, bool line21,
                              ParseResult& out) {
  std::size_t i = 0;
  while (i + 4 <= length) {
    if (std::memcmp(data + i, "GA94", 4) != 0) {
      ++i;
      continue;
    }
    if (i + 5 >= length) return;  // the structure runs past the end
    if (data[i + 4] != 0x03) {
      ++i;  // not caption data: on to the next "GA94"
      continue;
    }
    const uint8_t flags = data[i + 5];
    if (!(flags & 0x40)) return;  // process_cc_data_flag clear: what was found so far
    const unsigned count = flags & 0x1F;
    std::size_t at = i + 7;
    for (unsigned k = 0; k < count; ++k, at += 3) {
      if (at + 3 > length) return;
      const uint8_t marker = data[at], b1 = data[at + 1], b2 = data[at + 2];
      if (!(marker & 0x04)) continue;  // cc_valid
      const int type = marker & 3;
      if (type >= 2) {
        addTriplet(out.dtvcc, out.dtvccBytes, type, b1, b2);
        if (b1 || b2) out.found |= kCea708Present;
      } else if (line21) {
        addTriplet(out.line21, out.line21Bytes, type + 1, b1, b2);
        out.found |= kCea608Present;
      }
    }
    i = at;
  }
}

void CaptionDecoder::parseSeiStyle(const uint8_t* data, std::size_t length, ParseResult& out) {
  if (length < 8 || data[5] != 0x03) return;
  const uint8_t flags = data[7];
  if (!(flags & 0x40)) return;
  const unsigned count = flags & 0x1F;
  for (unsigned k = 0; k < count; ++k) {
    const std::size_t at = 9 + 3 * static_cast<std::size_t>(k);
    if (at + 3 > length) return;
    const uint8_t marker = data[at], b1 = data[at + 1], b2 = data[at + 2];
    if (!(marker & 0x04)) continue;
    const int type = marker & 3;
    if (type >= 2) {
      addTriplet(out.dtvcc, out.dtvccBytes, type, b1, b2);
      out.found |= kCea708Present;
    } else {
      addTriplet(out.line21, out.line21Bytes, type + 1, b1, b2);
      out.found |= kCea608Present;
    }
  }
}

void CaptionDecoder::parseScte20(const uint8_t* data, std::size_t length, uint8_t pictureFlags,
                                 ParseResult& out) {
  sentrava::bits::BitReader r;
  r.init(data, length);
  if (r.read(8) != 3) return;
  r.skip(7);
  if (r.read(1) != 1) return;
  const uint32_t count = r.read(5);
  if (r.overrun()) return;
  for (uint32_t index = 0; index < count; ++index) {
    r.skip(2);  // priority
    const uint32_t fieldNumber = r.read(2);
    const uint32_t lineOffset = r.read(5);
    const uint8_t b1 = static_cast<uint8_t>(r.read(8));
    const uint8_t b2 = static_cast<uint8_t>(r.read(8));
    r.skip(1);                // marker
    if (r.overrun()) return;  // the entry runs past the end
    if (fieldNumber == 0 || lineOffset != 11) continue;
    addTriplet(out.line21, out.line21Bytes, scte20Field(pictureFlags, count, index), b1, b2);
    out.found |= kCea608Present;
  }
}

void CaptionDecoder::parseItems(const uint8_t* data, std::size_t length, ParseResult& out) {
  std::size_t i = 0;
  while (i < length) {
    if (i + 3 <= length && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return;
    const std::size_t size = data[i];
    if (i + 1 + size > length) return;  // the item would pass the end
    if (size >= 3 && data[i + 1] == 9) {
      addTriplet(out.line21, out.line21Bytes, 1, data[i + 2], data[i + 3]);
      out.found |= kCea608Present;
    }
    i += 1 + size;
  }
}

void CaptionDecoder::registerAvailabilityCallback(AvailabilityCallback callback, int32_t player) {
  callback_ = std::move(callback);
  callbackPlayer_ = callback_ ? player : -1;
}

void CaptionDecoder::updateAvailability(uint8_t found) {
  auto call = [this] {
    if (callback_) callback_(callbackPlayer_);
  };
  if (availability_ == kAvailabilityUnknown) {
    availability_ = found;
    call();
    return;
  }
  for (uint8_t bit : {kCea608Present, kCea708Present}) {
    if (!(availability_ & bit) && (found & bit)) {
      availability_ |= bit;
      call();
    }
  }
  if (accumulate_) return;
  for (uint8_t bit : {kCea608Present, kCea708Present}) {
    if ((availability_ & bit) && !(found & bit)) {
      availability_ &= static_cast<uint8_t>(~bit);
      call();
    }
  }
}

bool CaptionDecoder::assemble() {
  uint8_t t[3];
  auto readTriplet = [&] {
    for (uint8_t& byte : t) dtvccInput_.readByte(&byte);
  };
  if (assembler_.state == AssemblerState::stopped) {
    // Stopped until the next full flush: one triplet is dropped per call.
    if (dtvccInput_.unread() >= 3) readTriplet();
    dtvccInput_.commitRead();
    return true;
  }
  bool ok = true;
  while (ok && dtvccInput_.unread() >= 3) {
    readTriplet();
    const int type = t[0];
    if (type == 3) {
      // DTVCC_PACKET_START: what the packets queue holds goes out as it is.
      packets_.commitWrite();
      const int sequence = t[1] >> 6;
      if (!assembler_.first && sequence != 0 && sequence < assembler_.lastSequence &&
          kind_ == kCea708) {
        partialFlush();
      }
      assembler_.first = false;
      assembler_.lastSequence = sequence;
      const int sizeCode = (t[1] & 0x3F) == 0 ? 64 : (t[1] & 0x3F);
      assembler_.length = 2 * sizeCode - 1;
      if (static_cast<std::size_t>(assembler_.length) > packets_.writable()) {
        assembler_.state = AssemblerState::stopped;
        break;
      }
      packets_.writeByte(t[2]);
      assembler_.collected = 1;
      assembler_.state = assembler_.collected >= assembler_.length ? AssemblerState::waiting
                                                                   : AssemblerState::inPacket;
    } else if (assembler_.state == AssemblerState::inPacket && type == 2) {
      const uint8_t data[2] = {t[1], t[2]};
      if (!packets_.write(data, 2)) {
        ok = false;
        break;
      }
      assembler_.collected += 2;
      if (assembler_.collected >= assembler_.length) assembler_.state = AssemblerState::waiting;
    }
    // Any other triplet while waiting is dropped.
  }
  dtvccInput_.commitRead();
  packets_.commitWrite();
  return ok;
}

bool CaptionDecoder::filter() {
  auto decide = [this] {
    if (filter_.blockSize == 0 || filter_.service == 0) {
      filter_.state = FilterState::header;  // null blocks and padding, one byte at a time
    } else {
      filter_.state =
          filter_.service == serviceNumber_ ? FilterState::copying : FilterState::skipping;
    }
  };
  uint8_t b;
  while (packets_.readByte(&b)) {
    switch (filter_.state) {
      case FilterState::header:
        filter_.service = b >> 5;
        filter_.blockSize = b & 0x1F;
        filter_.taken = 0;
        if (filter_.service == 7) {
          filter_.state = FilterState::extendedHeader;
        } else {
          decide();
        }
        break;
      case FilterState::extendedHeader:
        filter_.service = b & 0x3F;
        decide();
        break;
      case FilterState::copying:
      case FilterState::skipping:
        // A copy that does not fit the service queue is lost.
        if (filter_.state == FilterState::copying && service_.writable() > 0) service_.writeByte(b);
        if (++filter_.taken >= filter_.blockSize) filter_.state = FilterState::header;
        break;
    }
  }
  packets_.commitRead();
  service_.commitWrite();
  return true;
}

}  // namespace captions
