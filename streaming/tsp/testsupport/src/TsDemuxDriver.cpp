#include "tsptest/TsDemuxDriver.h"

#include <cstring>

namespace tsptest {

using namespace orbel::tsp;

int32_t TsDemuxDriver::play(const uint8_t* data, size_t size) {
  int32_t first = 0;
  uint8_t packet[kTsPacketSize];
  for (size_t at = 0; at + kTsPacketSize <= size; at += kTsPacketSize) {
    std::memcpy(packet, data + at, kTsPacketSize);
    const int32_t v = playPath(demux_.videoHandler(), true, packet);
    std::memcpy(packet, data + at, kTsPacketSize);
    const int32_t a = playPath(demux_.audioHandler(), false, packet);
    if (first == 0) first = v != 0 ? v : a;
  }
  return first;
}

int32_t TsDemuxDriver::playPath(TsProgramHandler& handler, bool video, const uint8_t* bytes) {
  uint8_t packet[kTsPacketSize];
  std::memcpy(packet, bytes, kTsPacketSize);
  if (packet[0] != 0x47) return 0;
  TsPacketHeader header;
  if (parseTsPacketHeader(packet, &header) != 0) return kTsPacketError;
  if (header.reservedScrambling) return 0;
  if (header.sectionStart) handler.processPsi(packet);
  EsStreamSlots& context = handler.context();
  if (video) {
    // Timed metadata once the PMT named its PID, also in a programme without video.
    if (header.pid == context.metadataPid && (handler.selection & TsProgramHandler::kPmtSeen)) {
      handler.collectMetadata(packet);
      return 0;
    }
    if (!(handler.selection & TsProgramHandler::kVideoSelected)) return 0;
    if (header.pid == context.videoPid) return deliver(handler, kVideoIndex, packet);
    return 0;
  }
  if (!(handler.selection & TsProgramHandler::kAudioSelected)) return 0;
  if (header.pid != context.audioPid) return 0;
  const int32_t r = deliver(handler, kAudioIndex, packet);
  // An audio scan stops after each frame: the loop drains again before the next packet.
  for (int guard = 0; context.framingPending && guard < 100000; ++guard)
    if (PesSlot* slot = context.slotOf(kAudioIndex)) context.drain(*slot);
  return r;
}

int32_t TsDemuxDriver::deliver(TsProgramHandler& handler, int32_t index, const uint8_t* bytes) {
  uint8_t packet[kTsPacketSize];
  std::memcpy(packet, bytes, kTsPacketSize);
  if (mark_) packet[1] |= 0x20;
  EsStreamSlots& context = handler.context();
  const uint16_t pid = index == kVideoIndex ? context.videoPid : context.audioPid;
  int32_t r = processTsPackets(handler, true, packet, 1);
  if (r != 0) {
    context.releaseSlot(pid, index);
    if (r == kContinuityBreak) {
      ++breaks_;
      r = processTsPackets(handler, true, packet, 1);
      if (r != 0) context.releaseSlot(pid, index);
    }
    if (r != 0) ++failures_;
  }
  return r;
}

}  // namespace tsptest
