// The stream context of one demux input: the PIDs it follows, the two stream entries (index 0
// video, index 1 audio) and the two PES assembly slots they are given from a free list.
#pragma once

#include <array>
#include <cstdint>

class TspScatterArena;

namespace orbel::tsp {

class EsDemux;
class TsProgramHandler;

constexpr uint16_t kNoPid = 0xFFFF;
// Pseudo-PIDs of inputs without transport-stream packets.
constexpr uint16_t kPackedAudioPid = 0x1AAC;
constexpr uint16_t kRawAdtsPid = 0x1AAD;
constexpr uint16_t kRawH264Pid = 0x1AAE;

constexpr int32_t kVideoIndex = 0;
constexpr int32_t kAudioIndex = 1;

// The scanner a slot runs, from the PMT stream_type of the stream.
enum class EsKind : int32_t { None = 0, MpegVideo = 3, MpegAudio = 4, Ac3 = 5, H264 = 8, Aac = 9 };
EsKind esKindForStreamType(int32_t streamType);

// The assembly state of one selected stream. The scanner fields belong to the access-unit
// framing, which gives them their meaning; a reset clears them.
struct PesSlot {
  int32_t pid = kNoPid;
  uint8_t* scanPosition = nullptr;  // where the next scan starts, inside block
  std::array<uint32_t, 2> scannerWords{};
  uint8_t* block = nullptr;  // the assembly area from the arena, null before the first payload
  int32_t filled = 0;
  uint8_t expectedContinuity = 255;
  int32_t pendingPesStarts = 0;
  int32_t streamIndex = 0;
  uint8_t scannerByte = 0;
  EsKind kind = EsKind::None;
  std::array<uint32_t, 3> scanState{};
  uint16_t scannerField = 0;
  int16_t next = -1;  // free-list link
  int64_t unitPts = -1;
  uint8_t firstUnit = 1;
  uint8_t keyFrame = 0;
  int32_t packets = 0;
};

class EsStreamSlots {
 public:
  static constexpr int32_t kAssemblyBytes = 500000;

  enum class StreamState : int32_t {
    kIdle = 0,
    kAssembled = 1,  // the stream has a slot and is assembled
  };
  struct StreamEntry {
    StreamState state = StreamState::kIdle;
    int16_t slotIndex = -1;
  };

  // owner is null for the packed-audio and raw inputs.
  EsStreamSlots(TsProgramHandler* owner, EsDemux* demux, TspScatterArena& arena);
  ~EsStreamSlots();  // the slots' blocks go back to the arena
  EsStreamSlots(const EsStreamSlots&) = delete;
  EsStreamSlots& operator=(const EsStreamSlots&) = delete;

  // Gives the stream of the index (0 or 1) the slot at the head of the free list and resets
  // it. false (nothing changed) for another index or when both slots are in use.
  bool assignSlot(uint16_t pid, EsKind kind, int32_t index);
  // Resets the slot of the index's stream, when pid is a PID and the stream has a slot.
  void releaseSlot(uint16_t pid, int32_t index);
  // Puts the slot of the index's stream back at the head of the free list, when pid is a PID
  // and the stream has a slot.
  void freeSlot(uint16_t pid, int32_t index);
  // Both slots reset and the framing's context byte cleared.
  void resetAll();
  // The slot of the index's stream, null when it has none.
  PesSlot* slotOf(int32_t index);
  static void resetSlot(PesSlot& slot);

  // The raw inputs' contexts follow their pseudo-PIDs and want input from the start.
  void armRawAudio();
  void armRawVideo();

  TsProgramHandler* owner() const { return owner_; }
  EsDemux* demux() const { return demux_; }
  const StreamEntry& stream(int32_t index) const { return streams_[index]; }
  const PesSlot& slot(int32_t n) const { return slots_[n]; }
  int16_t freeHead() const { return freeHead_; }
  uint32_t created() const { return created_; }

  uint16_t audioPid = kNoPid;
  uint16_t videoPid = kNoPid;
  uint8_t lastStreamId = 0;
  uint8_t framingByte = 0;
  uint8_t wantsInput = 0;
  uint8_t framingPending = 0;

 private:
  static bool validIndex(int32_t index) { return index == kVideoIndex || index == kAudioIndex; }

  TsProgramHandler* const owner_;
  EsDemux* const demux_;
  TspScatterArena& arena_;
  std::array<StreamEntry, 2> streams_{};
  std::array<PesSlot, 2> slots_{};
  int16_t freeHead_ = 0;
  uint32_t created_ = 0;
};

}  // namespace orbel::tsp
