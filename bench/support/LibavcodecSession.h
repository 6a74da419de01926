#pragma once
// One libavcodec decoder of the benchmarks' reference side: packets copied once into
// libavcodec's own padded packets, a fresh one-thread decoder per run, and the send/receive
// loop that hands every decoded frame to the caller. libavcodec is the reference only in
// bench/, never linked by the product.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct AVFrame;

namespace sentrava::bench {

class LibavcodecSession {
 public:
  // The decoder named `name` ("aac", "h264"); `ok()` tells whether libavcodec has it.
  explicit LibavcodecSession(const char* name);
  ~LibavcodecSession();
  LibavcodecSession(const LibavcodecSession&) = delete;
  LibavcodecSession& operator=(const LibavcodecSession&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  void fail(std::string error) { error_ = std::move(error); }

  // Copies one packet; false (and an error) when memory runs out.
  bool addPacket(const uint8_t* data, std::size_t length);
  // Opens a fresh decoder (outside any timing); -1 on failure. With `frameThreads` above 0 the
  // decoder runs that many frame threads; otherwise the count set with setThreads (one by
  // default), threaded as the codec offers (slices or frames).
  int open(int frameThreads = 0);
  void setThreads(int count) { threads_ = count < 1 ? 1 : count; }
  // Sends every packet and then the end, handing each frame to `onFrame` (which answers a
  // negative value to stop with an error); 0, or -1 on an error.
  int decodeAll(const std::function<int(const AVFrame&)>& onFrame);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string error_;
  int threads_ = 1;
};

}  // namespace sentrava::bench
