// The per-packet step and the access-unit framing of the stream slots: PES headers cut out
// in place, video access units and audio frames found and delivered as ranges of the slot's
// block, the bytes behind a delivered unit carried into a fresh block.
#include <cstring>

#include "tsp/EsDemux.h"
#include "tsp/EsStreamSlots.h"
#include "tsp/TsProgramHandler.h"
#include "tsp/TspScatterArena.h"
#include "tsp/TspStatistics.h"

namespace orbel::tsp {

namespace {

constexpr int32_t kFreeThreshold = 188;
constexpr uint8_t kFiller = 0xA5;

// H.264 NAL unit types.
constexpr int32_t kNalSlice = 1;
constexpr int32_t kNalSlicePartitionA = 2;
constexpr int32_t kNalIdrSlice = 5;
constexpr int32_t kNalSps = 7;
constexpr int32_t kNalPps = 8;
constexpr int32_t kNalDelimiter = 9;

// MPEG-1/2 video start codes.
constexpr uint8_t kPictureCode = 0x00;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kExtensionCode = 0xB5;
constexpr uint8_t kGroupCode = 0xB8;

bool isVideoPesId(uint8_t code) { return code >= 0xE0 && code <= 0xEF; }
bool isAudioPesId(uint8_t id) { return (id & 0xE0) == 0xC0 || id == 0xBD; }

// The next start code at or behind `from` that begins before `windowEnd`: true with the
// offset of its code byte. false with `stop` where the search ended: the window end, moved
// back over the zero bytes of a start code that may be cut there.
bool nextStartCode(const uint8_t* b, int32_t from, int32_t windowEnd, int32_t& code,
                   int32_t& stop) {
  int32_t i = from;
  while (i < windowEnd) {
    if (b[i] != 0) {
      // The next zero byte, found a word at a time.
      const void* zero = std::memchr(b + i, 0, static_cast<size_t>(windowEnd - i));
      if (!zero) {
        i = windowEnd;
        break;
      }
      i = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - b);
    }
    int32_t j = i;
    while (j < windowEnd && b[j] == 0) ++j;
    if (j == windowEnd) break;
    if (j - i >= 2 && b[j] == 1) {
      code = j + 1;
      return true;
    }
    i = j;
  }
  // Back up over a start code that the window end may cut (p[0] is the byte at the end).
  const int32_t p = windowEnd;
  stop = p;
  if (p - from >= 2 && b[p - 2] == 0 && b[p - 1] == 0 && b[p] == 1)
    stop = p - 3 >= from ? p - 3 : from;
  else if (p - from >= 1 && b[p - 1] == 0 && b[p] == 0)
    stop = p - 2 >= from ? p - 2 : from;
  else if (p - from >= 1 && b[p - 1] != 0 && b[p] == 0)
    stop = p - 1;
  if (stop < from) stop = from;
  return false;
}

// Moves `position` past the next start code of the window and gives its code byte; false when
// the window holds none, `position` then where the search ended.
bool takeStartCode(const uint8_t* b, int32_t& position, int32_t windowEnd, uint8_t& value) {
  int32_t code = 0;
  int32_t stop = 0;
  if (!nextStartCode(b, position, windowEnd, code, stop)) {
    position = stop;
    return false;
  }
  value = b[code];
  position = code + 1;
  return true;
}

int32_t readAudioHeader(EsKind kind, const uint8_t* p, size_t n, AudioHeaderInfo* info) {
  switch (kind) {
    case EsKind::MpegAudio: return readMpegAudioHeader(p, n, info);
    case EsKind::Ac3: return readAc3Header(p, n, info);
    case EsKind::Aac: return readAdtsHeader(p, n, info);
    default: return kHeaderInvalid;
  }
}

}  // namespace

