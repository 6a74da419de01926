#include "Mpeg2SliceDecoder.h"

#include <algorithm>
#include <cstddef>

#include "Mpeg2DualPrime.h"
#include "Mpeg2Tables.h"

namespace mpv {
namespace {

constexpr int32_t kFrameMotionField = 1, kFrameMotionFrame = 2, kMotionDualPrime = 3;
constexpr int32_t kFieldMotionField = 1, kFieldMotion16x8 = 2;

int32_t saturate(int32_t v) { return std::clamp(v, -2048, 2047); }

}  // namespace

Mpeg2SliceDecoder::Mpeg2SliceDecoder() : block_{} {}

void Mpeg2SliceDecoder::setupPicture(const Mpeg2SliceSetup& setup) {
  p_ = setup;
  if (!levelsChosen_) {
    levels_ = mpv_kernel_levels_for(setup.cpuWord);
    mc_ = mpv_mc_table[levels_.mc];
    clear_ = mpv_clear_table[levels_.clear];
    idct_ = mpv_idct_table[levels_.idct];
    put_ = mpv_put_table[levels_.block];
    add_ = mpv_add_table[levels_.block];
    levelsChosen_ = true;
  }
  isField_ = p_.pictureStructure != 3;
  isBottom_ = p_.pictureStructure == 2;
  mbRows_ = isField_ ? p_.mbHeight / 2 : p_.mbHeight;
  mbCount_ = p_.mbWidth * mbRows_;
  blocks_ = p_.chromaFormat == 3 ? 12 : p_.chromaFormat == 2 ? 8 : 6;
  chromaShiftX_ = p_.chromaFormat == 3 ? 0 : 1;
  chromaShiftY_ = p_.chromaFormat == 1 ? 1 : 0;
  const Mpeg2Planes& c = p_.current;
  lumaStride_ = c.lumaStride << (isField_ ? 1 : 0);
  chromaStride_ = c.chromaStride << (isField_ ? 1 : 0);
  y_ = c.y + (isBottom_ ? c.lumaStride : 0);
  cb_ = c.cb + (isBottom_ ? c.chromaStride : 0);
  cr_ = c.cr + (isBottom_ ? c.chromaStride : 0);
  index_ = row_ = column_ = 0;
  postedRow_ = -1;
  previous_ = Motion{};
  weightsScale_ = -1;
  weightsReady_ = 0;
}

void Mpeg2SliceDecoder::setQuantiser(int32_t scale) {
  quantiserScale_ = scale;
  if (scale != weightsScale_) {
    weightsScale_ = scale;
    weightsReady_ = 0;
  }
}

const uint16_t* Mpeg2SliceDecoder::weights(int matrix) {
  uint16_t* w = weights_[matrix];
  if (!(weightsReady_ & (1u << matrix))) {
    const uint8_t* m = p_.matrices[matrix];
    const uint8_t* scan = p_.scan;
    const auto scale = static_cast<uint16_t>(quantiserScale_);
    for (int n = 0; n < 64; ++n) w[n] = static_cast<uint16_t>(m[scan[n]] * scale);
    weightsReady_ |= 1u << matrix;
  }
  return w;
}

void Mpeg2SliceDecoder::resetPredictors() {
  dcPredictor_[0] = p_.dcResetBase << p_.intraDcPrecision;
  dcPredictor_[1] = dcPredictor_[2] = 1 << (7 + p_.intraDcPrecision);
}

void Mpeg2SliceDecoder::signalRow(int row) {
  if (row <= postedRow_) return;
  postedRow_ = row;
  Mpeg2RowSync* rows = p_.currentRows;
  if (!rows) return;
  if (!isField_) {
    rows->postRow(-1, row);
    if (row & 1) {
      rows->postRow(0, row / 2);
      rows->postRow(1, row / 2);
    }
  } else {
    rows->postRow(isBottom_ ? 1 : 0, row);
    if (p_.secondField) {
      rows->postRow(-1, 2 * row);
      rows->postRow(-1, 2 * row + 1);
    }
  }
}

void Mpeg2SliceDecoder::finishRows() {
  for (int r = postedRow_ + 1; r < mbRows_; ++r) signalRow(r);
}

// Reads a macroblock_address_increment with its escapes and stuffing; 0 on an invalid code.
static int32_t readIncrement(BitReader& r) {
  int32_t increment = 0;
  for (;;) {
    const VlcEntry e = kB1.decode(r.peek(32));
    if (e.length == 0) return 0;
    r.consume(e.length);
    if (e.first == kIncrementEscape) {
      increment += 33;
    } else if (e.first != kIncrementStuffing) {
      return increment + e.first;
    }
    if (r.overrun()) return 0;
  }
}

bool Mpeg2SliceDecoder::decodeSlice(BitReader& r, int32_t sliceStartCode, int32_t* decoded) {
  int32_t extension = 0;
  if (p_.verticalSize > 2800) extension = static_cast<int32_t>(r.read(3));
  const uint32_t scaleCode = r.read(5);
  setQuantiser(p_.qScaleType ? kNonLinearQuantiserScale[scaleCode] : 2 * scaleCode);
  if (r.read(1)) {  // intra_slice_flag: intra_slice, reserved_bits, extra_information_slice
    r.skip(8);
    while (r.read(1) && !r.overrun()) r.skip(8);
  }
  const int32_t increment = readIncrement(r);
  if (increment == 0 || r.overrun()) return false;
  const int32_t row = (extension << 7) + (sliceStartCode - 0x100) - 1;
  const int32_t column = increment - 1;
  const int64_t index = int64_t{row} * p_.mbWidth + column;
  if (index < index_ || index > mbCount_) return false;
  for (int32_t rr = postedRow_ + 1; rr < std::min(row, mbRows_); ++rr) signalRow(rr);
  index_ = static_cast<int32_t>(index);
  row_ = row;
  column_ = column;
  if (index_ >= mbCount_ || column_ >= p_.mbWidth || row_ >= mbRows_) return true;

  resetPredictors();
  for (auto& r2 : pmv_)
    for (Vector& v : r2) v = {};
  previous_ = Motion{};
  referenceMissing_ = false;
  vlcError_ = false;

  const auto advance = [&] {
    ++index_;
    if (++column_ == p_.mbWidth) {
      signalRow(row_);
      ++row_;
      column_ = 0;
    }
  };
  for (;;) {
    if (!decodeMacroblock(r) || r.overrun()) return false;
    ++*decoded;
    advance();
    if (index_ >= mbCount_) break;
    const uint32_t w = r.peek(32);
    const bool escapeOrStuffing = (w >> 21) == 0x008 || (w >> 21) == 0x00F;
    if (w < 0x03000000u && !escapeOrStuffing) break;
    const int32_t next = readIncrement(r);
    if (next == 0 || r.overrun()) return false;
    for (int32_t k = 1; k < next; ++k) {
      skipMacroblock();
      ++*decoded;
      advance();
      if (index_ >= mbCount_) return !referenceMissing_;
    }
  }
  return !referenceMissing_;
}

bool Mpeg2SliceDecoder::decodeMacroblock(BitReader& r) {
  const uint32_t w = r.peek(32);
  const VlcEntry t = p_.pictureCodingType == 1   ? kB2.decode(w)
                     : p_.pictureCodingType == 2 ? kB3.decode(w)
                                                 : kB4.decode(w);
  if (t.length == 0) return false;
  r.consume(t.length);
  Motion m;
  m.type = t.first;
  m.motionType = isField_ ? kFieldMotionField : kFrameMotionFrame;
  if (m.type & (kMbForward | kMbBackward)) {
    if (isField_ || !p_.framePredFrameDct) m.motionType = static_cast<int32_t>(r.read(2));
    if (m.motionType == 0) return false;
  }
  bool fieldDct = false;
  if (!isField_ && !p_.framePredFrameDct && (m.type & (kMbIntra | kMbPattern)))
    fieldDct = r.read(1) != 0;
  if (m.type & kMbQuant) {
    const uint32_t code = r.read(5);
    setQuantiser(p_.qScaleType ? kNonLinearQuantiserScale[code] : 2 * code);
  }

  if (m.type & kMbIntra) {
    if (p_.concealmentMotionVectors) {
      if (!readMotionVectors(r, 0, m)) return false;
      r.skip(1);  // marker_bit
    } else {
      for (auto& r2 : pmv_)
        for (Vector& v : r2) v = {};
    }
    previous_ = m;
    return decodeIntraBlocks(r, fieldDct);
  }

  resetPredictors();
  if (p_.pictureCodingType == 2 && !(m.type & kMbForward)) {
    // P macroblock without motion: forward prediction with a zero vector from the field of
    // the same parity (field pictures) or the frame; the vector predictors reset.
    m.type |= kMbForward;
    m.fieldSelect[0][0] = isBottom_ ? 1 : 0;
    for (auto& r2 : pmv_)
      for (Vector& v : r2) v = {};
  } else {
    if ((m.type & kMbForward) && !readMotionVectors(r, 0, m)) return false;
    if ((m.type & kMbBackward) && !readMotionVectors(r, 1, m)) return false;
  }
  motionCompensate(m);
  previous_ = m;
  if (!(m.type & kMbPattern)) return true;
  const VlcEntry cbp = kB9.decode(r.peek(32));
  if (cbp.length == 0) return false;
  r.consume(cbp.length);
  uint32_t pattern = static_cast<uint32_t>(cbp.first);
  if (p_.chromaFormat == 2) pattern = (pattern << 2) | r.read(2);
  if (p_.chromaFormat == 3) pattern = (pattern << 6) | r.read(6);
  return decodeCodedBlocks(r, fieldDct, pattern);
}

int32_t Mpeg2SliceDecoder::readVectorComponent(BitReader& r, int s, int t, int32_t predictor) {
  const VlcEntry e = kB10.decode(r.peek(32));
  if (e.length == 0) {
    vlcError_ = true;
    return predictor;
  }
  r.consume(e.length);
  int32_t code = e.first;
  const int32_t rSize = std::clamp(p_.fCode[s][t] - 1, 0, 14);
  int32_t delta = code;
  if (code != 0) {
    const bool negative = r.read(1) != 0;
    if (rSize != 0) delta = ((code - 1) << rSize) + static_cast<int32_t>(r.readUpTo32(rSize)) + 1;
    if (negative) delta = -delta;
  }
  const int32_t f = 1 << rSize;
  int32_t v = predictor + delta;
  if (v < -16 * f) v += 32 * f;
  if (v > 16 * f - 1) v -= 32 * f;
  return v;
}

bool Mpeg2SliceDecoder::readMotionVectors(BitReader& r, int s, Motion& m) {
  const bool dualPrime = m.motionType == kMotionDualPrime;
  // Vector count and format (6.3.17.1, tables 6-17 and 6-18).
  int count = 1;
  bool fieldFormat = true;
  if (!isField_) {
    count = m.motionType == kFrameMotionField ? 2 : 1;
    fieldFormat = m.motionType != kFrameMotionFrame;
  } else {
    count = m.motionType == kFieldMotion16x8 ? 2 : 1;
  }
  // In frame pictures, field vectors keep half the vertical predictor.
  const bool halfVertical = !isField_ && fieldFormat;
  for (int vr = 0; vr < count; ++vr) {
    if ((count == 2 || (fieldFormat && !dualPrime)))
      m.fieldSelect[vr][s] = static_cast<int32_t>(r.read(1));
    Vector& v = m.v[vr][s];
    v.x = readVectorComponent(r, s, 0, pmv_[vr][s].x);
    if (dualPrime) m.dualPrime.x = r.read(1) ? (r.read(1) ? -1 : 1) : 0;
    v.y = readVectorComponent(r, s, 1, halfVertical ? pmv_[vr][s].y >> 1 : pmv_[vr][s].y);
    if (dualPrime) m.dualPrime.y = r.read(1) ? (r.read(1) ? -1 : 1) : 0;
    pmv_[vr][s] = {v.x, halfVertical ? v.y * 2 : v.y};
  }
  if (count == 1) pmv_[1][s] = pmv_[0][s];
  return !vlcError_;
}

// Asks the memory for the reference samples a macroblock four to the right will likely read
// (the same vector assumed): a quarter of its luma rows (the quarter turning with the column, so
// four macroblocks cover all sixteen) and two chroma rows per plane. A hint only: the address
// is computed as an integer and never dereferenced.
static inline void prefetchReference(const Mpeg2Planes* ref, int32_t vx, int32_t vy, int column,
                                     int row) {
  if (!ref) return;
  const int64_t x = (vx >> 1) + 16 * column + 8, y = (vy >> 1) + 16 * row;
  const auto at = [](const uint8_t* base, int64_t offset) {
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + uintptr_t(offset));
  };
  const int64_t luma = x + (y + (column & 1) * 8) * ref->lumaStride + 32;
  for (int i = 0; i < 8; ++i) __builtin_prefetch(at(ref->y, luma + i * int64_t(ref->lumaStride)));
  const int64_t chroma = (x >> 1) + ((y >> 1) + (column & 1) * 4) * ref->chromaStride + 16;
  for (int i = 0; i < 4; ++i) {
    __builtin_prefetch(at(ref->cb, chroma + i * int64_t(ref->chromaStride)));
    __builtin_prefetch(at(ref->cr, chroma + i * int64_t(ref->chromaStride)));
  }
}

