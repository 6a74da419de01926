// The output side of the audio decoders' decode calls: PCM goes into the caller's buffer, and
// what does not fit waits in the decoder's carry-over buffer, to be delivered first by the
// next call. The carry-over buffer and its counts live in the decoder's own context.
#pragma once

#include <cstdint>
#include <cstring>

namespace sentrava::host {

// The caller's buffer during one call.
struct PcmDelivery {
  uint8_t* data;
  int32_t capacity;
  int32_t written;
};

// What waits in the carry-over buffer: `count` bytes from `read` on.
struct PcmCarry {
  int32_t count;
  int32_t read;
};

// Delivers pending carry-over first. True when some of it still waits (the buffer is full:
// the call ends there without touching its input).
inline bool deliverCarry(const uint8_t* buffer, PcmCarry& carry, PcmDelivery& d) {
  if (carry.count <= 0) return false;
  const int32_t room = d.capacity - d.written;
  const int32_t now = carry.count < room ? carry.count : room;
  std::memcpy(d.data + d.written, buffer + carry.read, std::size_t(now));
  d.written += now;
  carry.read += now;
  carry.count -= now;
  if (carry.count > 0) return true;
  carry.read = 0;
  return false;
}

// One frame of at most `bytes` bytes made by make(destination) (which returns the bytes it
// wrote): straight into the caller's buffer when they fit, else into `buffer`, of which the
// bytes that fit are copied out and the rest stays pending.
template <class Make>
void deliverFrame(uint8_t* buffer, PcmCarry& carry, PcmDelivery& d, int32_t bytes, Make make) {
  if (d.capacity - d.written >= bytes) {
    d.written += make(d.data + d.written);
    return;
  }
  const int32_t made = make(buffer);
  const int32_t fit = d.capacity - d.written;
  const int32_t now = made < fit ? made : fit;
  std::memcpy(d.data + d.written, buffer, std::size_t(now));
  d.written += now;
  carry.read = now;
  carry.count = made - now;
}

}  // namespace sentrava::host
