#pragma once
// The process-wide RPC channel through which the overlay's pictures reach the pool: opened
// by name (the per-user prefix and "_rpc_le" by default), and the transfer of a picture (its
// 40-byte frame header, then its pixels) into a block. No other process reads the channel on
// this system, so it holds its state and its name, and a transfer is a copy.
//
// The use count is the overlay controller's: the first acquire opens the channel, the last
// release closes it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace renderer {

// The frame header in front of a picture's pixels, as the overlay writes it: 32-bit words in
// the machine's order, the rest of the 40 bytes zero.
struct FrameHeader {
  static constexpr uint32_t kMarker = 0x46505653u;  // "SVPF"
  uint32_t marker = kMarker;
  uint32_t pixelBytes = 0;
  int32_t width = 0, height = 0, stride = 0;
  int32_t pictureValue = 0;
  uint32_t reserved[4] = {};
};
static_assert(sizeof(FrameHeader) == 40);

// Writes the header into the 40 bytes at `at`.
void writeFrameHeader(uint8_t* at, const FrameHeader& header);

class RpcChannel {
 public:
  // The channel's default name: userObjectPrefix() + "_rpc_le".
  static std::string defaultName();
  // Opens the channel (empty: the default name); an open channel of the same name is reused,
  // one of another name closed first. False for a name that is too long to be one.
  static bool open(const std::string& name = std::string());
  // Closes the open channel; true when none is open afterwards.
  static bool close();
  static bool isOpen();
  static std::string name();  // "" when none is open
  // Copies the picture behind the header at `header` into `block`, which holds `blockBytes`.
  // False when no channel is open, for a header that is not one, or when the header asks for
  // more bytes than the block holds (the block is then left as it was).
  static bool send(const uint8_t* header, void* block, size_t blockBytes);
};

// The controller's use count of the channel.
bool acquireRpcChannel();  // opens it (default name) on the first use; false when that fails
void releaseRpcChannel();  // closes it when the count goes from 1 to 0
void closeRpcChannel();    // closes it when in use at all; the count becomes 0
int rpcChannelUseCount();

}  // namespace renderer
