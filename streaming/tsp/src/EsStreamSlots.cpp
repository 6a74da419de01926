#include "tsp/EsStreamSlots.h"

#include <chrono>

#include "tsp/TspScatterArena.h"

namespace orbel::tsp {

namespace {

uint32_t tickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

EsKind esKindForStreamType(int32_t streamType) {
  switch (streamType) {
    case 0x01:
    case 0x02: return EsKind::MpegVideo;
    case 0x03:
    case 0x04: return EsKind::MpegAudio;
    case 0x81: return EsKind::Ac3;
    case 0x1B: return EsKind::H264;
    case 0x0F: return EsKind::Aac;
    default: return EsKind::None;
  }
}

EsStreamSlots::EsStreamSlots(TsProgramHandler* owner, EsDemux* demux, TspScatterArena& arena)
    : owner_(owner), demux_(demux), arena_(arena), created_(tickCount()) {
  // The free list holds both slots, slot 0 first.
  slots_[0].next = 1;
  slots_[1].next = -1;
  for (PesSlot& s : slots_) resetSlot(s);
}

EsStreamSlots::~EsStreamSlots() {
  for (PesSlot& s : slots_)
    if (s.block) arena_.release(s.block);
}

void EsStreamSlots::resetSlot(PesSlot& s) {
  s.scanPosition = s.block;
  s.filled = 0;
  s.pendingPesStarts = 0;
  s.payloadLength = 0;
  s.payloadStart = -1;
  s.payloadEnd = -1;
  s.pending = PesHeaderInfo{};
  s.unitDts = -1;
  s.unitStart = -1;
  s.unitOpen = 0;
  s.keyFrame = 0;
  s.sliceKeyFrame = 0;
  s.frameLength = 0;
  s.nextFrame = -1;
  s.frameHeaderWord = 0;
  s.firstPesSeen = 0;
  s.inSync = 0;
  s.expectedContinuity = 255;
  s.unitPts = -1;
  s.firstUnit = 1;
  s.packets = 0;
}

bool EsStreamSlots::assignSlot(uint16_t pid, EsKind kind, int32_t index) {
  if (!validIndex(index) || freeHead_ < 0) return false;
  const int16_t n = freeHead_;
  PesSlot& s = slots_[n];
  freeHead_ = s.next;
  s.next = -1;
  streams_[index] = StreamEntry{StreamState::kAssembled, n};
  s.streamIndex = index;
  s.pid = pid;
  s.kind = kind;
  resetSlot(s);
  return true;
}

PesSlot* EsStreamSlots::slotOf(int32_t index) {
  if (!validIndex(index) || streams_[index].state != StreamState::kAssembled) return nullptr;
  return &slots_[streams_[index].slotIndex];
}

void EsStreamSlots::releaseSlot(uint16_t pid, int32_t index) {
  if (pid == kNoPid) return;
  if (PesSlot* s = slotOf(index)) resetSlot(*s);
}

void EsStreamSlots::freeSlot(uint16_t pid, int32_t index) {
  if (pid == kNoPid || !slotOf(index)) return;
  const int16_t n = streams_[index].slotIndex;
  slots_[n].next = freeHead_;
  freeHead_ = n;
  streams_[index] = StreamEntry{};
}

void EsStreamSlots::resetAll() {
  for (PesSlot& s : slots_) resetSlot(s);
  framingByte = 0;
}

void EsStreamSlots::armRawAudio() {
  audioPid = kRawAdtsPid;
  wantsInput = 1;
}

void EsStreamSlots::armRawVideo() {
  videoPid = kRawH264Pid;
  wantsInput = 1;
}

}  // namespace orbel::tsp
