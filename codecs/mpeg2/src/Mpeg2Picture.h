// Mpeg2Picture: one picture buffer of the decoding core with the copies of the headers it was
// decoded under, its reference count and hand-out state, and (with threaded decoding) the
// semaphore slots of its macroblock rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Mpeg2Headers.h"
#include "Mpeg2SliceDecoder.h"
#include "Mpeg2UserData.h"

namespace mpv {

// The headers of one picture structure (top field, bottom field, frame).
struct Mpeg2StructureRecord {
  Mpeg2PictureHeader header;
  Mpeg2PictureCodingExtension coding;
  Mpeg2PictureDisplayExtension display;
  Mpeg2QuantMatrices quant;
  bool isField = false;
  bool isSecondField = false;
  bool slicesStarted = false;
};

enum Mpeg2HandOut : uint32_t { kPictureComplete = 0x1, kPictureHandedOut = 0x2 };

struct Mpeg2Picture {
  // Geometry of the allocation.
  int32_t chromaFormat = 0;
  int32_t mbWidth = 0, mbHeight = 0, mbCount = 0;
  int32_t lumaStride = 0, chromaStride = 0, lumaWidth = 0, chromaWidth = 0, lumaHeight = 0,
          chromaHeight = 0;
  int32_t displayWidth = 0, displayHeight = 0;
  bool threadedRows = false;

  int32_t decodedMacroblocks = 0;
  bool damaged = false;
  bool skipped = false;

  std::vector<uint8_t> attachedData;  // the owner's blob
  Mpeg2UserDataList userData;         // the user data after its picture header

  bool mpeg2Syntax = false;
  Mpeg2SequenceHeader sequence;
  Mpeg2SequenceExtension sequenceExtension;
  Mpeg2SequenceDisplayExtension sequenceDisplay;
  Mpeg2GroupOfPictures group;
  Mpeg2StructureRecord structures[3];  // top, bottom, frame
  bool isFieldPair = false;
  bool pairClosed = false;  // a first field closed without its second field
  int32_t lastStructure = 2;
  int32_t timeCode[6] = {};  // hours, minutes, seconds, pictures, drop_frame_flag, marker

  Mpeg2Planes planes;
  uint8_t* block = nullptr;
  size_t blockSize = 0;
  // Row semaphore slots: top field rows, bottom field rows, frame rows; -1 without one.
  std::vector<int32_t> rows[3];

  int32_t references = 0;
  int32_t pendingJobs = 0;  // jobs started on this picture and not yet waited for
  uint32_t handOut = 0;
  int32_t displayNumber = 0;
  int32_t decodingNumber = 0;

  const Mpeg2StructureRecord& current() const { return structures[lastStructure]; }
  int32_t codingType() const { return current().header.pictureCodingType; }
};

}  // namespace mpv
