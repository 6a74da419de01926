#include "tsp/TsProgramHandler.h"

#include <algorithm>

#include "tsp/EsDemux.h"
#include "tsp/EsHeaders.h"
#include "tsp/Id3Header.h"
#include "tsp/TsFields.h"
#include "tsp/TspDecoderRouter.h"
#include "tsp/TspSessionImpl.h"

namespace orbel::tsp {

namespace {

bool audioTypeSupported(int32_t type) {
  return type == 0x03 || type == 0x04 || type == 0x0F || type == 0x81;
}
bool videoTypeSupported(int32_t type) { return type == 0x1B || type == 0x02; }

constexpr size_t kId3HeaderBytes = 10;

}  // namespace

TsProgramHandler::TsProgramHandler(EsDemux& demux, bool videoEnabled, bool audioEnabled)
    : demux_(demux),
      videoEnabled_(videoEnabled ? 1 : 0),
      audioEnabled_(audioEnabled ? 1 : 0),
      context_(std::make_unique<EsStreamSlots>(this, &demux, demux.arena())) {
  context_->wantsInput = 1;
  newParser();
}

TsProgramHandler::~TsProgramHandler() = default;

void TsProgramHandler::newParser() {
  TspSessionImpl* session = demux_.session();
  parser_ = std::make_unique<orbel::psiParser::PsiParser>(
      session ? session->captionDescriptorListener()
              : orbel::psiParser::CaptionDescriptorListener{});
}

int32_t TsProgramHandler::processPsi(const uint8_t* packet) {
  return processTsPackets(*this, false, packet, 1);
}

void TsProgramHandler::psiPacket(const uint8_t* packet) {
  parser_->feed(packet, kTsPacketSize);
  handleProgram();
}

int32_t TsProgramHandler::demuxPacket(const uint8_t* packet, const TsPacketHeader& header) {
  return context_->assemblePacket(packet, header);
}

void TsProgramHandler::handleProgram() {
  const orbel::psiParser::Pmt pmt = parser_->firstProgramPmt();
  if (!pmt) return;
  context_->pcrPid = static_cast<uint16_t>(pmt.pcrPid());
  context_->metadataPid = static_cast<uint16_t>(pmt.metadataPid());
  selection |= kPmtSeen;

  const std::vector<orbel::psiParser::StreamInfo> audio = pmt.audioStreams();
  if (!audio.empty()) {
    const std::string language = demux_.audioLanguage();
    auto chosen = std::find_if(audio.begin(), audio.end(),
                               [&](const auto& s) { return s.language() == language; });
    selectAudio(chosen != audio.end() ? *chosen : audio.front());
  }
  const orbel::psiParser::StreamInfo video = pmt.firstVideoStream();
  if (video) selectVideo(video);
  // A program without a video stream that can be decoded: its audio waits for no picture.
  if (TspDecoderRouter* router = demux_.router()) {
    const int32_t type = video ? video.streamType() : -1;
    router->setVideoAbsent(!(videoTypeSupported(type) && router->decodesVideoType(type)));
  }
}

void TsProgramHandler::aimSlot(int32_t index, uint16_t pid, EsKind kind, uint8_t& assigned) {
  if (!assigned) {
    assigned = context_->assignSlot(pid, kind, index) ? 1 : 0;
    return;
  }
  // A later choice of another stream: the slot follows it with that stream's scanner.
  if (PesSlot* slot = context_->slotOf(index)) {
    slot->pid = pid;
    slot->kind = kind;
    EsStreamSlots::resetSlot(*slot);
  }
}

void TsProgramHandler::selectAudio(const orbel::psiParser::StreamInfo& stream) {
  const uint16_t pid = stream.elementaryPid();
  if (pid == context_->audioPid) return;
  context_->audioPid = pid;
  selection |= kAudioSelected;
  if (!audioEnabled_) return;
  const int32_t type = stream.streamType();
  demux_.setAudioStreamType(type);
  if (!audioTypeSupported(type)) {
    reportUnsupported();
    return;
  }
  aimSlot(kAudioIndex, pid, esKindForStreamType(type), audioSlotAssigned);
  demux_.announceStream(type, pid);
}

void TsProgramHandler::selectVideo(const orbel::psiParser::StreamInfo& stream) {
  const uint16_t pid = stream.elementaryPid();
  if (pid == context_->videoPid) return;
  context_->videoPid = pid;
  selection |= kVideoSelected;
  if (!videoEnabled_) return;
  const int32_t type = stream.streamType();
  if (!videoTypeSupported(type)) {
    reportUnsupported();
    return;
  }
  aimSlot(kVideoIndex, pid, esKindForStreamType(type), videoSlotAssigned);
  demux_.announceStream(type, pid);
}

void TsProgramHandler::reportUnsupported() {
  if (TspSessionImpl* session = demux_.session())
    if (session->owner()) session->owner()->notify(kUnsupportedStreamCode, 1, 0, 0);
}

void TsProgramHandler::clearMetadata() {
  metadataText_.clear();
  metadataSize_ = 0;
  metadataPosted_ = false;
}

int32_t TsProgramHandler::collectMetadata(const uint8_t* packet) {
  if (packet[0] != 0x47) return kTsPacketError;
  TsPacketHeader h;
  if (parseTsPacketHeader(packet, &h) != 0) return kTsPacketError;
  if (!h.hasPayload || h.payloadLength == 0) return 0;
  // A unit start without a PES start code was taken as a section start: not metadata.
  if (h.sectionStart) return kTsPacketError;
  const uint8_t* payload = packet + h.payloadOffset;
  const size_t n = h.payloadLength;

  if (h.unitStart) {
    if (n < 9 || !tsfields::pesHasOptionalHeader(payload[3])) return kTsPacketError;
    PesHeaderInfo pes;
    // The header must lie within the payload.
    if (readPesHeader(payload + 4, n - 4, &pes) != kHeaderOk) return kTsPacketError;
    const size_t headerBytes = size_t(4) + size_t(pes.headerLength);
    const uint8_t* body = payload + headerBytes;
    const size_t bodyBytes = n - headerBytes;
    uint32_t size = 0;
    const bool tag =
        bodyBytes >= kId3HeaderBytes && body[0] == 'I' && body[1] == 'D' && body[2] == '3';
    if (tag && (!decodeSynchsafe32(body + 6, &size) || size == 0 ||
                size > kMaxMetadataTagBytes - kId3HeaderBytes)) {
      clearMetadata();  // its continuation packets must not join an older tag
      return kTsPacketError;
    }
    if (pes.pts >= 0) metadataPts_ = pes.pts;
    clearMetadata();
    if (tag) {
      metadataSize_ = size;
      metadataText_.assign(body, body + std::min<size_t>(bodyBytes, size + kId3HeaderBytes));
    }
  } else if (metadataSize_ != 0 && !metadataPosted_) {
    const size_t room = metadataSize_ + kId3HeaderBytes - metadataText_.size();
    metadataText_.insert(metadataText_.end(), payload, payload + std::min(n, room));
  }

  if (metadataSize_ != 0 && !metadataPosted_ &&
      metadataText_.size() >= metadataSize_ + kId3HeaderBytes) {
    metadataPosted_ = true;  // each tag once, however many packets follow
    if (TspSessionImpl* session = demux_.session())
      session->postTimedMetadata(metadataText_.data(), metadataSize_ + kId3HeaderBytes,
                                 metadataPts_);
  }
  return 0;
}

orbel::psiParser::DescriptorRef TsProgramHandler::captionDescriptor() const {
  const orbel::psiParser::Pmt pmt = parser_->firstProgramPmt();
  return pmt ? pmt.captionServiceDescriptor() : nullptr;
}

int32_t TsProgramHandler::flush() {
  context_->releaseSlot(context_->audioPid, kAudioIndex);
  context_->releaseSlot(context_->videoPid, kVideoIndex);
  resetRequested = 0;
  return 0;
}

int32_t TsProgramHandler::reset() {
  selection &= uint8_t(~(kAudioSelected | kVideoSelected));
  audioContinuityArmed = 0;
  videoContinuityArmed = 0;
  audioNextContinuity = -1;
  videoNextContinuity = -1;
  context_ = std::make_unique<EsStreamSlots>(this, &demux_, demux_.arena());
  context_->wantsInput = 1;
  // The fresh context has no slots: the next choice assigns them again.
  audioSlotAssigned = 0;
  videoSlotAssigned = 0;
  clearMetadata();
  newParser();
  return 0;
}

void TsProgramHandler::resetAudioPath() {
  selection &= uint8_t(~kAudioSelected);
  audioProgramByte = 0;
  context_->releaseSlot(context_->audioPid, kAudioIndex);
  context_->freeSlot(context_->audioPid, kAudioIndex);
  // Forgotten too, so that the next PMT chooses the audio stream again.
  context_->audioPid = kNoPid;
  newParser();
  audioSlotAssigned = 0;
}

}  // namespace orbel::tsp