void Mpeg2SliceDecoder::motionCompensate(const Motion& m) {
  bool average = false;
  const int own = isBottom_ ? 1 : 0;
  for (int s = 0; s < 2; ++s) {
    if (!(m.type & (s == 0 ? kMbForward : kMbBackward))) continue;
    prefetchReference(s == 0 ? p_.forward : p_.backward, m.v[0][s].x, m.v[0][s].y, column_, row_);
    if (!isField_) {
      if (m.motionType == kFrameMotionFrame) {
        predict(s, -1, -1, m.v[0][s], 16, 0, average);
      } else if (m.motionType == kFrameMotionField) {
        predict(s, m.fieldSelect[0][s], 0, m.v[0][s], 8, 0, average);
        predict(s, m.fieldSelect[1][s], 1, m.v[1][s], 8, 0, average);
      } else {  // dual prime (7.6.3.6), forward only
        const Vector v = m.v[0][s];
        for (int field = 0; field < 2; ++field) {
          const bool top = field == 0;
          const int32_t k = dualPrimeScale(top, p_.topFieldFirst != 0);
          const Vector d{dualPrimeComponent(v.x, k, m.dualPrime.x, 0),
                         dualPrimeComponent(v.y, k, m.dualPrime.y, dualPrimeCorrection(top))};
          predict(s, field, field, v, 8, 0, false);
          predict(s, 1 - field, field, d, 8, 0, true);
        }
      }
    } else {
      if (m.motionType == kFieldMotionField) {
        predict(s, m.fieldSelect[0][s], -1, m.v[0][s], 16, 0, average);
      } else if (m.motionType == kFieldMotion16x8) {
        predict(s, m.fieldSelect[0][s], -1, m.v[0][s], 8, 0, average);
        predict(s, m.fieldSelect[1][s], -1, m.v[1][s], 8, 8, average);
      } else {
        const Vector v = m.v[0][s];
        const Vector d{dualPrimeComponent(v.x, 1, m.dualPrime.x, 0),
                       dualPrimeComponent(v.y, 1, m.dualPrime.y, dualPrimeCorrection(own == 0))};
        predict(s, own, -1, v, 16, 0, false);
        predict(s, 1 - own, -1, d, 16, 0, true);
      }
    }
    average = true;
  }
}

