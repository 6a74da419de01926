// The decoder core: its record, creation, re-initialisation and the walk of one decode call from
// input bytes to PCM.
#pragma once

#include <cstdint>
#include <memory>

#include "AacRecords.h"
#include "aac/aacdec.h"

namespace sentrava::aac {

class AacStreamParser;
class AacPcmWriter;
class AacElementList;
struct AacChannel;
struct ImdctSetup;
class SbrStage;

class AacDecoder {
 public:
  AacDecoder();
  ~AacDecoder();
  AacDecoder(const AacDecoder&) = delete;
  AacDecoder& operator=(const AacDecoder&) = delete;

  // False when the filter-bank buffers could not be allocated.
  bool valid() const { return longSetup != nullptr && shortSetup != nullptr; }

  // Re-initialisation by a reset; -1 when a value is refused or an allocation fails (the values
  // validated before the failure stay applied).
  int reinitialise(const AacOutputConfig& output, const AacStreamConfig& stream);

  // One decode call: delivers pending PCM, or parses and decodes one frame. `len` is in/out
  // (bytes left after the frame; when more input is needed, the bytes from the first one that
  // must be kept), `written` the PCM bytes written. 0, 1 or a negative AacResult.
  int frameStep(const std::uint8_t* data, std::int32_t* len, std::int32_t* frameBytes,
                AacFrameInfo* info, std::uint8_t* pcm, std::int32_t capacity,
                std::int32_t* written);

  // Fields other stages read and write.
  AdtsHeader adtsHeader{};
  AacAudioConfig audioConfig{};
  AacStreamConfig streamConfig{0, 2, 44100, 2};  // its transport is `transport` from then on
  AacTransport transport = AacTransport::kAdts;
  AacOutputConfig outputConfig{2, 8, 0, 0};
  int objectTypeInUse = 0;
  int sfIndex = 0;
  int channelConfiguration = 0;
  int crcPresent = 0;
  int frameError = 0;
  int bytesPerSample = 2;
  std::unique_ptr<AacStreamParser> parser;
  std::unique_ptr<AacPcmWriter> writer;
  std::unique_ptr<AacElementList> elementList;
  std::unique_ptr<ImdctSetup> longSetup;
  std::unique_ptr<ImdctSetup> shortSetup;
  std::unique_ptr<SbrStage> sbrStage;
  int frameCount = 0;
  int sbrDelay = 0;
  int prevChannels = 0;
  // How often the frames used each tool (channels or pairs per frame); read by tests.
  struct ToolUsage {
    int shortWindows, midSide, intensity, noise, tns, prediction;
  } toolUsage{};
  // Test hook: SBR runs single channel elements in the low-power mode too (no parametric
  // stereo then); taken when the SBR stage is made, kept across re-initialisation.
  bool sbrLowPowerForced = false;
  bool sbrPsDisabled = false;  // test hook: SBR without parametric stereo
  // Perceptual noise substitution generator, one per decoder.
  std::uint32_t noiseState = 0x3FE53259u;

 private:
  int parse(std::int32_t* frameBytes);
  int decode(AacFrameInfo* info);
  int reconstructElement(AacChannel* first, AacChannel* second);
};

// The core behind a flat-interface context (for tests).
AacDecoder* aacdecCore(AacDecoderContext* ctx);

}  // namespace sentrava::aac
