// The reference side of the AAC benchmark: libavcodec's native `aac` decoder (float, one
// thread) over the same ADTS packets, built only when libavcodec is found.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AdtsPackets.h"
#include "LibavcodecSession.h"

namespace sentrava::bench {

class LibavcodecAac {
 public:
  // Copies the packets once into libavcodec's own padded packets; `ok()` tells whether the
  // decoder could be found.
  explicit LibavcodecAac(const AdtsPackets& packets);
  LibavcodecAac(const LibavcodecAac&) = delete;
  LibavcodecAac& operator=(const LibavcodecAac&) = delete;

  bool ok() const { return session_.ok(); }
  const std::string& error() const { return session_.error(); }

  // Opens a fresh decoder (outside any timing); -1 on failure.
  int open() { return session_.open(); }
  // Decodes every packet and returns the samples (all channels) it delivered, or -1 on an
  // error. With `pcm`, also appends each frame interleaved and converted to signed 16-bit the
  // way ffmpeg's own conversion does (lrintf(x * 32768), clipped), outside the decoder.
  long decodeAll(std::vector<std::int16_t>* pcm, int* channels);

 private:
  LibavcodecSession session_{"aac"};
};

}  // namespace sentrava::bench
