// The headers of ISO/IEC 13818-2 6.2.2 and 6.2.3 as this decoder keeps them, and their parsers.
// Each parser reads one header from a reader that stands right after its start code (for
// extensions: after the 4-bit extension_start_code_identifier) and needs the stated number of
// readable bytes; with fewer it fails and changes nothing. Marker bits are skipped unchecked.
#pragma once

#include <cstdint>

#include "bits/BitReader.h"

namespace mpv {

using sentrava::bits::BitReader;

struct Mpeg2SequenceHeader {
  int32_t horizontalSizeValue = 0, verticalSizeValue = 0;
  int32_t aspectRatioInformation = 0, frameRateCode = 0;
  int32_t bitRateValue = 0, vbvBufferSizeValue = 0, constrainedParametersFlag = 0;
  bool valid = false;
};

struct Mpeg2SequenceExtension {
  int32_t profileAndLevelIndication = 0, progressiveSequence = 1, chromaFormat = 1;
  int32_t horizontalSizeExtension = 0, verticalSizeExtension = 0, bitRateExtension = 0;
  int32_t vbvBufferSizeExtension = 0, lowDelay = 0, frameRateExtensionN = 0,
          frameRateExtensionD = 0;
  bool valid = false;
};

struct Mpeg2SequenceDisplayExtension {
  int32_t videoFormat = 0, colourDescription = 0, colourPrimaries = 0;
  int32_t transferCharacteristics = 0, matrixCoefficients = 0;
  int32_t displayHorizontalSize = 0, displayVerticalSize = 0;
  bool valid = false;
};

struct Mpeg2GroupOfPictures {
  int32_t dropFrameFlag = 0, hours = 0, minutes = 0, seconds = 0, pictures = 0;
  int32_t closedGop = 0, brokenLink = 0;
  bool valid = false;
};

struct Mpeg2PictureHeader {
  int32_t temporalReference = 0, pictureCodingType = 0, vbvDelay = 0;
  int32_t fullPelForwardVector = 0, forwardFCode = 0, fullPelBackwardVector = 0, backwardFCode = 0;
  bool valid = false;
};

struct Mpeg2PictureCodingExtension {
  int32_t fCode[2][2] = {{15, 15}, {15, 15}};
  int32_t intraDcPrecision = 0, pictureStructure = 3, topFieldFirst = 0;
  int32_t framePredFrameDct = 1, concealmentMotionVectors = 0, qScaleType = 0;
  int32_t intraVlcFormat = 0, alternateScan = 0, repeatFirstField = 0, chroma420Type = 0;
  int32_t progressiveFrame = 1, compositeDisplayFlag = 0, vAxis = 0, fieldSequence = 0;
  int32_t subCarrier = 0, burstAmplitude = 0, subCarrierPhase = 0;
  bool valid = false;
};

struct Mpeg2PictureDisplayExtension {
  int32_t count = 0;
  int32_t horizontalOffset[3] = {}, verticalOffset[3] = {};
  bool valid = false;
};

// Matrices in raster order; the load flags of the last quant matrix extension.
struct Mpeg2QuantMatrices {
  uint8_t intra[64] = {}, nonIntra[64] = {}, chromaIntra[64] = {}, chromaNonIntra[64] = {};
  int32_t loaded[4] = {};  // load_intra, load_non_intra, load_chroma_intra, load_chroma_non_intra
};

// Sequence header (8 bytes and more): fills the header and, when loaded, the matrices (both
// luma and chroma); the default intra and the flat non-intra matrix otherwise.
bool parseSequenceHeader(BitReader& r, Mpeg2SequenceHeader* out, Mpeg2QuantMatrices* matrices);
bool parseSequenceExtension(BitReader& r, Mpeg2SequenceExtension* out);                // 6 bytes
bool parseSequenceDisplayExtension(BitReader& r, Mpeg2SequenceDisplayExtension* out);  // 5
bool parseGroupOfPictures(BitReader& r, Mpeg2GroupOfPictures* out);                    // 4
bool parsePictureHeader(BitReader& r, Mpeg2PictureHeader* out);                        // 4
bool parsePictureCodingExtension(BitReader& r, Mpeg2PictureCodingExtension* out);      // 5
// Needs progressive_sequence and the picture's coding extension for the offset count (6.3.12).
bool parsePictureDisplayExtension(BitReader& r, int32_t progressiveSequence,
                                  const Mpeg2PictureCodingExtension& coding,
                                  Mpeg2PictureDisplayExtension* out);
void parseQuantMatrixExtension(BitReader& r, Mpeg2QuantMatrices* matrices);

// The byte offset of the next start code (00 00 01 xx) at or after `from`, or -1.
int64_t findStartCode(const uint8_t* data, int64_t size, int64_t from);

}  // namespace mpv
