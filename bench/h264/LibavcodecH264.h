// The reference side of the H.264 benchmark: libavcodec's `h264` decoder (one thread, or frame threads), over
// the same Annex B stream split into packets by its parser (outside any timing).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LibavcodecSession.h"

namespace sentrava::bench {

class LibavcodecH264 {
 public:
  explicit LibavcodecH264(const std::vector<uint8_t>& stream);
  LibavcodecH264(const LibavcodecH264&) = delete;
  LibavcodecH264& operator=(const LibavcodecH264&) = delete;

  bool ok() const { return session_.ok(); }
  const std::string& error() const { return session_.error(); }

  // Opens a fresh decoder (with `threads` frame threads); -1 on failure.
  int open(int threads = 1) { return session_.open(threads); }
  // Decodes every packet; the number of frames, or -1 on an error. With `yuv`, appends each
  // frame's cropped 4:2:0 planes.
  long decodeAll(std::vector<uint8_t>* yuv);

 private:
  LibavcodecSession session_{"h264"};
};

}  // namespace sentrava::bench
