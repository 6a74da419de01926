// The caption decoder behind the caption element: takes the user data of one picture,
// recognises its caption carriage (ATSC A/53 "GA94", the SEI style, SCTE 20, the item list),
// splits it into CEA-608 byte pairs and DTVCC triplets, keeps track of which kinds of
// captions the stream carries, assembles DTVCC packets, picks the bytes of the selected
// CEA-708 service out of their service blocks and hands them to the CEA-708 interpreter; for
// line-21 captions it hands the pairs of the selected field to the CEA-608 translator, whose
// codes go through the same interpreter. The stages are connected by byte queues.
//
// A decoder is plain state without locks: the element keeps one per process and serialises
// every call under its own mutex (docs/design/captions.md).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "captions/ByteQueue.h"
#include "captions/Cea608Translator.h"
#include "captions/Cea708Interpreter.h"

namespace captions {

// The command entry's commands.
inline constexpr uint32_t kCommandReset = 0x60000100;
inline constexpr uint32_t kCommandConfigure = 0x60000101;
inline constexpr uint32_t kCommandData = 0x60000102;
inline constexpr uint32_t kCommandQuery = 0x60000120;

// Working copies of the user data: the data command's and the detection path's.
inline constexpr std::size_t kDecodeCopyLimit = 256;
inline constexpr std::size_t kDetectCopyLimit = 1280;
// Triplet bytes one parse collects per kind (85 triplets).
inline constexpr std::size_t kTripletBufferSize = 256;

// Availability flags.
inline constexpr uint8_t kCea608Present = 0x01;
inline constexpr uint8_t kCea708Present = 0x04;
inline constexpr uint8_t kAvailabilityUnknown = 128;

// Decoder kinds.
enum DecoderKind : int { kCea708 = 0, kLine21 = 1, kLine21Channel = 2 };
// Format modes.
enum FormatMode : int { kA53Only = 0, kScte20Only = 1, kAutomatic = 2 };
// Format votes.
enum Vote : int {
  kVoteScte20 = 0,
  kVoteA53Line21 = 1,
  kVoteA53Dtvcc = 2,
  kVoteItems = 3,
  kVoteNone = 4
};
inline constexpr int kVoteCount = 5;
inline constexpr int kVoteStart = 250;
inline constexpr int kVoteFrequent = 79;  // a vote above this counts as frequent

// Picture flags derived from the picture information.
inline constexpr uint8_t kTopFieldFirst = 0x20;
inline constexpr uint8_t kRepeatFirstField = 0x10;

// What one parse found: triplets of each kind, three bytes each, and the found bits.
struct ParseResult {
  uint8_t line21[kTripletBufferSize];
  std::size_t line21Bytes = 0;
  uint8_t dtvcc[kTripletBufferSize];
  std::size_t dtvccBytes = 0;
  uint8_t found = 0;  // kCea608Present, kCea708Present
};

class CaptionDecoder {
 public:
  // Called with the registered player id for every single change of the availability flags.
  using AvailabilityCallback = std::function<void(int32_t player)>;

  enum class AssemblerState { waiting, inPacket, stopped };
  enum class FilterState { header, extendedHeader, copying, skipping };

  // Starts up (start-up()).
  CaptionDecoder();

  // Re-creates the stage queues and the format state, and empties the command queue.
  void startUp();

  // The command entry; a length of 0 does nothing. 0 when done.
  int command(uint32_t code, const uint8_t* data, std::size_t length);

  // Selects the service: kind 0 a CEA-708 service number; kind 1 CC1-CC4 (number 1-4: field
  // (n + 1) / 2, data channel from the parity), which also resets the translator; kind 2 a
  // data channel from the number's parity. A number of 0 changes nothing.
  int selectService(int kind, uint32_t number, int extra1 = 0, int extra2 = 0, int extra3 = 0);
  void fullFlush();
  void partialFlush();
  void clearWindows() { interpreter_.clearAllWindows(); }

  // The data path over one picture's user data: parse (availability) and, with `decode`,
  // the stages down to the windows. `pictureInformation` is read when it holds 4 bytes or
  // more.
  void dataPath(const uint8_t* pictureInformation, std::size_t pictureInformationLength,
                const uint8_t* userData, std::size_t userDataLength, bool decode);
  // The element's two entries: a working copy of at most 256 bytes decoded, or of at most
  // 1280 bytes parsed for availability only, with an all-zero picture information record.
  void decodeUserData(const uint8_t* data, std::size_t length);
  void detectUserData(const uint8_t* data, std::size_t length);

