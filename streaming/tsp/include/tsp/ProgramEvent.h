// The record of a session's program event bus and the format records read from it.
#pragma once

#include <cstdint>

enum class ProgramEventKind : int32_t {
  StreamAnnounced = 1,
  AudioFormat = 2,
  VideoFormat = 4,
  Mpeg2SequenceHeader = 8,
  Mpeg2SequenceExtension = 16,
  H264SequenceParameters = 32,
  PesHeader = 64,
  OutputDescriptor = 128,
};

// Video format words, in this order everywhere.
struct VideoFormatInfo {
  int32_t height = 0;
  int32_t width = 0;
  int32_t chromaCode = 0;  // 3 4:2:0, 4 4:2:2, 5 4:4:4
  int32_t aspectNumerator = 0;
  int32_t aspectDenominator = 0;
  int32_t frameDurationUs = 0;  // -1: unknown
  int32_t frameBytes = 0;
  bool operator==(const VideoFormatInfo&) const = default;
};

// Audio format words from the frame length on.
struct AudioFormatInfo {
  int32_t frameLength = 0;
  int32_t sampleRate = 0;
  int32_t samplesPerFrame = 0;
  int32_t channels = 0;
  int32_t bitsPerSample = 0;
  int32_t blockBytes = 0;       // PCM bytes per decoded block: the audio buffer size
  int32_t blockDurationUs = 0;  // signed
  int32_t bitrate = 0;
  int32_t codedFrameLength = 0;
  int32_t layer = 0;
  bool operator==(const AudioFormatInfo&) const = default;
};

// The output the element asks the video decoder for.
struct OutputDescriptor {
  int32_t kind = 0;  // colour-space code: 2 YUY2, 3 I420, 6 BGRA
  int32_t width = 0;
  int32_t height = 0;      // negative for a bottom-up picture
  int32_t frameBytes = 0;  // negative likewise
  bool operator==(const OutputDescriptor&) const = default;
};

struct ProgramEvent {
  ProgramEventKind kind = ProgramEventKind::StreamAnnounced;
  int32_t streamType = 0;        // StreamAnnounced
  VideoFormatInfo video;         // VideoFormat
  AudioFormatInfo audio;         // AudioFormat
  OutputDescriptor output;       // OutputDescriptor
  const void* reader = nullptr;  // the reader record of kinds 8 to 64
};

// The output descriptor for a colour-space code and a picture size: 6 BGRA (4 bytes a
// pixel), 2 YUY2 (rows of ((width * 16 + 31) >> 3) bytes rounded down to a multiple of 4),
// any other code I420 (rows of ((width * 12 + 31) >> 5) * 4 bytes).
inline OutputDescriptor outputDescriptorFor(int32_t colorspace, int32_t width, int32_t height) {
  const int64_t w = width < 0 ? -static_cast<int64_t>(width) : width;
  const int64_t h = height < 0 ? -static_cast<int64_t>(height) : height;
  int32_t kind;
  int64_t stride;
  if (colorspace == 6) {
    kind = 6;
    stride = w * 4;
  } else if (colorspace == 2) {
    kind = 2;
    stride = ((w * 16 + 31) >> 3) & ~int64_t{3};
  } else {
    kind = 3;
    stride = ((w * 12 + 31) >> 5) * 4;
  }
  return {kind, static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<int32_t>(stride * h)};
}
