// The per-path transport-stream handler: it feeds PSI to its PSI parser, chooses the audio and
// video stream of the program by stream type and preferred language, reports unsupported
// stream types, collects ID3 timed metadata from the metadata PID and hands packets of the
// chosen PIDs to its stream context.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tsp/EsStreamSlots.h"
#include "tsp/PsiParser.h"
#include "tsp/TsPacket.h"

namespace orbel::tsp {

class EsDemux;

// The largest timed-metadata tag collected; a larger one is refused.
constexpr uint32_t kMaxMetadataTagBytes = 1u << 20;

class TsProgramHandler final : public TsPacketHandler {
 public:
  static constexpr uint8_t kAudioSelected = 0x01;
  static constexpr uint8_t kVideoSelected = 0x02;
  static constexpr uint8_t kPmtSeen = 0x04;

  TsProgramHandler(EsDemux& demux, bool videoEnabled, bool audioEnabled);
  ~TsProgramHandler() override;

  // One 188-byte packet that starts or continues a PSI section; then the program handling.
  int32_t processPsi(const uint8_t* packet);
  // One packet of the metadata PID; 0 or kTsPacketError (nothing changes then).
  int32_t collectMetadata(const uint8_t* packet);
  orbel::psiParser::DescriptorRef captionDescriptor() const;

  int32_t flush();
  int32_t reset();
  void resetAudioPath();
  void requestReset() { resetRequested = 1; }

  // TsPacketHandler
  void psiPacket(const uint8_t* packet) override;
  int32_t demuxPacket(const uint8_t* packet, const TsPacketHeader& header) override;

  EsDemux& demux() const { return demux_; }
  EsStreamSlots& context() { return *context_; }
  const orbel::psiParser::PsiParser& psiParser() const { return *parser_; }
  bool videoEnabled() const { return videoEnabled_ != 0; }
  bool audioEnabled() const { return audioEnabled_ != 0; }

  uint8_t selection = 0;
  uint8_t programByte = 0;
  uint8_t audioProgramByte = 0;  // cleared with the audio path
  uint8_t resetRequested = 0;
  uint8_t videoMarkerPending = 0;
  uint8_t audioMarkerPending = 0;
  uint8_t audioContinuityArmed = 0;
  uint8_t videoContinuityArmed = 0;
  int32_t videoNextContinuity = -1;
  int32_t audioNextContinuity = -1;
  uint8_t audioSlotAssigned = 0;
  uint8_t videoSlotAssigned = 0;

  // Timed metadata being collected.
  const std::vector<uint8_t>& metadataText() const { return metadataText_; }
  int64_t metadataPts() const { return metadataPts_; }
  uint32_t metadataSize() const { return metadataSize_; }

 private:
  void handleProgram();
  void selectAudio(const orbel::psiParser::StreamInfo& stream);
  void selectVideo(const orbel::psiParser::StreamInfo& stream);
  // The stream of the index gets a slot of the kind once; a later choice re-aims it.
  void aimSlot(int32_t index, uint16_t pid, EsKind kind, uint8_t& assigned);
  void reportUnsupported();
  void newParser();
  void clearMetadata();

  EsDemux& demux_;
  const uint8_t videoEnabled_;
  const uint8_t audioEnabled_;
  std::unique_ptr<EsStreamSlots> context_;
  std::unique_ptr<orbel::psiParser::PsiParser> parser_;
  std::vector<uint8_t> metadataText_;
  int64_t metadataPts_ = 0;
  uint32_t metadataSize_ = 0;
  bool metadataPosted_ = false;
};

}  // namespace orbel::tsp
