// Synthetic pictures through the decoded picture store, without a bitstream: a picture is
// described by its header values; the harness begins its frame store as the driver does,
// builds its reference lists and stores it, and collects what the store outputs.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "H264PictureStore.h"

struct SynthPicture {
  int32_t frameNum = 0;
  int32_t structure = kStructFrame;  // kStructTop / kStructBottom: a field
  bool reference = true;
  bool idr = false;
  bool longTermReference = false;  // long_term_reference_flag of an IDR picture
  int32_t sliceType = kH264SliceP;
  int32_t pocTop = 0;
  int32_t pocBottom = 0;
  std::vector<H264MmcoOp> mmco;  // adaptive marking when not empty (ended by the harness)
  int32_t numRefIdx[2] = {32, 32};
  // List modification per list: {idc, value} pairs (the harness ends them with idc 3).
  std::vector<std::pair<int32_t, int32_t>> modification[2];
};

// (decode number of the frame store, structure) of a reference list entry.
using EntryId = std::pair<int32_t, int32_t>;

class StoreHarness {
 public:
  explicit StoreHarness(int32_t numRefFrames, int32_t log2MaxFrameNum = 4, int32_t dpbSize = 16);
  ~StoreHarness();

  DecodedPictureStore* store() const { return store_; }
  H264Sps& sps() { return sps_; }

  // Begins, lists and stores one picture; returns the slice's reference lists as entries.
  void decode(const SynthPicture& picture);
  const H264SliceRecord& lastSlice() const { return *slice_; }
  std::vector<EntryId> list(int l) const;
  // Ends the stream: every waiting picture is output.
  void flush();

  // Decode numbers of the frame stores output so far, in order.
  const std::vector<int32_t>& outputs() const { return outputs_; }
  const std::vector<int32_t>& outputPocs() const { return outputPocs_; }
  FrameStore* storeOf(int32_t decodeNumber) const;
  H264PictureRecord* lastPicture() const { return last_; }

 private:
  void collect();

  DecodedPictureStore* store_;
  H264Sps sps_{};
  std::unique_ptr<H264SliceRecord> slice_;
  std::vector<std::unique_ptr<H264SliceRecord>> kept_;  // each picture's slice, for later reads
  FrameStore* open_ = nullptr;                          // a field pair waiting for its second field
  H264PictureRecord* last_ = nullptr;
  int32_t serial_ = 0;
  std::vector<int32_t> outputs_;
  std::vector<int32_t> outputPocs_;
};

H264MmcoOp mmco(int32_t op, int32_t diff = 0, int32_t value = 0);
