// A plain transcription of ITU-T H.264 clauses 8.2.4 (picture numbers, initial reference
// lists, list modification) and 8.2.5 (sliding window, memory management control operations)
// over a vector of frames, kept independent of the decoder's own store: the tests compare
// the decoder with it picture by picture.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "StoreHarness.h"

class StandardModel {
 public:
  StandardModel(int32_t numRefFrames, int32_t maxFrameNum)
      : numRefFrames_(numRefFrames), maxFrameNum_(maxFrameNum) {}

  // The reference lists the standard gives the picture (before it is marked), cut to the
  // active counts; entries (decode number, structure).
  std::vector<EntryId> lists[2];
  // Marks the picture (after its lists were taken).
  void decode(const SynthPicture& p, int32_t decodeNumber);

  // State, for the test's generator.
  struct Frame {
    int32_t id;
    int32_t frameNum;
    int32_t poc[2];      // top, bottom
    bool present[2];     // the field was decoded
    int32_t marking[2];  // 0 unused, 1 short-term, 2 long-term
    int32_t longTermFrameIdx;
  };
  const std::vector<Frame>& frames() const { return frames_; }
  int32_t maxLongTermFrameIdx() const { return maxLongTermFrameIdx_; }
  // PicNum (short-term) and LongTermPicNum of every reference field or frame for a current
  // picture (8.2.4.1): {number, frame index, structure}.
  struct Numbered {
    int32_t number;
    int32_t frame;
    int32_t structure;
  };
  std::vector<Numbered> shortTermNums(const SynthPicture& current) const;
  std::vector<Numbered> longTermNums(const SynthPicture& current) const;
  // Reference frames (a frame counts once, whatever its fields).
  int32_t referenceFrames() const;
  // numShortTerm + numLongTerm of 8.2.5.3 (a frame with a short-term and a long-term field
  // counts in both); a stream keeps it at most Max(max_num_ref_frames, 1).
  int32_t windowCount() const;

 private:
  void buildLists(const SynthPicture& p);
  void mark(const SynthPicture& p, int32_t decodeNumber);

  int32_t numRefFrames_;
  int32_t maxFrameNum_;
  int32_t maxLongTermFrameIdx_ = -1;  // "no long-term frame indices"
  std::vector<Frame> frames_;         // in decoding order
  int32_t openFrame_ = -1;            // index of a frame whose second field may follow
};
