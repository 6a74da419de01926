#include "Mpeg2Headers.h"

#include <cstring>

#include "Mpeg2Tables.h"

namespace mpv {
namespace {

bool enough(const BitReader& r, int bytes) { return r.bitsLeft() >= 8 * int64_t{bytes}; }

// A matrix sent in zigzag order, stored in raster order; only with 64 bytes left.
bool readMatrix(BitReader& r, uint8_t* raster) {
  if (!enough(r, 64)) return false;
  for (int n = 0; n < 64; ++n) raster[kZigzagScan[n]] = static_cast<uint8_t>(r.read(8));
  return true;
}

int32_t bits(BitReader& r, int n) { return static_cast<int32_t>(r.read(n)); }

}  // namespace

int64_t findStartCode(const uint8_t* data, int64_t size, int64_t from) {
  for (int64_t i = from < 0 ? 0 : from; i + 3 < size; ++i) {
    if (data[i + 2] > 1) {
      i += 2;
    } else if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      return i;
    }
  }
  return -1;
}

bool parseSequenceHeader(BitReader& r, Mpeg2SequenceHeader* out, Mpeg2QuantMatrices* m) {
  if (!enough(r, 8)) return false;
  Mpeg2SequenceHeader h;
  h.horizontalSizeValue = bits(r, 12);
  h.verticalSizeValue = bits(r, 12);
  h.aspectRatioInformation = bits(r, 4);
  h.frameRateCode = bits(r, 4);
  h.bitRateValue = bits(r, 18);
  r.skip(1);  // marker_bit
  h.vbvBufferSizeValue = bits(r, 10);
  h.constrainedParametersFlag = bits(r, 1);
  std::memcpy(m->intra, kDefaultIntraMatrix, 64);
  std::memset(m->nonIntra, 16, 64);
  if (r.read(1) && readMatrix(r, m->intra)) {}
  if (r.read(1) && readMatrix(r, m->nonIntra)) {}
  std::memcpy(m->chromaIntra, m->intra, 64);
  std::memcpy(m->chromaNonIntra, m->nonIntra, 64);
  for (int32_t& l : m->loaded) l = 0;
  h.valid = true;
  *out = h;
  return true;
}

bool parseSequenceExtension(BitReader& r, Mpeg2SequenceExtension* out) {
  if (!enough(r, 5)) return false;  // 6 with the identifier already read
  Mpeg2SequenceExtension e;
  e.profileAndLevelIndication = bits(r, 8);
  e.progressiveSequence = bits(r, 1);
  e.chromaFormat = bits(r, 2);
  e.horizontalSizeExtension = bits(r, 2);
  e.verticalSizeExtension = bits(r, 2);
  e.bitRateExtension = bits(r, 12);
  r.skip(1);
  e.vbvBufferSizeExtension = bits(r, 8);
  e.lowDelay = bits(r, 1);
  e.frameRateExtensionN = bits(r, 2);
  e.frameRateExtensionD = bits(r, 5);
  e.valid = true;
  *out = e;
  return true;
}

bool parseSequenceDisplayExtension(BitReader& r, Mpeg2SequenceDisplayExtension* out) {
  if (!enough(r, 4)) return false;
  Mpeg2SequenceDisplayExtension e;
  e.videoFormat = bits(r, 3);
  e.colourDescription = bits(r, 1);
  if (e.colourDescription) {
    if (!enough(r, 7)) return false;
    e.colourPrimaries = bits(r, 8);
    e.transferCharacteristics = bits(r, 8);
    e.matrixCoefficients = bits(r, 8);
  }
  e.displayHorizontalSize = bits(r, 14);
  r.skip(1);
  e.displayVerticalSize = bits(r, 14);
  e.valid = true;
  *out = e;
  return true;
}

bool parseGroupOfPictures(BitReader& r, Mpeg2GroupOfPictures* out) {
  if (!enough(r, 4)) return false;
  Mpeg2GroupOfPictures g;
  g.dropFrameFlag = bits(r, 1);
  g.hours = bits(r, 5);
  g.minutes = bits(r, 6);
  r.skip(1);
  g.seconds = bits(r, 6);
  g.pictures = bits(r, 6);
  g.closedGop = bits(r, 1);
  g.brokenLink = bits(r, 1);
  g.valid = true;
  *out = g;
  return true;
}

