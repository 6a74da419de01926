#include "Mpeg2Headers.h"

#include <cstddef>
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

// One fixed-width field of a header, in stream order: its member, or (none) a marker bit.
template <class Header>
struct Field {
  int32_t Header::*member;
  int bits;
};

// Reads `fields` in order into `h`, skipping the marker bits unchecked.
template <class Header, size_t N>
void readFields(BitReader& r, Header& h, const Field<Header> (&fields)[N]) {
  for (const Field<Header>& f : fields) {
    if (f.member) {
      h.*f.member = bits(r, f.bits);
    } else {
      r.skip(f.bits);
    }
  }
}

// Marks a parsed header valid and hands it out.
template <class Header>
bool deliver(Header h, Header* out) {
  h.valid = true;
  *out = h;
  return true;
}

using SequenceHeader = Mpeg2SequenceHeader;
constexpr Field<SequenceHeader> kSequenceHeader[] = {
    {&SequenceHeader::horizontalSizeValue, 12}, {&SequenceHeader::verticalSizeValue, 12},
    {&SequenceHeader::aspectRatioInformation, 4}, {&SequenceHeader::frameRateCode, 4},
    {&SequenceHeader::bitRateValue, 18}, {nullptr, 1},
    {&SequenceHeader::vbvBufferSizeValue, 10}, {&SequenceHeader::constrainedParametersFlag, 1}};

using SequenceExtension = Mpeg2SequenceExtension;
constexpr Field<SequenceExtension> kSequenceExtension[] = {
    {&SequenceExtension::profileAndLevelIndication, 8},
    {&SequenceExtension::progressiveSequence, 1}, {&SequenceExtension::chromaFormat, 2},
    {&SequenceExtension::horizontalSizeExtension, 2},
    {&SequenceExtension::verticalSizeExtension, 2}, {&SequenceExtension::bitRateExtension, 12},
    {nullptr, 1}, {&SequenceExtension::vbvBufferSizeExtension, 8},
    {&SequenceExtension::lowDelay, 1}, {&SequenceExtension::frameRateExtensionN, 2},
    {&SequenceExtension::frameRateExtensionD, 5}};

using SequenceDisplay = Mpeg2SequenceDisplayExtension;
constexpr Field<SequenceDisplay> kSequenceDisplayStart[] = {
    {&SequenceDisplay::videoFormat, 3}, {&SequenceDisplay::colourDescription, 1}};
constexpr Field<SequenceDisplay> kColourDescription[] = {
    {&SequenceDisplay::colourPrimaries, 8}, {&SequenceDisplay::transferCharacteristics, 8},
    {&SequenceDisplay::matrixCoefficients, 8}};
constexpr Field<SequenceDisplay> kDisplaySize[] = {
    {&SequenceDisplay::displayHorizontalSize, 14}, {nullptr, 1},
    {&SequenceDisplay::displayVerticalSize, 14}};

using GroupOfPictures = Mpeg2GroupOfPictures;
constexpr Field<GroupOfPictures> kGroupOfPictures[] = {
    {&GroupOfPictures::dropFrameFlag, 1}, {&GroupOfPictures::hours, 5},
    {&GroupOfPictures::minutes, 6}, {nullptr, 1}, {&GroupOfPictures::seconds, 6},
    {&GroupOfPictures::pictures, 6}, {&GroupOfPictures::closedGop, 1},
    {&GroupOfPictures::brokenLink, 1}};

using PictureHeader = Mpeg2PictureHeader;
constexpr Field<PictureHeader> kPictureHeader[] = {{&PictureHeader::temporalReference, 10},
                                                   {&PictureHeader::pictureCodingType, 3},
                                                   {&PictureHeader::vbvDelay, 16}};
constexpr Field<PictureHeader> kForwardVector[] = {{&PictureHeader::fullPelForwardVector, 1},
                                                   {&PictureHeader::forwardFCode, 3}};
constexpr Field<PictureHeader> kBackwardVector[] = {{&PictureHeader::fullPelBackwardVector, 1},
                                                    {&PictureHeader::backwardFCode, 3}};