  // One parse of user data (the votes fall and rise as in the data path).
  void parse(const uint8_t* data, std::size_t length, uint8_t pictureFlags, ParseResult& out);

  void registerAvailabilityCallback(AvailabilityCallback callback, int32_t player);
  void clearAvailabilityCallback() { registerAvailabilityCallback(nullptr, -1); }
  int32_t callbackPlayer() const { return callbackPlayer_; }
  bool hasAvailabilityCallback() const { return static_cast<bool>(callback_); }
  void setAccumulateMode(bool on) { accumulate_ = on; }
  bool accumulateMode() const { return accumulate_; }
  // The flags become not yet known: the next parse reports them again.
  void forgetAvailability() { availability_ = kAvailabilityUnknown; }
  uint8_t availability() const { return availability_; }

  void setFormatMode(int mode) { formatMode_ = mode; }
  int formatMode() const { return formatMode_; }
  int vote(int index) const { return votes_[index]; }
  // The line-21 carriage the parse reads now: true for A/53 (and SEI), false for SCTE 20.
  bool a53Selected() const;

  int kind() const { return kind_; }
  uint32_t selectedNumber() const { return number_; }
  int64_t serviceNumber() const { return serviceNumber_; }
  int field() const { return field_; }
  int dataChannel() const { return dataChannel_; }

  const DecoderWindow* windows() const { return interpreter_.windows(); }
  const Cea708Interpreter& interpreter() const { return interpreter_; }
  const Cea608Translator& translator() const { return translator_; }
  AssemblerState assemblerState() const { return assembler_.state; }
  FilterState filterState() const { return filter_.state; }
  int filterService() const { return filter_.service; }
  int filterBlockSize() const { return filter_.blockSize; }

  // The stage queues (a test feeds a stage through its input queue).
  ByteQueue& dtvccInput() { return dtvccInput_; }
  ByteQueue& line21Input() { return line21Input_; }
  ByteQueue& translated() { return translated_; }
  ByteQueue& packets() { return packets_; }
  ByteQueue& service() { return service_; }

  // The stages on their own, for tests: packets from the DTVCC input, service bytes from
  // the packets. Each returns false on a failure (which the data path answers with a full
  // flush).
  bool assemble();
  bool filter();

 private:
  void updateAvailability(uint8_t found);
  void raise(int vote) {
    votes_[vote] = votes_[vote] + 3 > kVoteStart ? kVoteStart : votes_[vote] + 3;
  }
  void parseA53(const uint8_t* data, std::size_t length, bool line21, ParseResult& out);
  void parseSeiStyle(const uint8_t* data, std::size_t length, ParseResult& out);
  void parseScte20(const uint8_t* data, std::size_t length, uint8_t pictureFlags, ParseResult& out);
  void parseItems(const uint8_t* data, std::size_t length, ParseResult& out);
  void resetAssembler();

  ByteQueue dtvccInput_{4096, 1024};
  ByteQueue line21Input_{4096, 1024};
  ByteQueue translated_{4096, 1024};
  ByteQueue packets_{4096, 1024};
  ByteQueue service_{4096, 1024};
  Cea708Interpreter interpreter_;
  Cea608Translator translator_{&interpreter_};

  int kind_ = kLine21;
  uint32_t number_ = 1;
  int64_t serviceNumber_ = 0;  // the filter's CEA-708 service (1-63 can match)
  int field_ = 1;
  int dataChannel_ = 1;

  int formatMode_ = kAutomatic;
  std::array<int, kVoteCount> votes_{};

  uint8_t availability_ = kAvailabilityUnknown;
  bool accumulate_ = false;
  AvailabilityCallback callback_;
  int32_t callbackPlayer_ = -1;

  struct Assembler {
    AssemblerState state = AssemblerState::waiting;
    int length = 0;
    int collected = 0;
    int lastSequence = 0;
    bool first = true;
  } assembler_;

  struct Filter {
    FilterState state = FilterState::header;
    int service = 0;
    int blockSize = 0;
    int taken = 0;
  } filter_;
};

}  // namespace captions