void Mpeg2SliceDecoder::predict(int direction, int referenceField, int destinationField, Vector v,
                                int lumaRows, int rowOffset, bool average) {
  const Mpeg2Planes* ref = direction == 0 ? p_.forward : p_.backward;
  Mpeg2RowSync* refRows = direction == 0 ? p_.forwardRows : p_.backwardRows;
  if (direction == 0 && isField_ && p_.secondField && p_.pictureCodingType == 2 &&
      referenceField != (isBottom_ ? 1 : 0)) {
    ref = &p_.current;  // the first field of this frame
    refRows = p_.currentRows;
  }
  if (!ref) {
    referenceMissing_ = true;
    ref = &p_.current;
    refRows = nullptr;
  }
  // Destination and source addressing: the frame, or one field (first line, doubled stride).
  const bool fieldAddressing = referenceField >= 0;
  const int32_t frameStride = p_.current.lumaStride, frameChroma = p_.current.chromaStride;
  int32_t lumaY;  // first line of the block in the addressed frame or field
  uint8_t *dy, *dcb, *dcr;
  int32_t ls, cs;
  if (!isField_ && destinationField >= 0) {
    dy = p_.current.y + destinationField * frameStride;
    dcb = p_.current.cb + destinationField * frameChroma;
    dcr = p_.current.cr + destinationField * frameChroma;
    ls = 2 * frameStride;
    cs = 2 * frameChroma;
    lumaY = row_ * 8;
  } else {
    dy = y_, dcb = cb_, dcr = cr_;
    ls = lumaStride_;
    cs = chromaStride_;
    lumaY = row_ * 16 + rowOffset;
  }
  const int32_t lumaX = column_ * 16;
  const uint8_t* sy = ref->y + (fieldAddressing ? referenceField * ref->lumaStride : 0);
  const uint8_t* scb = ref->cb + (fieldAddressing ? referenceField * ref->chromaStride : 0);
  const uint8_t* scr = ref->cr + (fieldAddressing ? referenceField * ref->chromaStride : 0);
  const int32_t planeHeight = p_.mbHeight * (fieldAddressing ? 8 : 16);
  const int32_t planeWidth = p_.mbWidth * 16;

  // Keep the 16-wide luma block inside the reference's coded area.
  v.x = std::clamp(v.x, -2 * lumaX, 2 * (planeWidth - 16 - lumaX));
  v.y = std::clamp(v.y, -2 * lumaY, 2 * (planeHeight - lumaRows - lumaY));

  if (refRows) {
    const int32_t lowest = lumaY + (v.y >> 1) + lumaRows - 1 + (v.y & 1);
    refRows->waitRow(fieldAddressing ? referenceField : -1, lowest / 16);
  }

  const ptrdiff_t sourceLine = lumaY + (v.y >> 1);
  mc_[mpvMcColumn(average, false, v.x, v.y)](lumaRows,
                                             dy + static_cast<ptrdiff_t>(lumaY) * ls + lumaX,
                                             sy + sourceLine * ls + lumaX + (v.x >> 1), ls);

  // Chroma vectors (7.6.3.7): halved (toward zero) in each direction that is subsampled.
  const Vector c{chromaShiftX_ ? v.x / 2 : v.x, chromaShiftY_ ? v.y / 2 : v.y};
  const int32_t chromaRows = lumaRows >> chromaShiftY_;
  const int32_t cx = lumaX >> chromaShiftX_, cyLine = lumaY >> chromaShiftY_;
  const ptrdiff_t chromaSource = static_cast<ptrdiff_t>(cyLine + (c.y >> 1)) * cs + cx + (c.x >> 1);
  const ptrdiff_t chromaDest = static_cast<ptrdiff_t>(cyLine) * cs + cx;
  const MpvMcKernel k = mc_[mpvMcColumn(average, p_.chromaFormat != 3, c.x, c.y)];
  k(chromaRows, dcb + chromaDest, scb + chromaSource, cs);
  k(chromaRows, dcr + chromaDest, scr + chromaSource, cs);
}

