// Receives the decoded audio of one session, written straight into the buffer of the audio
// job that is running.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tsp/AvSync.h"
#include "tsp/ProgramEvent.h"

class VideoOutput;
class TspSessionImpl;

class AudioOutput {
 public:
  AudioOutput(std::string name, AvSync* avSync);
  void setPeer(VideoOutput* peer) { peer_ = peer; }

  int32_t pullFrame(TspSessionImpl& session, uint8_t* destination, uint32_t destinationSize,
                    int64_t* pts, uint8_t* discontinuity, uint8_t* endOfStream,
                    uint8_t* formatChanged);
  int32_t publishTimestamp(int64_t* time, char tag, uint8_t* discontinuity);
  // 1 (do not decode now) while a known format waits for its negotiation, else 0.
  int32_t getDestination(uint8_t** destination, uint32_t* size) const;
  int32_t deliver(TspSessionImpl& session, int64_t pts, uint8_t discontinuity, uint8_t endOfStream);
  int32_t onProgramEvent(int32_t pid, const ProgramEvent& event);
  // The AAC decoder's report of its format.
  void setDecodedFormat(const AudioFormatInfo& format);

  int32_t format(AudioFormatInfo& out) const;  // -1 while unknown
  uint16_t audioPid() const { return audioPid_.load(); }

  void reset();
  void resetSync() { avSync_->reset(); }
  void clearDelivered() { deliveredOnce_.store(0); }
  // Forgets a block kept across a format negotiation (a flush makes it stale).
  void discardHeld();
  bool deliveredOnce() const { return deliveredOnce_.load() != 0; }
  int64_t firstPts() const { return firstPts_; }

 private:
  std::string name_;
  AvSync* avSync_;
  VideoOutput* peer_ = nullptr;
  mutable std::mutex formatLock_;
  AudioFormatInfo format_;
  std::atomic<uint8_t> formatKnown_{0};
  std::atomic<uint8_t> formatChangePending_{0};
  uint32_t destinationSize_ = 0;
  std::atomic<uint16_t> audioPid_{0xFFFF};
  uint8_t* destination_ = nullptr;
  uint8_t done_ = 0;
  int64_t pts_ = -1;
  uint8_t discontinuity_ = 0;
  uint8_t endOfStream_ = 0;
  int64_t firstPts_ = -1;
  std::atomic<uint8_t> deliveredOnce_{0};
  // The step's destination was handed to the decoder (samples may have been written).
  mutable bool destinationGiven_ = false;
  // A block decoded in a format that became known with it, kept for the next pull.
  std::mutex heldLock_;
  std::vector<uint8_t> held_;
  int64_t heldPts_ = -1;
  uint8_t heldDiscontinuity_ = 0;
};