int32_t EsStreamSlots::assemblePacket(const uint8_t* packet, const TsPacketHeader& h) {
  const bool audio = owner_ ? owner_->audioEnabled() : true;
  const bool video = owner_ ? owner_->videoEnabled() : true;
  int32_t index;
  if (audio && h.pid == audioPid)
    index = kAudioIndex;
  else if (video && h.pid == videoPid)
    index = kVideoIndex;
  else
    return 0;
  PesSlot* found = slotOf(index);
  if (!found) return 0;
  PesSlot& slot = *found;
  slot.packets += 1;

  int32_t result = 0;
  if (slot.filled != 0) {
    if (h.hasPayload) slot.expectedContinuity = (slot.expectedContinuity + 1) & 0x0F;
    if (packet[1] & 0x20) slot.expectedContinuity = h.continuityCounter;
    if (slot.expectedContinuity != h.continuityCounter) {
      slot.expectedContinuity = h.continuityCounter;
      return kContinuityBreak;
    }
  } else {
    slot.expectedContinuity = h.continuityCounter;
    if (!h.unitStart) return 0;  // payload before the first PES start is not kept
  }
  if (!slot.block) {
    slot.block = static_cast<uint8_t*>(arena_.allocate(kAssemblyBytes));
    if (!slot.block) {
      dropForNoBlock(slot);
      return 0;
    }
    slot.scanPosition = slot.block;
  }
  std::memcpy(slot.block + slot.filled, packet + h.payloadOffset, h.payloadLength);
  slot.filled += h.payloadLength;
  if (h.unitStart) slot.pendingPesStarts += 1;
  result = drain(slot);
  compact(slot);
  return result;
}

void EsStreamSlots::compact(PesSlot& slot) {
  if (!slot.block || kAssemblyBytes - slot.filled >= kFreeThreshold) return;
  // The oldest bytes are given up. The unit being collected and the PES being read lose their
  // start, so every position into them goes: the next boundary starts afresh.
  slot.filled -= kCompactionBytes;
  std::memmove(slot.block, slot.block + kCompactionBytes, size_t(slot.filled));
  const int32_t scan = int32_t(slot.scanPosition - slot.block);
  slot.scanPosition = slot.block + (scan > kCompactionBytes ? scan - kCompactionBytes : 0);
  slot.unitStart = -1;
  slot.unitOpen = 0;
  slot.unitPts = -1;
  slot.unitDts = -1;
  slot.payloadStart = -1;
  slot.payloadEnd = -1;
  slot.payloadLength = 0;
  slot.pending = PesHeaderInfo{};
  slot.frameLength = 0;
  slot.nextFrame = -1;
  slot.inSync = 0;
  slot.firstPesSeen = 0;
}

void EsStreamSlots::dropForNoBlock(PesSlot& slot) {
  resetSlot(slot);
  slot.scanPosition = slot.block;
  if (slot.pid != kNoPid)
    TspStatistics::shared().add(slot.streamIndex == kVideoIndex
                                    ? TspStatistics::kVideoFailedDeliveries
                                    : TspStatistics::kAudioFailedDeliveries,
                                1);
}

int32_t EsStreamSlots::drain(PesSlot& slot, bool toTheEnd) {
  if (!slot.block) return 0;
  int32_t position = int32_t(slot.scanPosition - slot.block);
  int32_t windowEnd = toTheEnd ? slot.filled : slot.filled - kWindowMargin;
  int32_t result = 0;
  switch (slot.kind) {
    case EsKind::MpegVideo: result = scanMpegVideo(slot, position, windowEnd); break;
    case EsKind::H264: result = scanH264(slot, position, windowEnd); break;
    case EsKind::MpegAudio:
    case EsKind::Ac3:
    case EsKind::Aac: result = scanAudio(slot, position, windowEnd); break;
    default: return 0;
  }
  if (slot.block) {
    if (position < 0) position = 0;
    if (position > slot.filled) position = slot.filled;
    slot.scanPosition = slot.block + position;
  }
  return result;
}

bool EsStreamSlots::finishVideoUnit(PesSlot& slot) {
  if (!slot.block || slot.unitStart < 0 || !slot.unitOpen || slot.filled <= slot.unitStart)
    return false;
  const int32_t start = slot.unitStart;
  slot.unitStart = -1;
  slot.unitOpen = 0;
  deliver(slot, start, slot.filled - start, slot.unitPts, slot.unitDts);
  return true;
}

bool EsStreamSlots::finishAudioUnit(PesSlot& slot) {
  if (!slot.block || slot.unitStart < 0 || slot.frameLength <= 0 ||
      slot.unitStart + slot.frameLength > slot.filled)
    return false;
  const int32_t start = slot.unitStart;
  slot.unitStart = -1;
  slot.nextFrame = -1;
  deliver(slot, start, slot.frameLength, slot.unitPts, slot.unitDts);
  slot.frameLength = 0;
  return true;
}

void EsStreamSlots::deliver(PesSlot& slot, int32_t start, int32_t length, int64_t pts,
                            int64_t dts) {
  if (demux_ && length > 0) demux_->deliverPes(*this, slot, slot.block + start, length, pts, dts);
}

