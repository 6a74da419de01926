// The raw data block: syntactic elements up to ID_END, each channel's individual_channel_stream,
// the M/S side information of channel pairs and the SBR payloads of fill elements.
#pragma once

#include <cstdint>

#include "AacChannel.h"

namespace sentrava::aac {

class AacBitReader;
class AacDecoder;
struct SpectralCodebook;

class AacElementList {
 public:
  static constexpr int kSlots = 64;

  explicit AacElementList(AacDecoder* decoder);
  ~AacElementList();
  AacElementList(const AacElementList&) = delete;
  AacElementList& operator=(const AacElementList&) = delete;

  // A channel's buffers are allocated when a frame first uses the channel (a failure makes
  // that frame fail with kAacNoMemory).

  // 0 block decoded, 1 more input needed, or a negative AacResult.
  int parseRawDataBlock(AacBitReader& reader);

  // Iteration over the channels of the frame in bitstream order.
  void rewind() { cursor_ = 0; }
  // 0 and the next slot, or 1 after the last channel.
  int nextChannel(AacChannelSlot** slot);
  AacChannelSlot* slot(int i) { return slots_[i]; }
  int channelCount() const { return count_; }
  bool sbrPresent() const { return sbrPresent_ != 0; }

  // Clears the sample buffers of every channel the last frame used.
  void resetChannels();

 private:
  int takeSlot(AacChannelSlot** slot);
  bool allocateSlot(int i);
  int parseSingle(AacBitReader& reader, int kind);
  int parsePair(AacBitReader& reader);
  int parseIcsInfo(AacBitReader& reader, AacChannel& ch, AacChannel* second);
  int parseStream(AacBitReader& reader, AacChannelSlot& slot, bool commonWindow);
  int parseSections(AacBitReader& reader, AacChannel& ch);
  int parseScaleFactors(AacBitReader& reader, AacChannelSlot& slot);
  int parsePulses(AacBitReader& reader, AacChannelSlot& slot);
  int parseTns(AacBitReader& reader, AacChannel& ch);
  int parseSpectrum(AacBitReader& reader, AacChannelSlot& slot);
  int applyPulses(AacChannelSlot& slot);
  int parseDataStream(AacBitReader& reader);
  int parseProgramConfig(AacBitReader& reader);
  int parseFill(AacBitReader& reader, int previousElement, AacChannelSlot* previousSlot);

  AacDecoder* decoder_;
  const SpectralCodebook* books_[12] = {};  // codebooks 1 to 11
  AacChannelSlot* slots_[kSlots] = {};
  int allocated_ = 0;
  int cursor_ = 0;
  int count_ = 0;
  int sbrPresent_ = 0;
};

// Reads a program_config_element (ISO/IEC 14496-3 clause 4.4.1.1) and returns the sum of its
// front, side, back and LFE element counts, or a negative AacResult when the reader overran.
int readProgramConfigElement(AacBitReader& reader);

}  // namespace sentrava::aac
