// Records shared by the stages of the AAC decoder core.
#pragma once

#include <cstdint>

namespace sentrava::aac {

// Result codes inside the core.
enum AacResult : int {
  kAacOk = 0,
  kAacNeedMore = 1,
  kAacBadArgument = -1,
  kAacBadInput = -2,
  kAacNoMemory = -3,
  kAacUnsupported = -4,
  kAacCorrupt = -5,
};

// Transports of AacStreamConfig.transport (the numbers of aacdec.h).
enum class AacTransport : std::int32_t {
  kAdts = 0,
  kRaw = 2,
  kLatm = 4,
  kRawOrAdts = 5,  // raw blocks, or ADTS when the first block does not decode
};

// Sample formats of AacOutputConfig.sampleFormat (the numbers of aacdec.h).
enum class AacSampleFormat : std::int32_t {
  kU8 = 0,
  kS8 = 1,
  kS16Le = 2,
  kS16Be = 3,
  kS24Le = 4,
  kS24Be = 5,
};

// The ADTS header fields in stream order.
struct AdtsHeader {
  std::int32_t syncword;
  std::int32_t id;
  std::int32_t layer;
  std::int32_t protectionAbsent;
  std::int32_t profile;
  std::int32_t samplingFrequencyIndex;
  std::int32_t privateBit;
  std::int32_t channelConfiguration;
  std::int32_t originalCopy;
  std::int32_t home;
  std::int32_t copyrightIdBit;
  std::int32_t copyrightIdStart;
  std::int32_t frameLength;
  std::int32_t bufferFullness;
  std::int32_t rawDataBlocks;  // number_of_raw_data_blocks_in_frame
  std::int32_t crcCheck;
  std::int32_t rawDataBlockPosition[3];
};

// What an AudioSpecificConfig (or an ADTS header standing in for one) says.
struct AacAudioConfig {
  static constexpr std::int32_t kParsed = 0xFF00;
  std::int32_t marker;  // kParsed once a configuration has been parsed
  std::int32_t objectType;
  std::int32_t sampleRate;
  std::int32_t channelConfiguration;
  std::int32_t reserved;
  std::int32_t sbrPresent;           // -1 unknown, 1 signalled
  std::int32_t extensionObjectType;  // 5 when SBR is signalled, else 0
  std::int32_t extensionSampleRate;
  std::int32_t frameLengthFlag;
  std::int32_t numOfSubFrame;
  std::int32_t layerLength;
  std::int32_t configBytes;
  std::int32_t configStart;
};

// Description of one decoded frame.
struct AacFrameInfo {
  std::int32_t pcmBytes;
  std::int32_t sampleRate;
  std::int32_t channels;
  std::int32_t samplesPerChannel;
};

// SBR extension payload of a fill element, kept for the element it follows.
struct SbrPayload {
  std::int32_t elementKind;    // 0 after a single channel element, 1 after a pair, -1 none
  std::int32_t extensionType;  // 13 EXT_SBR_DATA, 14 EXT_SBR_DATA_CRC, -1 none
  std::int32_t byteCount;      // 0 to 127
  std::uint8_t bytes[128];     // byte 0: the four bits after extension_type, in its low half
};

}  // namespace sentrava::aac
