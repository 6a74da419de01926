// Timestamp continuity of one session: each of the audio and video lanes turns its input
// times (100-ns units) into a steady output line, re-anchoring on a marked discontinuity or a
// jump of more than 10 s, and the video line is shifted onto the audio line's offset.
//
// Both lanes update it from different workers. One small mutex guards the state: the update
// is a handful of additions, and a lock-free replace-and-free of the state let a lane read a
// state the other had already freed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class AvSync {
 public:
  struct Half {
    int64_t lastOutput = 0;
    int64_t offset = 0;
    int64_t lastInput = -1;
    uint8_t initialized = 0;
  };
  struct State {
    Half audio;
    Half video;
  };

  explicit AvSync(std::string name = {}) : name_(std::move(name)) {}

  // time: in/out, 100-ns units (-1 unknown); tag 'A' or 'V'; duration in microseconds;
  // discontinuity: in/out; first: while one of the outputs has not delivered yet. Returns 0.
  int update(int64_t& time, char tag, int64_t durationUs, uint8_t& discontinuity, bool first);
  void reset();
  State state() const;
  const std::string& name() const { return name_; }

 private:
  static int64_t stepHalf(Half& half, int64_t time, int64_t d, uint8_t& discontinuity, bool video);

  std::string name_;
  mutable std::mutex lock_;
  State state_;
};