void Mpeg2SliceDecoder::skipMacroblock() {
  resetPredictors();
  if (p_.pictureCodingType == 2) {
    Motion m;
    m.type = kMbForward;
    m.motionType = isField_ ? kFieldMotionField : kFrameMotionFrame;
    m.fieldSelect[0][0] = isBottom_ ? 1 : 0;
    for (auto& r2 : pmv_)
      for (Vector& v : r2) v = {};
    motionCompensate(m);
    previous_ = m;
  } else if (p_.pictureCodingType == 3) {
    motionCompensate(previous_);
  }
}

bool Mpeg2SliceDecoder::decodeIntraBlocks(BitReader& r, bool fieldDct) {
  for (int b = 0; b < blocks_; ++b) {
    if (!readIntraBlock(r, b)) return false;
    storeBlock(b, fieldDct, false);
  }
  return true;
}

bool Mpeg2SliceDecoder::decodeCodedBlocks(BitReader& r, bool fieldDct, uint32_t pattern) {
  for (int b = 0; b < blocks_; ++b) {
    if (!(pattern & (1u << (blocks_ - 1 - b)))) continue;
    if (!readNonIntraBlock(r, b)) return false;
    storeBlock(b, fieldDct, true);
  }
  return true;
}

// The coefficients after the first: table B.14 or B.15, escapes with a 6-bit run and a 12-bit
// signed level, inverse quantisation with `intra` (divide by 16) or not (2 |l| + 1, divide by
// 32), saturation, and mismatch control over the whole block.
//
// The loop works on a copy of the reader held in registers: it refills only while eight bytes
// remain, so no call can see the copy, and the tail of the data goes through the caller's
// reader. With 32 bits loaded every code word with its sign, and an escape with its run and
// level (6 + 6 + 12 bits), lies in one window.
template <bool intra>
static inline __attribute__((always_inline)) bool readCoefficients(
    BitReader& r, const VlcCompactEntry* first, const VlcCompactEntry* fast,
    const VlcCompactEntry* longCodes, int n, const uint8_t* scan, const uint16_t* weights,
    int16_t* block, int32_t sum) {
  BitReader b = r;
  const VlcCompactEntry* lookup = first;
  for (;;) {
    if (b.count < 32) {
      if (b.end - b.next >= 8) {
        b.refill();
      } else {
        r = b;
        r.refill();
        b = r;
      }
    }
    const auto window = static_cast<uint32_t>(b.cache >> 32);
    const VlcCompactEntry e = coefficientEntry(lookup, longCodes, window);
    lookup = fast;
    if (e.length == 0) {
      r = b;
      return false;
    }
    int32_t run = e.first, level;
    if (run == kRunEndOfBlock) {
      b.consume(e.length);
      break;
    }
    if (run == kRunEscape) {
      const uint32_t fields = window << e.length;
      run = static_cast<int32_t>(fields >> 26);
      level = static_cast<int32_t>(fields << 6) >> 20;  // 12 bits, sign extended
      b.consume(e.length + 18);
    } else {
      // The sign is the bit after the code word (codes are at most 16 bits long).
      level = ((window << e.length) & 0x80000000u) ? -e.second : e.second;
      b.consume(e.length + 1);
    }
    n += run;
    if (n > 63) {
      r = b;
      return false;
    }
    const int p = scan[n];
    const int32_t weight = weights[n++];
    const int32_t magnitude = level < 0 ? -level : level;
    const int32_t q = intra ? (magnitude * weight) >> 4 : ((2 * magnitude + 1) * weight) >> 5;
    const int32_t value = saturate(level < 0 ? -q : q);
    block[p] = static_cast<int16_t>(value);
    sum += value;
  }
  r = b;
  if (r.overrun()) return false;
  if ((sum & 1) == 0) block[63] ^= 1;
  return true;
}

