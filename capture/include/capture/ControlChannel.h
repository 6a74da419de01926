#pragma once
// The control channel between the server library and its capture program: one socket pair
// (AF_UNIX, SOCK_SEQPACKET) made by the server, whose other end only the capture program
// inherits, so no other process can send on it. Every message is one 20-byte datagram of
// five little-endian 32-bit words: the type, the byte count of its payload, and three window
// ids. The capture program answers each datagram, in order, with an acknowledgement.

#include <cstdint>

namespace Pictar {

enum MessageType : uint32_t {
  kTargetWindow = 1,     // byte count 4: windows[0] is the window to capture
  kExcludedWindows = 2,  // byte count 12: the windows to leave out, unused places 0
  kCaptureNow = 3,       // byte count 0: one capture tick at once (sync mode)
  kCloseProgram = 4,     // byte count 0: the program ends with 0
  kPing = 5,             // byte count 0: only the acknowledgement
  kHello = 6,            // from the program, byte count 4: windows[0] is its process id
  kAcknowledge = 7,      // from the program, byte count 8: windows[0] the type it answers
                         // (0 for a datagram that was not a message), windows[1] the result
};

inline constexpr int kMessageBytes = 20;

struct ControlMessage {
  uint32_t type = 0;
  uint32_t byteCount = 0;
  uint32_t windows[3] = {0, 0, 0};
};

// The byte count each type must carry; a message whose count differs is refused.
bool byteCountFits(const ControlMessage& message);

enum class ReceiveResult {
  kMessage,    // a whole message came
  kTimedOut,   // nothing within the time
  kClosed,     // the other end is gone
  kMalformed,  // a datagram of another size
  kFailed,
};

class ControlChannel {
 public:
  ControlChannel() = default;
  explicit ControlChannel(int fd) : fd_(fd) {}  // takes the descriptor
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // Makes a connected pair, both ends closed at exec; false when the system refuses.
  static bool makePair(ControlChannel& first, ControlChannel& second);

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();

  // One datagram; false when it could not be sent whole.
  bool send(const ControlMessage& message);
  // Waits up to `timeoutMs` (negative: no limit) for one datagram.
  ReceiveResult receive(ControlMessage& message, int timeoutMs);

 private:
  int fd_ = -1;
};

}  // namespace Pictar
