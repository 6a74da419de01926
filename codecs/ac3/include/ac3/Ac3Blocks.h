// The packed byte layouts of the AC-3 decoder's parameter block and stream information, with
// accessors that copy each field in and out at its offset (the doubles of the parameter block
// sit at odd offsets, so no field is ever read through a pointer of its type).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "ac3/ac3dec.h"

namespace sentrava::ac3 {

template <class T>
T loadField(const uint8_t* block, int offset) {
  T v;
  std::memcpy(&v, block + offset, sizeof v);
  return v;
}
template <class T>
void storeField(uint8_t* block, int offset, T v) {
  std::memcpy(block + offset, &v, sizeof v);
}

// Offsets of the parameter block's fields.
enum Ac3ParamOffset : int {
  kSampleFormat = 0,
  kFollowStream = 1,
  kOutputMode = 2,
  kOutputLfe = 3,
  kOutputChannels = 4,
  kCompressionMode = 5,
  kStereoMode = 6,
  kDualMonoMode = 7,
  kBoostScale = 8,
  kCutScale = 16,
  kPcmScale = 24,
  kMaxRepeatBlocks = 32,
  kPanEnabled = 36,
  kPanPairs = 37,  // 3 x (gain, pan), doubles
  kChannelMapMode = 85,
  kChannelMap = 86,  // 6 bytes: L, C, R, Ls, Rs, LFE
  kCustomMatrixEnabled = 92,
  kCustomMatrix = 93,  // 36 doubles, row = output, column = input
  kReserved = 381,
};

// The parameter block: AC3DEC_PARAMS_SIZE bytes.
struct Ac3Params {
  std::array<uint8_t, AC3DEC_PARAMS_SIZE> bytes{};

  uint8_t u8(int offset) const { return bytes[std::size_t(offset)]; }
  void setU8(int offset, uint8_t v) { bytes[std::size_t(offset)] = v; }
  double f64(int offset) const { return loadField<double>(bytes.data(), offset); }
  void setF64(int offset, double v) { storeField(bytes.data(), offset, v); }
  int32_t i32(int offset) const { return loadField<int32_t>(bytes.data(), offset); }
  void setI32(int offset, int32_t v) { storeField(bytes.data(), offset, v); }

  double panGain(int pair) const { return f64(kPanPairs + 16 * pair); }
  double panPosition(int pair) const { return f64(kPanPairs + 16 * pair + 8); }
  double customMatrix(int row, int column) const {
    return f64(kCustomMatrix + 8 * (6 * row + column));
  }
  void setCustomMatrix(int row, int column, double v) {
    setF64(kCustomMatrix + 8 * (6 * row + column), v);
  }

  // The defaults of a new decoder.
  static Ac3Params defaults() {
    Ac3Params p;
    p.setU8(kFollowStream, 1);
    p.setU8(kCompressionMode, 2);
    p.setF64(kBoostScale, 1.0);
    p.setF64(kCutScale, 1.0);
    p.setF64(kPcmScale, 1.0);
    const double pairs[3][2] = {{1.0, 1.0}, {1.0, -1.0}, {1.0, 0.0}};
    for (int i = 0; i < 3; ++i) {
      p.setF64(kPanPairs + 16 * i, pairs[i][0]);
      p.setF64(kPanPairs + 16 * i + 8, pairs[i][1]);
    }
    const uint8_t map[6] = {1, 3, 2, 5, 6, 4};
    for (int i = 0; i < 6; ++i) p.setU8(kChannelMap + i, map[i]);
    return p;
  }
};

// Offsets of the stream information's fields: the first 7 bytes of the syncframe as they
// arrived, then 32-bit integers.
enum Ac3StreamInfoOffset : int {
  kHeaderBytes = 0,
  kFscod = 7,
  kFrmsizecod = 11,
  kAcmod = 15,
  kSampleRate = 19,
  kBitsPerSample = 23,
  kBitrate = 27,
  kBytesPerSampleFrame = 31,
  kChannels = 35,
  kSamplesPerFrame = 39,
  kFrameSize = 43,
};

struct Ac3StreamInfo {
  std::array<uint8_t, AC3DEC_STREAM_INFO_SIZE> bytes{};

  int32_t i32(int offset) const { return loadField<int32_t>(bytes.data(), offset); }
  void setI32(int offset, int32_t v) { storeField(bytes.data(), offset, v); }
};

}  // namespace sentrava::ac3