bool Mpeg2SliceDecoder::readIntraBlock(BitReader& r, int b) {
  const int cc = b < 4 ? 0 : (b & 1) ? 2 : 1;
  clear_(block_);
  const VlcEntry size = cc == 0 ? kB12.decode(r.peek(32)) : kB13.decode(r.peek(32));
  if (size.length == 0) return false;
  r.consume(size.length);
  int32_t difference = 0;
  if (size.first > 0) {
    difference = static_cast<int32_t>(r.read(size.first));
    if (difference < (1 << (size.first - 1))) difference += 1 - (1 << size.first);
  }
  dcPredictor_[cc] += difference;
  const int32_t dc = saturate(dcPredictor_[cc] << (3 - p_.intraDcPrecision));
  block_[0] = static_cast<int16_t>(dc);
  const uint16_t* w = weights(cc == 0 ? 0 : 2);
  return p_.intraVlcFormat ? readCoefficients<true>(r, kB15Fast.data(), kB15Fast.data(),
                                                    kB15Long.data(), 1, p_.scan, w, block_, dc)
                           : readCoefficients<true>(r, kB14Fast.data(), kB14Fast.data(),
                                                    kB14Long.data(), 1, p_.scan, w, block_, dc);
}

bool Mpeg2SliceDecoder::readNonIntraBlock(BitReader& r, int b) {
  const int cc = b < 4 ? 0 : (b & 1) ? 2 : 1;
  clear_(block_);
  return readCoefficients<false>(r, kB14FirstFast.data(), kB14Fast.data(), kB14Long.data(), 0,
                                 p_.scan, weights(cc == 0 ? 1 : 3), block_, 0);
}

