#include "MpaHeader.h"

#include "MpaTables.h"

namespace sentrava::mpa {

namespace {

// Bitrates in kbit/s by bitrate index (ISO/IEC 11172-3 and ISO/IEC 13818-3, clause 2.4.2.3);
// index 0 (free format) and 15 (forbidden) give 0.
constexpr int16_t kBitrates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2 Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};         // MPEG-2 II, III

constexpr int32_t kSampleRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

// The Layer II table of an MPEG-1 stream by sampling rate and bitrate per channel.
const MpaAllocTable* mpeg1Table(int32_t sampleRate, int32_t perChannel) {
  const int32_t b = perChannel;
  if (sampleRate == 48000) {
    if (b == 0 || b >= 56) return &kMpaAllocTableA;
  } else if (b >= 56 && b <= 80) {
    return &kMpaAllocTableA;
  }
  if (sampleRate != 48000 && (b == 0 || b >= 96)) return &kMpaAllocTableB;
  if (sampleRate == 32000 || b > 48) return &kMpaAllocTableD;
  return &kMpaAllocTableC;
}

}  // namespace

int32_t mpaBitrate(int32_t id, int32_t layer, int32_t bitrateIndex) {
  if (layer < 1 || layer > 3 || bitrateIndex < 0 || bitrateIndex > 15) return 0;
  const int row = id ? layer - 1 : (layer == 1 ? 3 : 4);
  return kBitrates[row][bitrateIndex];
}

bool parseMpaHeader(uint32_t word, MpaHeader* header) {
  if ((word >> 20) != 0xFFF) return false;
  MpaHeader h{};
  h.word = word;
  h.id = (word >> 19) & 1;
  h.layerCode = (word >> 17) & 3;
  h.protectionBit = (word >> 16) & 1;
  h.bitrateIndex = (word >> 12) & 15;
  h.samplingFrequencyIndex = (word >> 10) & 3;
  h.padding = (word >> 9) & 1;
  h.privateBit = (word >> 8) & 1;
  h.mode = (word >> 6) & 3;
  h.modeExtension = (word >> 4) & 3;
  h.copyright = (word >> 3) & 1;
  h.original = (word >> 2) & 1;
  h.emphasis = word & 3;
  if (h.layerCode == 0 || h.samplingFrequencyIndex == 3) return false;

  h.sampleRate = kSampleRates[h.id][h.samplingFrequencyIndex];
  h.layer = 4 - h.layerCode;
  h.channels = h.mode == int32_t(MpaMode::kSingle) ? 1 : 2;
  const int32_t bitrate = mpaBitrate(h.id, h.layer, h.bitrateIndex);
  if (h.layer == 1) {
    h.samplesPerFrame = 384;
    h.sblimit = 32;
    h.frameLength = (bitrate * 12000 / h.sampleRate + h.padding) * 4;
  } else {
    h.samplesPerFrame = 1152;
    h.frameLength = bitrate * 144000 / h.sampleRate + h.padding;
    if (h.layer == 2) {
      h.allocTable = h.id ? mpeg1Table(h.sampleRate, bitrate / h.channels) : &kMpaAllocTableLsf;
      h.sblimit = h.allocTable->sblimit;
    }
  }
  if (h.frameLength == 0) return false;
  h.bound = h.mode == int32_t(MpaMode::kJointStereo) ? 4 + 4 * h.modeExtension : h.sblimit;
  if (h.bound > h.sblimit) h.bound = h.sblimit;
  h.pcmBytesPerFrame = h.samplesPerFrame * h.channels * 2;
  *header = h;
  return true;
}

}  // namespace sentrava::mpa
