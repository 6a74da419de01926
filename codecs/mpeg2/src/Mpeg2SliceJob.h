// A picture job: the slices of one picture decoded on a pool thread, and the row progress of
// the pictures it writes and reads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Mpeg2Picture.h"
#include "Mpeg2SliceDecoder.h"
#include "host/TspHandle.h"

namespace mpv {

// Row semaphores of one picture as a job sees them: waits remember the highest row confirmed,
// so each row is waited for at most once per reference and job.
class Mpeg2PictureRows final : public Mpeg2RowSync {
 public:
  void attach(Mpeg2Picture* picture) {
    picture_ = picture;
    confirmed_[0] = confirmed_[1] = confirmed_[2] = -1;
  }
  bool active() const { return picture_ && picture_->threadedRows; }
  void waitRow(int field, int row) override;
  void postRow(int field, int row) override;

 private:
  int32_t slot(int field, int row) const;
  Mpeg2Picture* picture_ = nullptr;
  int32_t confirmed_[3] = {-1, -1, -1};
};

// The gathered slices of one picture; free when no job reads it.
struct Mpeg2SliceBuffer {
  std::vector<uint8_t> data;
  int32_t users = 0;
};

struct Mpeg2SliceJob {
  TspHandle completion = kTspNoHandle;
  const uint8_t* data = nullptr;
  int64_t size = 0;
  std::unique_ptr<Mpeg2SliceDecoder> decoder;
  Mpeg2Picture* picture = nullptr;
  Mpeg2Picture* forward = nullptr;
  Mpeg2Picture* backward = nullptr;
  Mpeg2SliceBuffer* buffer = nullptr;
  Mpeg2StructureRecord* structure = nullptr;
  int32_t lastSliceCode = 0x1AF;
  int32_t decoded = 0;
  bool sliceError = false;
  Mpeg2PictureRows rows[3];  // current, forward, backward
};

// Decodes the slices gathered in data (each with its start code, ending with the start code
// that closed them): slices in rising order up to lastSliceCode, lower codes skipped, the
// first code outside the slice range ends the picture. Adds the macroblocks decoded to
// *decoded; false when a slice failed. Posts every remaining row at the end.
bool decodeSliceData(Mpeg2SliceDecoder& decoder, const uint8_t* data, int64_t size,
                     int32_t lastSliceCode, int32_t* decoded);

}  // namespace mpv