void Mpeg2SliceDecoder::storeBlock(int b, bool fieldDct, bool add) {
  idct_(block_);
  uint8_t* dst;
  int32_t stride;
  if (b < 4) {
    uint8_t* mb = y_ + static_cast<ptrdiff_t>(row_) * 16 * lumaStride_ + column_ * 16;
    if (fieldDct) {
      dst = mb + (b & 1) * 8 + (b >> 1) * lumaStride_;
      stride = 2 * lumaStride_;
    } else {
      dst = mb + (b & 1) * 8 + (b >> 1) * 8 * lumaStride_;
      stride = lumaStride_;
    }
  } else {
    const int32_t height = 16 >> chromaShiftY_, width = 16 >> chromaShiftX_;
    uint8_t* plane = (b & 1) ? cr_ : cb_;
    uint8_t* mb = plane + static_cast<ptrdiff_t>(row_) * height * chromaStride_ + column_ * width;
    const int k = (b - 4) >> 1;  // 0 top-left, 1 bottom-left, 2 top-right, 3 bottom-right
    const bool chromaField = fieldDct && p_.chromaFormat != 1;
    stride = chromaField ? 2 * chromaStride_ : chromaStride_;
    const int32_t bottom = (k & 1) ? (chromaField ? chromaStride_ : 8 * chromaStride_) : 0;
    dst = mb + bottom + (k >> 1) * 8;
  }
  (add ? add_ : put_)(block_, dst, stride);
}

}  // namespace mpv
