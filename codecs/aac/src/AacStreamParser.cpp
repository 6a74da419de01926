#include "AacStreamParser.h"

#include <cstring>

#include "AacDecoder.h"
#include "AacSyntax.h"
#include "AacTables.h"
#include "host/TspOs.h"

namespace sentrava::aac {
namespace {

// Sampling frequency by index, with the 24-bit escape of index 15.
int readSampleRate(AacBitReader& r) {
  int index = static_cast<int>(r.read(4));
  if (index == 15) return static_cast<int>(r.read(24));
  return sampleRateOfIndex(index);
}

void readGaSpecificConfig(AacBitReader& r, AacAudioConfig* c, int objectType, int* result) {
  c->frameLengthFlag = static_cast<int>(r.read(1));
  if (r.read(1)) r.read(14);  // dependsOnCoreCoder, coreCoderDelay
  int extensionFlag = static_cast<int>(r.read(1));
  if (c->channelConfiguration == 0) {
    int elements = readProgramConfigElement(r);
    if (elements >= 0) c->channelConfiguration = elements;
  }
  if (objectType == 6 || objectType == 20) r.read(3);  // layerNr
  if (extensionFlag) {
    if (objectType == 22) {
      c->numOfSubFrame = static_cast<int>(r.read(5));
      c->layerLength = static_cast<int>(r.read(11));
    }
    if (objectType == 17 || objectType == 19 || objectType == 20 || objectType == 23) r.read(3);
    if (r.read(1)) *result = kAacUnsupported;  // extensionFlag3
  }
}

}  // namespace

int parseAudioSpecificConfig(AacBitReader& r, AacAudioConfig* c) {
  std::memset(c, 0, sizeof(*c));
  c->sbrPresent = -1;
  c->configStart = r.bitPosition();
  int result = kAacOk;
  if (adtsHeaderPlausible(r.peek32()) && r.bitsLeft() >= 28) {
    // An ADTS header in place of the configuration.
    r.skipBits(16);
    c->objectType = static_cast<int>(r.read(2)) + 1;
    c->sampleRate = sampleRateOfIndex(static_cast<int>(r.read(4)));
    r.read(1);
    c->channelConfiguration = static_cast<int>(r.read(3));
  } else {
    int objectType = static_cast<int>(r.read(5));
    c->sampleRate = readSampleRate(r);
    c->channelConfiguration = static_cast<int>(r.read(4));
    if (objectType == 5 || objectType == 29) {
      // Explicit SBR (and, for 29, parametric stereo) signalling: extension rate, core type.
      c->sbrPresent = 1;
      c->extensionObjectType = 5;
      c->extensionSampleRate = readSampleRate(r);
      objectType = static_cast<int>(r.read(5));
    }
    c->objectType = objectType;
    switch (objectType) {
      case 1:
      case 2:
      case 3:
      case 4:
      case 6:
      case 7: readGaSpecificConfig(r, c, objectType, &result); break;
      case 8:
      case 9:
      case 12:
      case 13:
      case 14:
      case 15:
      case 16:
      case 24:
      case 25:
      case 26:
      case 27:
      case 28: result = kAacUnsupported; break;
      case 17:
      case 19:
      case 20:
      case 21:
      case 22:
      case 23: {
        readGaSpecificConfig(r, c, objectType, &result);
        int epConfig = static_cast<int>(r.read(2));
        if (epConfig == 2 || epConfig == 3) result = kAacUnsupported;
        break;
      }
      default: break;
    }
  }
  if (r.isOverrun()) return kAacUnsupported;
  if (result != kAacOk) return result;
  c->marker = AacAudioConfig::kParsed;
  c->configBytes = (r.bitPosition() - c->configStart + 7) / 8;
  return kAacOk;
}

// ---------------------------------------------------------------------------------------------
// LOAS / LATM

LatmDemuxer::LatmDemuxer()
    : config_(std::make_unique<Config>()), work_(std::make_unique<Config>()) {
  payload_ = static_cast<std::uint8_t*>(TspOs::alloc(kPayloadBytes));
}

LatmDemuxer::~LatmDemuxer() { TspOs::free(payload_); }

int LatmDemuxer::parseStreamMuxConfig(AacBitReader& r, Config& c) {
  c = Config{};
  if (r.read(1)) return kAacBadArgument;  // audioMuxVersion 1
  c.allStreamsSameTimeFraming = static_cast<int>(r.read(1));
  c.numSubFrames = static_cast<int>(r.read(6));
  c.numProgram = static_cast<int>(r.read(4));
  int stream = 0;
  for (int prog = 0; prog <= c.numProgram; ++prog) {
    c.numLayer[prog] = static_cast<int>(r.read(3));
    for (int lay = 0; lay <= c.numLayer[prog]; ++lay) {
      c.streamIndex[prog][lay] = stream;
      c.programOf[stream] = prog;
      c.layerOf[stream] = lay;
      int useSameConfig = (prog == 0 && lay == 0) ? 0 : static_cast<int>(r.read(1));
      if (useSameConfig && stream > 0) {
        c.audio[stream] = c.audio[stream - 1];
      } else {
        AacAudioConfig& a = c.audio[stream];
        parseAudioSpecificConfig(r, &a);
        if (r.isOverrun()) return kAacNeedMore;
        bool typeOk =
            a.objectType == 1 || a.objectType == 2 || a.objectType == 5 || a.objectType == 29;
        if (!typeOk || a.sampleRate < 0 || a.channelConfiguration < 0 ||
            a.channelConfiguration > 64)
          return kAacUnsupported;
      }
      int type = static_cast<int>(r.read(3));
      c.frameLengthType[stream] = type;
      switch (type) {
        case 0:
          r.read(8);  // latmBufferFullness
          if (!c.allStreamsSameTimeFraming) r.read(6);
          break;
        case 1: c.frameLength[stream] = static_cast<int>(r.read(9)); break;
        case 2: return kAacBadArgument;
        case 3:
        case 4:
        case 5: r.read(6); break;
        default: r.read(1); break;
      }
      ++stream;
    }
  }
  c.streamCount = stream;
  if (r.read(1)) {  // otherDataPresent: otherDataLenBits as escape bytes
    int guard = 0;
    while (r.read(1) && !r.isOverrun() && ++guard < 8) r.read(8);
    r.read(8);
  }
  if (r.read(1)) r.read(8);  // crcCheckPresent, crcCheckSum
  if (r.isOverrun()) return kAacNeedMore;
  c.valid = true;
  return kAacOk;
}

int LatmDemuxer::parseAudioMuxElement(AacBitReader& r) {
  int useSameStreamMux = static_cast<int>(r.read(1));
  if (useSameStreamMux) {
    if (r.isOverrun()) return kAacNeedMore;
    if (!config_->valid) {
      r.byteAlign();
      return kAacBadArgument;
    }
    return kAacOk;
  }
  int result = parseStreamMuxConfig(r, *work_);
  if (result != kAacOk) return result;
  std::swap(config_, work_);
  return kAacOk;
}

// PayloadLengthInfo and PayloadMux of one sub-frame: copies program 0, layer 0's payload.
int LatmDemuxer::parseSubFrame(AacBitReader& r) {
  const Config& c = *config_;
  int order[kStreams];
  int orderCount = 0;
  for (int s = 0; s < c.streamCount; ++s) muxSlotLengthBytes_[s] = 0;
  auto readLength = [&](int s) {
    switch (c.frameLengthType[s]) {
      case 0: {
        std::uint32_t sum = 0, tmp;
        int guard = 0;
        do {
          tmp = r.read(8);
          sum += tmp;
        } while (tmp == 255 && !r.isOverrun() && ++guard < 256);
        muxSlotLengthBytes_[s] = sum;
        return true;
      }
      case 1:
        muxSlotLengthBytes_[s] = static_cast<std::uint32_t>(c.frameLength[s] + 20);
        return false;
      case 3:
      case 5:
      case 7: r.read(2); return false;
      default: return false;
    }
  };
  if (c.allStreamsSameTimeFraming) {
    for (int s = 0; s < c.streamCount; ++s) {
      readLength(s);
      order[orderCount++] = s;
    }
  } else {
    int numChunk = static_cast<int>(r.read(4)) + 1;
    for (int k = 0; k < numChunk && orderCount < kStreams; ++k) {
      int s = static_cast<int>(r.read(4));
      if (s >= c.streamCount) return kAacCorrupt;
      if (readLength(s)) r.read(1);  // AuEndFlag
      order[orderCount++] = s;
    }
  }
  if (r.isOverrun()) return kAacNeedMore;
  payloadLength_ = 0;
  for (int k = 0; k < orderCount; ++k) {
    int s = order[k];
    std::uint32_t bytes = muxSlotLengthBytes_[s];
    if (c.programOf[s] == 0 && c.layerOf[s] == 0) {
      if (bytes > static_cast<std::uint32_t>(kPayloadBytes)) return kAacBadArgument;
      if (static_cast<std::int64_t>(bytes) * 8 > r.bitsLeft()) return kAacNeedMore;
      for (std::uint32_t i = 0; i < bytes; ++i) payload_[i] = static_cast<std::uint8_t>(r.read(8));
      payloadLength_ = static_cast<std::int32_t>(bytes);
    } else {
      if (static_cast<std::int64_t>(bytes) * 8 > r.bitsLeft()) return kAacNeedMore;
      r.skipBits(static_cast<std::int32_t>(bytes * 8));
    }
  }
  if (r.isOverrun()) return kAacNeedMore;
  return kAacOk;
}

int LatmDemuxer::nextBlock(AacBitReader& r, AacBitReader** out, AacDecoder& decoder) {
  if (!payload_) return kAacBadArgument;
  BitPosition start = r.position();
  int carry = carryBits_;
  int counter = subFrameCounter_;
  if (carryBits_) {
    r.skipBits(carryBits_);
    carryBits_ = 0;
  }
  int result = kAacOk;
  if (subFrameCounter_ == 0) {
    if (r.bytesLeft() <= 4) {
      result = kAacNeedMore;
    } else {
      result = kAacBadArgument;  // no sync found
      while (r.bytesLeft() > 3) {
        BitPosition at = r.position();
        if (r.peek(11) == 0x2B7) {
          r.skipBits(11);
          r.read(13);  // audioMuxLengthBytes
          int element = parseAudioMuxElement(r);
          if (element == kAacOk) {
            result = kAacOk;
            break;
          }
          if (element == kAacNeedMore) {
            result = kAacNeedMore;
            break;
          }
          r.restore(at);
          r.byteAlign();
        } else {
          r.restore(at);
        }
        r.skipBytes(1);
      }
    }
  }
  if (result == kAacOk) result = parseSubFrame(r);
  if (result != kAacOk) {
    r.restore(start);
    carryBits_ = carry;
    subFrameCounter_ = counter;
    return result;
  }
  payloadReader_.setBuffer(payload_, payloadLength_);
  if (++subFrameCounter_ > config_->numSubFrames) subFrameCounter_ = 0;
  if (subFrameCounter_ != 0) {
    int bit = r.bitPosition() & 7;
    if (bit) {
      r.skipBits(-bit);
      carryBits_ = bit;
    }
  }
  if (config_->valid) decoder.audioConfig = config_->audio[config_->streamIndex[0][0]];
  *out = &payloadReader_;
  return kAacOk;
}

// ---------------------------------------------------------------------------------------------

AacStreamParser::AacStreamParser(AacDecoder* decoder) : decoder_(decoder) {
  latm_ = std::make_unique<LatmDemuxer>();
  if (!latm_->valid()) latm_.reset();
}

AacStreamParser::~AacStreamParser() = default;

int AacStreamParser::setInput(const InputChunk& chunk) {
  if (!chunk.data || chunk.consumed < 0 || chunk.length < chunk.consumed) return kAacBadInput;
  chunk_ = chunk;
  reader_.setBuffer(chunk.data + chunk.consumed, chunk.length - chunk.consumed);
  return kAacOk;
}

void AacStreamParser::commit() { chunk_.consumed += reader_.bytesConsumed(); }

void AacStreamParser::skipFromHeader(std::int32_t bytes) {
  reader_.restore(headerStart_);
  reader_.skipBytes(bytes);
}

namespace {

// The fields of the fixed header that stay the same from frame to frame.
std::int32_t fixedHeaderOf(const AdtsHeader& h) {
  return h.id << 12 | h.layer << 10 | h.profile << 8 | h.samplingFrequencyIndex << 4 |
         h.channelConfiguration;
}

}  // namespace

// Whether a header of the stream accepted so far starts within the `length` bytes after
// `header` and is itself confirmed by a plausible header at its frame's end, all inside the
// `available` bytes. Moves the reader; the caller restores it.
bool AacStreamParser::streamResumesWithin(const BitPosition& header, std::int32_t length,
                                          std::int32_t available) {
  AacBitReader& r = reader_;
  for (std::int32_t at = 1; at < length && at + 10 <= available; ++at) {
    r.restore(header);
    r.skipBytes(at);
    const std::uint32_t word = r.peek32();  // header bytes 0 to 3
    if (!adtsHeaderPlausible(word)) continue;
    AdtsHeader h{};
    h.id = (word >> 19) & 1;
    h.layer = (word >> 17) & 3;
    h.profile = (word >> 14) & 3;
    h.samplingFrequencyIndex = (word >> 10) & 15;
    h.channelConfiguration = (word >> 6) & 7;
    if (fixedHeaderOf(h) != lastFixedHeader_) continue;
    r.skipBytes(4);
    const std::uint32_t more = r.peek32();  // header bytes 4 to 7
    const std::int32_t frameLength =
        static_cast<std::int32_t>((word & 3) << 11 | more >> 21);  // aac_frame_length
    if (frameLength <= 7 || at + frameLength + 4 > available) continue;
    r.restore(header);
    r.skipBytes(at + frameLength);
    if (adtsHeaderPlausible(r.peek32())) return true;
  }
  return false;
}

int AacStreamParser::nextAdts() {
  AacDecoder& d = *decoder_;
  AacBitReader& r = reader_;
  d.crcPresent = 0;
  d.frameError = 0;
  const std::int32_t n = r.bytesLeft();
  for (std::int32_t i = 0; i < n - 9; ++i) {
    const std::uint32_t word = r.peek32();
    if (!adtsHeaderPlausible(word)) {
      r.skipBytes(1);
      continue;
    }
    BitPosition header = r.position();
    // The CRC covers the header of a protected frame (protection_absent 0) only.
    r.crcReset();
    if (word & 0x10000u)
      r.crcPause();
    else
      r.crcStart(56);
    AdtsHeader h{};
    h.syncword = static_cast<int>(r.read(12));
    h.id = static_cast<int>(r.read(1));
    h.layer = static_cast<int>(r.read(2));
    h.protectionAbsent = static_cast<int>(r.read(1));
    h.profile = static_cast<int>(r.read(2));
    h.samplingFrequencyIndex = static_cast<int>(r.read(4));
    h.privateBit = static_cast<int>(r.read(1));
    h.channelConfiguration = static_cast<int>(r.read(3));
    h.originalCopy = static_cast<int>(r.read(1));
    h.home = static_cast<int>(r.read(1));
    h.copyrightIdBit = static_cast<int>(r.read(1));
    h.copyrightIdStart = static_cast<int>(r.read(1));
    h.frameLength = static_cast<int>(r.read(13));
    h.bufferFullness = static_cast<int>(r.read(11));
    h.rawDataBlocks = static_cast<int>(r.read(2));
    const std::int32_t available = n - i;
    if (h.frameLength > available) {
      r.restore(header);
      return kAacNeedMore;
    }
    if (h.frameLength <= 7) {
      r.restore(header);
      r.skipBytes(1);
      continue;
    }
    if (!h.protectionAbsent) {
      if (h.rawDataBlocks == 0) {
        r.crcPause();
        h.crcCheck = static_cast<int>(r.read(16));
        r.crcResume();
      } else {
        for (int b = 0; b < h.rawDataBlocks; ++b)
          h.rawDataBlockPosition[b] = static_cast<int>(r.read(16));
        r.crcFinish();
        h.crcCheck = static_cast<int>(r.read(16));
        r.crcReset();
      }
    }
    if (r.isOverrun() || available < h.frameLength) {
      r.restore(header);
      return kAacNeedMore;
    }
    if (available >= h.frameLength + 7) {
      BitPosition behind = r.position();
      r.restore(header);
      r.skipBytes(h.frameLength);
      // A frame that continues the stream accepted so far is taken even when the header behind
      // it is damaged, unless the stream resumes inside it (the frame was cut short); any other
      // candidate needs a plausible header behind it.
      const bool next = adtsHeaderPlausible(r.peek32());
      if (!next && (fixedHeaderOf(h) != lastFixedHeader_ ||
                    streamResumesWithin(header, h.frameLength, available))) {
        r.restore(header);
        r.skipBytes(1);
        continue;
      }
      r.restore(behind);
    } else if (fixedHeaderOf(h) != lastFixedHeader_) {
      // Without the next header in view, only a frame that continues the stream accepted so far
      // is taken; anything else waits for more input, so framing never depends on how the
      // input was cut.
      r.restore(header);
      return kAacNeedMore;
    }
    lastFixedHeader_ = fixedHeaderOf(h);
    blockCounter_ = 0;
    if (!h.protectionAbsent) r.crcFinish();
    headerStart_ = header;
    d.adtsHeader = h;
    d.crcPresent = h.protectionAbsent ? 0 : 1;
    return kAacOk;
  }
  return kAacNeedMore;
}

int AacStreamParser::nextBlock(AacBitReader** out) {
  AacDecoder& d = *decoder_;
  *out = &reader_;
  switch (d.transport) {
    case AacTransport::kAdts: return nextAdts();
    case AacTransport::kRaw:
    case AacTransport::kRawOrAdts:
      d.crcPresent = 0;
      d.frameError = 0;
      reader_.save();
      return reader_.bytesLeft() < 6 ? kAacNeedMore : kAacOk;
    case AacTransport::kLatm:
      d.crcPresent = 0;
      d.frameError = 0;
      if (!latm_) return kAacBadArgument;
      return latm_->nextBlock(reader_, out, d);
    default: return kAacBadArgument;
  }
}

}  // namespace sentrava::aac