bool EsStreamSlots::cutBuffer(PesSlot& slot, int32_t& position, int32_t& windowEnd, int32_t start,
                              int32_t end, bool renew) {
  if (!slot.block || start < 0 || end < start || end > slot.filled) return false;
  const int32_t removed = end - start;
  const int32_t tail = slot.filled - end;
  if (!renew) {
    std::memmove(slot.block + start, slot.block + end, size_t(tail));
    slot.filled -= removed;
    if (position >= end) position -= removed;
    windowEnd -= removed;
    if (slot.payloadEnd >= end) slot.payloadEnd -= removed;
    return true;
  }
  // Renew: everything in front of `end` is gone.
  tail_.assign(slot.block + end, slot.block + slot.filled);
  std::memset(slot.block, kFiller, size_t(end));  // the delivered bytes are not kept
  arena_.release(slot.block);
  slot.block = static_cast<uint8_t*>(arena_.allocate(kAssemblyBytes));
  if (!slot.block) {
    dropForNoBlock(slot);
    position = 0;
    windowEnd = 0;
    return false;
  }
  slot.payloadEnd = slot.payloadEnd >= end ? slot.payloadEnd - end : -1;
  if (!tail_.empty()) std::memcpy(slot.block, tail_.data(), tail_.size());
  slot.filled = tail;
  const int32_t distance = windowEnd - position;
  position -= end;
  windowEnd = position + distance;
  return true;
}

bool EsStreamSlots::pesHeaderBuffered(const PesSlot& slot, int32_t position) const {
  // PES_packet_length (2), two flag bytes, PES_header_data_length and the header data.
  if (slot.filled - position < 5) return false;
  return slot.filled - position >= 5 + slot.block[position + 4];
}

int32_t EsStreamSlots::onPesHeader(PesSlot& slot, int32_t& position, int32_t& windowEnd) {
  if (slot.pendingPesStarts == 0) return 0;  // elementary-stream bytes that look like one
  PesHeaderInfo info;
  const int32_t r = readPesHeader(slot.block + position, size_t(slot.filled - position), &info);
  slot.pendingPesStarts -= 1;
  if (r != kHeaderOk) return -1;
  slot.payloadLength = info.packetLength == 0 ? 0 : uint16_t(info.payloadLength);
  const int32_t start = position - 4;
  if (!cutBuffer(slot, position, windowEnd, start, position + info.headerLength, false)) return -1;
  position = start;
  slot.payloadStart = position;
  slot.payloadEnd = slot.payloadLength != 0 ? position + slot.payloadLength : -1;
  slot.pending = info;
  if (demux_) demux_->onPesHeader(slot.pid, info);
  return 0;
}

void EsStreamSlots::onVideoStartCode(PesSlot& slot, uint8_t code, int32_t& position,
                                     int32_t& windowEnd) {
  bool boundary = false;
  bool picture = false;
  if (slot.kind == EsKind::MpegVideo) {
    boundary = code == kPictureCode || code == kSequenceHeaderCode || code == kGroupCode;
    picture = code == kPictureCode;
  } else if (slot.kind == EsKind::H264) {
    const int32_t t = code & 0x1F;
    picture = t == kNalSlice || t == kNalSlicePartitionA || t == kNalIdrSlice;
    boundary = t == kNalSps || t == kNalPps || t == kNalDelimiter ||
               (picture && (slot.block[position] & 0x80));  // first_mb_in_slice is 0
    if (t == kNalSlice) slot.sliceKeyFrame = 0;
    if (t == kNalIdrSlice) slot.sliceKeyFrame = 1;
  } else {
    return;
  }
  if (slot.unitOpen && boundary) {
    const int32_t end = position - 4;
    deliver(slot, slot.unitStart, end - slot.unitStart, slot.unitPts, slot.unitDts);
    cutBuffer(slot, position, windowEnd, 0, end, true);
    slot.unitPts = -1;
    slot.unitDts = -1;
    slot.unitStart = -1;
    slot.unitOpen = 0;
    if (!slot.block) return;
  }
  if (slot.unitStart < 0 && (boundary || picture)) slot.unitStart = position - 4;
  if (picture && !slot.unitOpen) {
    slot.unitOpen = 1;
    slot.unitPts = slot.pending.pts;
    slot.unitDts = slot.pending.dts;
    slot.pending.pts = -1;
    slot.pending.dts = -1;
    slot.keyFrame = slot.sliceKeyFrame;  // the unit keeps the value of the picture opening it
    slot.firstUnit = 0;
  }
}