// The picture coding extension after its four f_codes.
using CodingExtension = Mpeg2PictureCodingExtension;
constexpr Field<CodingExtension> kPictureCoding[] = {
    {&CodingExtension::intraDcPrecision, 2}, {&CodingExtension::pictureStructure, 2},
    {&CodingExtension::topFieldFirst, 1}, {&CodingExtension::framePredFrameDct, 1},
    {&CodingExtension::concealmentMotionVectors, 1}, {&CodingExtension::qScaleType, 1},
    {&CodingExtension::intraVlcFormat, 1}, {&CodingExtension::alternateScan, 1},
    {&CodingExtension::repeatFirstField, 1}, {&CodingExtension::chroma420Type, 1},
    {&CodingExtension::progressiveFrame, 1}, {&CodingExtension::compositeDisplayFlag, 1}};
constexpr Field<CodingExtension> kCompositeDisplay[] = {
    {&CodingExtension::vAxis, 1}, {&CodingExtension::fieldSequence, 3},
    {&CodingExtension::subCarrier, 1}, {&CodingExtension::burstAmplitude, 7},
    {&CodingExtension::subCarrierPhase, 8}};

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
  readFields(r, h, kSequenceHeader);
  std::memcpy(m->intra, kDefaultIntraMatrix, 64);
  std::memset(m->nonIntra, 16, 64);
  if (r.read(1) && readMatrix(r, m->intra)) {}
  if (r.read(1) && readMatrix(r, m->nonIntra)) {}
  std::memcpy(m->chromaIntra, m->intra, 64);
  std::memcpy(m->chromaNonIntra, m->nonIntra, 64);
  for (int32_t& l : m->loaded) l = 0;
  return deliver(h, out);
}

bool parseSequenceExtension(BitReader& r, Mpeg2SequenceExtension* out) {
  if (!enough(r, 5)) return false;  // 6 with the identifier already read
  Mpeg2SequenceExtension e;
  readFields(r, e, kSequenceExtension);
  return deliver(e, out);
}

bool parseSequenceDisplayExtension(BitReader& r, Mpeg2SequenceDisplayExtension* out) {
  if (!enough(r, 4)) return false;
  Mpeg2SequenceDisplayExtension e;
  readFields(r, e, kSequenceDisplayStart);
  if (e.colourDescription) {
    if (!enough(r, 7)) return false;
    readFields(r, e, kColourDescription);
  }
  readFields(r, e, kDisplaySize);
  return deliver(e, out);
}

bool parseGroupOfPictures(BitReader& r, Mpeg2GroupOfPictures* out) {
  if (!enough(r, 4)) return false;
  Mpeg2GroupOfPictures g;
  readFields(r, g, kGroupOfPictures);
  return deliver(g, out);
}

bool parsePictureHeader(BitReader& r, Mpeg2PictureHeader* out) {
  if (!enough(r, 4)) return false;
  Mpeg2PictureHeader h;
  readFields(r, h, kPictureHeader);
  if (h.pictureCodingType == 2 || h.pictureCodingType == 3) readFields(r, h, kForwardVector);
  if (h.pictureCodingType == 3) readFields(r, h, kBackwardVector);
  while (r.read(1) && !r.overrun()) r.skip(8);  // extra_information_picture
  return deliver(h, out);
}

bool parsePictureCodingExtension(BitReader& r, Mpeg2PictureCodingExtension* out) {
  if (!enough(r, 4)) return false;  // 5 with the identifier
  Mpeg2PictureCodingExtension e;
  e.fCode[0][0] = bits(r, 4);
  e.fCode[0][1] = bits(r, 4);
  e.fCode[1][0] = bits(r, 4);
  e.fCode[1][1] = bits(r, 4);
  readFields(r, e, kPictureCoding);
  if (e.compositeDisplayFlag) readFields(r, e, kCompositeDisplay);
  return deliver(e, out);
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
  return deliver(e, out);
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