bool parsePictureHeader(BitReader& r, Mpeg2PictureHeader* out) {
  if (!enough(r, 4)) return false;
  Mpeg2PictureHeader h;
  h.temporalReference = bits(r, 10);
  h.pictureCodingType = bits(r, 3);
  h.vbvDelay = bits(r, 16);
  if (h.pictureCodingType == 2 || h.pictureCodingType == 3) {
    h.fullPelForwardVector = bits(r, 1);
    h.forwardFCode = bits(r, 3);
  }
  if (h.pictureCodingType == 3) {
    h.fullPelBackwardVector = bits(r, 1);
    h.backwardFCode = bits(r, 3);
  }
  while (r.read(1) && !r.overrun()) r.skip(8);  // extra_information_picture
  h.valid = true;
  *out = h;
  return true;
}

bool parsePictureCodingExtension(BitReader& r, Mpeg2PictureCodingExtension* out) {
  if (!enough(r, 4)) return false;  // 5 with the identifier
  Mpeg2PictureCodingExtension e;
  e.fCode[0][0] = bits(r, 4);
  e.fCode[0][1] = bits(r, 4);
  e.fCode[1][0] = bits(r, 4);
  e.fCode[1][1] = bits(r, 4);
  e.intraDcPrecision = bits(r, 2);
  e.pictureStructure = bits(r, 2);
  e.topFieldFirst = bits(r, 1);
  e.framePredFrameDct = bits(r, 1);
  e.concealmentMotionVectors = bits(r, 1);
  e.qScaleType = bits(r, 1);
  e.intraVlcFormat = bits(r, 1);
  e.alternateScan = bits(r, 1);
  e.repeatFirstField = bits(r, 1);
  e.chroma420Type = bits(r, 1);
  e.progressiveFrame = bits(r, 1);
  e.compositeDisplayFlag = bits(r, 1);
  if (e.compositeDisplayFlag) {
    e.vAxis = bits(r, 1);
    e.fieldSequence = bits(r, 3);
    e.subCarrier = bits(r, 1);
    e.burstAmplitude = bits(r, 7);
    e.subCarrierPhase = bits(r, 8);
  }
  e.valid = true;
  *out = e;
  return true;
}

bool parsePictureDisplayExtension(BitReader& r, int32_t progressiveSequence,
                                  const Mpeg2PictureCodingExtension& c,
                                  Mpeg2PictureDisplayExtension* out) {
  int count;
  if (progressiveSequence) {
    count = c.repeatFirstField ? (c.topFieldFirst ? 3 : 2) : 1;
  } else if (c.pictureStructure != 3) {
    count = 1;
  } else {
    count = c.repeatFirstField ? 3 : 2;
  }
  if (!enough(r, (34 * count + 7) / 8)) return false;
  Mpeg2PictureDisplayExtension e;
  e.count = count;
  for (int i = 0; i < count; ++i) {
    e.horizontalOffset[i] = static_cast<int16_t>(r.read(16));
    r.skip(1);
    e.verticalOffset[i] = static_cast<int16_t>(r.read(16));
    r.skip(1);
  }
  e.valid = true;
  *out = e;
  return true;
}

void parseQuantMatrixExtension(BitReader& r, Mpeg2QuantMatrices* m) {
  uint8_t* targets[4] = {m->intra, m->nonIntra, m->chromaIntra, m->chromaNonIntra};
  for (int i = 0; i < 4; ++i) {
    m->loaded[i] = static_cast<int32_t>(r.read(1));
    if (!m->loaded[i]) continue;
    uint8_t matrix[64];
    if (!readMatrix(r, matrix)) continue;
    std::memcpy(targets[i], matrix, 64);
    // The luma matrices also stand for chroma until a chroma matrix is loaded.
    if (i < 2) std::memcpy(targets[i + 2], matrix, 64);
  }
}

}  // namespace mpv