int32_t EsStreamSlots::scanMpegVideo(PesSlot& slot, int32_t& position, int32_t& windowEnd) {
  while (position < windowEnd && slot.block) {
    uint8_t value = 0;
    if (!takeStartCode(slot.block, position, windowEnd, value)) return 0;
    if (isVideoPesId(value) && slot.pendingPesStarts > 0 && !pesHeaderBuffered(slot, position)) {
      position -= 4;  // resumes at this start code once the header is here
      return 0;
    }
    onVideoStartCode(slot, value, position, windowEnd);
    if (!slot.block) return 0;
    if (isVideoPesId(value)) {
      lastStreamId = value;
      onPesHeader(slot, position, windowEnd);
    } else if (value == kPictureCode) {
      MpegPictureInfo picture;
      if (readMpegPictureHeader(slot.block + position, size_t(slot.filled - position), &picture) ==
          kHeaderOk) {
        slot.keyFrame = picture.pictureCodingType == 1;
        position += 4;
      }
    } else if (value == kExtensionCode) {
      MpegSequenceExtension extension;
      if (readMpegSequenceExtension(slot.block + position, size_t(slot.filled - position),
                                    &extension) == kHeaderOk) {
        if (demux_) demux_->onSequenceExtension(slot.pid, extension);
        position += 6;
      }
    } else if (value == kSequenceHeaderCode) {
      MpegSequenceHeader header;
      if (readMpegSequenceHeader(slot.block + position, size_t(slot.filled - position), &header) ==
          kHeaderOk) {
        header.streamId = lastStreamId;
        if (demux_) demux_->onSequenceHeader(slot.pid, header);
        position += 8;
      }
    }
  }
  return 0;
}

int32_t EsStreamSlots::scanH264(PesSlot& slot, int32_t& position, int32_t& windowEnd) {
  while (position < windowEnd && slot.block) {
    uint8_t value = 0;
    if (!takeStartCode(slot.block, position, windowEnd, value)) return 0;
    if (isVideoPesId(value)) {
      // Bit 7 of a NAL header is forbidden_zero_bit: these are never NAL units.
      if (slot.pendingPesStarts == 0) continue;
      if (!pesHeaderBuffered(slot, position)) {
        position -= 4;
        return 0;
      }
      lastStreamId = value;
      onPesHeader(slot, position, windowEnd);
      continue;
    }
    onVideoStartCode(slot, value, position, windowEnd);
    if (!slot.block) return 0;
    if ((value & 0x1F) == kNalSps) {
      H264SequenceInfo sps;
      sps.sarWidth = 1;
      sps.sarHeight = 1;
      const int32_t r = readH264Sps(slot.block + position, size_t(slot.filled - position), &sps);
      if (r == kHeaderIncomplete) {
        // Read again once it is here; the start code has already done its work.
        position -= 4;
        return 0;
      }
      if (r == kHeaderOk) {
        if (demux_) demux_->onH264Parameters(slot.pid, sps);
        position += sps.consumed - 1;
      }
    }
  }
  return 0;
}

bool EsStreamSlots::audioPesStartAt(const PesSlot& slot, int32_t at) const {
  if (at < 0 || slot.filled - at < 4) return false;
  const uint8_t* b = slot.block + at;
  return b[0] == 0 && b[1] == 0 && b[2] == 1 && isAudioPesId(b[3]);
}

int32_t EsStreamSlots::audioPesAt(PesSlot& slot, int32_t at, int32_t& windowEnd, int32_t* payload) {
  if (slot.filled - at < 4) return 1;
  if (!audioPesStartAt(slot, at) || slot.pendingPesStarts == 0) return -1;
  if (!pesHeaderBuffered(slot, at + 4)) return 1;
  lastStreamId = slot.block[at + 3];
  int32_t p = at + 4;
  if (onPesHeader(slot, p, windowEnd) != 0) return -1;
  if (payload) *payload = p;
  return 0;
}

int32_t EsStreamSlots::onAudioFrame(PesSlot& slot, int32_t at, int32_t& position,
                                    int32_t& windowEnd) {
  const PesHeaderInfo pendingNow = slot.pending;  // every frame of a PES carries its times
  const int64_t unitPts = slot.unitPts;
  const int64_t unitDts = slot.unitDts;
  // A frame header cut by the next PES header is made contiguous first.
  if (slot.payloadEnd >= at && slot.payloadEnd - at < 7) {
    const int32_t r = audioPesAt(slot, slot.payloadEnd, windowEnd, nullptr);
    if (r != 0) return r;
  }
  AudioHeaderInfo header;
  const int32_t r = readAudioHeader(slot.kind, slot.block + at, size_t(slot.filled - at), &header);
  if (r == kHeaderIncomplete) return 1;
  if (r != kHeaderOk || header.frameLength <= 0) return -1;
  int32_t frame = at;
  if (slot.unitStart >= 0 && at == slot.nextFrame) {
    if (demux_) demux_->onAudioFormat(slot.pid, header);
    slot.inSync = 1;
    deliver(slot, slot.unitStart, slot.frameLength, unitPts, unitDts);
    int32_t moved = at;
    if (!cutBuffer(slot, moved, windowEnd, 0, at, true)) return slot.block ? -1 : 0;
    frame = moved;
    position = moved;
  }
  slot.unitPts = pendingNow.pts;
  slot.unitDts = pendingNow.dts;
  slot.frameLength = header.frameLength;
  slot.unitStart = frame;
  slot.nextFrame = frame + header.frameLength;
  const uint8_t* w = slot.block + frame;
  slot.frameHeaderWord = uint32_t(w[0]) << 24 | uint32_t(w[1]) << 16 | uint32_t(w[2]) << 8 | w[3];
  return 0;
}

int32_t EsStreamSlots::scanAudio(PesSlot& slot, int32_t& position, int32_t& windowEnd) {
  framingPending = 0;
  // The bytes where a PES header must begin are not one: framing starts again at the next
  // PES start, also when the scan was entered for a pending frame.
  auto lose = [&] {
    resetSlot(slot);
    position = 0;
    return -1;
  };
  while (position < windowEnd && slot.block) {
    if (!slot.firstPesSeen) {
      if (!audioPesStartAt(slot, position)) return lose();
      if (slot.pendingPesStarts > 0) {
        const int32_t r = audioPesAt(slot, position, windowEnd, &position);
        if (r == 1) return 0;
        if (r != 0) return lose();
      } else {
        lastStreamId = slot.block[position + 3];
        position += 4;
      }
      slot.firstPesSeen = 1;
      continue;
    }

    if (slot.unitStart < 0) {
      // Searching for a frame header, one byte at a time; PES headers met on the way go.
      if (slot.pendingPesStarts > 0 && audioPesStartAt(slot, position)) {
        const int32_t r = audioPesAt(slot, position, windowEnd, &position);
        if (r == 1) return 0;
        if (r != 0) return lose();
        continue;
      }
      const int32_t r = onAudioFrame(slot, position, position, windowEnd);
      if (r == 1) return 0;
      if (r != 0) ++position;
      continue;
    }

    // A frame is collected; the next one must begin where it ends. The next PES header
    // begins at the payload end (or, in a PES without length, where a frame ends).
    const int32_t at = slot.nextFrame;
    const bool pesNext = slot.payloadEnd >= 0
                             ? at >= slot.payloadEnd
                             : slot.pendingPesStarts > 0 && audioPesStartAt(slot, at);
    if (pesNext) {
      const int32_t pes = slot.payloadEnd >= 0 ? slot.payloadEnd : at;
      if (pes >= windowEnd) {
        position = pes;
        return 0;
      }
      const int32_t r = audioPesAt(slot, pes, windowEnd, &position);
      if (r == 1) {
        position = pes;
        return 0;
      }
      if (r != 0) return lose();
      continue;
    }
    if (at >= windowEnd) {
      position = at;
      return 0;  // the next header has not arrived
    }
    const bool wasInSync = slot.inSync != 0;
    const int32_t start = slot.unitStart;
    const int32_t r = onAudioFrame(slot, at, position, windowEnd);
    if (r == 1) {
      position = at;
      return 0;
    }
    if (r == 0) {
      framingPending = 1;  // one frame per call
      return 0;
    }
    if (!slot.block) return 0;
    // The header is not where the frame ends: the collected frame is dropped.
    slot.inSync = 0;
    slot.unitStart = -1;
    slot.frameLength = 0;
    slot.nextFrame = -1;
    if (wasInSync) {
      position = at;
      return -1;
    }
    position = start + 1;  // search again behind the header that misled
  }
  return 0;
}

}  // namespace orbel::tsp
