// The compact intra picture format of a handle's second instance: a shortened sequence header
// and picture header followed directly by fixed-length-coded intra macroblocks, one picture per
// call, no start codes, bits read most significant first without byte alignment.
//
//   sequence: size_code 3 (0, 1: 64x32; 2: 64x64; 3: 352x288; 4: 352x240; 5: 476x288;
//             6, 7: 288x476), aspect_ratio_information 4, frame_rate_code 4, bit_rate_value 18,
//             marker 1, vbv_buffer_size_value 10, constrained_parameters_flag 1,
//             load_intra_quantiser_matrix 1 [64 x 8 zigzag], load_non_intra 1 [64 x 8]
//   picture:  temporal_reference 10, picture_coding_type 3 (0, 1 I; 2 P; 3..7 B),
//             vbv_delay 16, [P, B: full_pel_forward_vector 1, forward_f_code 3],
//             [B: full_pel_backward_vector 1, backward_f_code 3]
//   blocks:   quantiser_scale_code 5 (scale = 2 x code), then per macroblock in raster order
//             coded_blocks 6 (bit i: block i, luma 0..3 in raster order, 4 Cb, 5 Cr) and per
//             coded block count 3; when count > 0: dc_value 3 (two's complement), dc_sign 1,
//             then count - 1 times run 3, level 5, sign 1.
//
// A block's DC is its component's predictor plus the signed dc value (count 0: the predictor
// alone); the predictor then grows by the DC. The predictors restart at 0 with each macroblock
// row. Coefficients are level x 2 x scale at zigzag[position], position advanced by each run;
// no weighting, saturation or mismatch control.
#include <cstring>

#include "Mpeg2Tables.h"
#include "Mpeg2VideoCore.h"
#include "cpu/CpuFeatures.h"
#include "mpeg2/Mpeg2Kernels.h"

namespace mpv {
namespace {

constexpr int32_t kCompactSizes[8][2] = {{64, 32},   {64, 32},   {64, 64},   {352, 288},
                                         {352, 240}, {476, 288}, {288, 476}, {288, 476}};
// The fewest bits a macroblock may take (a whole one of six coded blocks is longer): below this
// the picture ends.
constexpr int64_t kMacroblockBits = 102;

void readZigzagMatrix(BitReader& r, uint8_t* matrix) {
  for (int i = 0; i < 64; ++i) matrix[kZigzagScan[i]] = static_cast<uint8_t>(r.read(8));
}

}  // namespace

void Mpeg2VideoCore::setCompactInstance() {
  compact_ = true;
  threadedOption_ = threaded_ = false;
  workers_ = 1;
}

void Mpeg2VideoCore::decodeCompactPicture(const uint8_t* data, int32_t size, bool lost) {
  if (!data || size < 8) return;
  BitReader r;
  r.init(data, static_cast<size_t>(size));
  // 1. Sequence header.
  Mpeg2SequenceHeader header;
  const int32_t sizeCode = static_cast<int32_t>(r.read(3));
  header.horizontalSizeValue = kCompactSizes[sizeCode][0];
  header.verticalSizeValue = kCompactSizes[sizeCode][1];
  header.aspectRatioInformation = static_cast<int32_t>(r.read(4));
  header.frameRateCode = static_cast<int32_t>(r.read(4));
  header.bitRateValue = static_cast<int32_t>(r.read(18));
  r.skip(1);  // marker_bit
  header.vbvBufferSizeValue = static_cast<int32_t>(r.read(10));
  header.constrainedParametersFlag = static_cast<int32_t>(r.read(1));
  header.valid = true;
  std::memcpy(matrices_.intra, kDefaultIntraMatrix, 64);
  std::memset(matrices_.nonIntra, 16, 64);
  if (r.read(1) && r.bitsLeft() >= 512) readZigzagMatrix(r, matrices_.intra);
  if (r.read(1) && r.bitsLeft() >= 512) readZigzagMatrix(r, matrices_.nonIntra);
  std::memcpy(matrices_.chromaIntra, matrices_.intra, 64);
  std::memcpy(matrices_.chromaNonIntra, matrices_.nonIntra, 64);
  for (int32_t& l : matrices_.loaded) l = 0;
  sequence_ = header;
  sequenceExtension_ = Mpeg2SequenceExtension{};  // 4:2:0, progressive, not from a stream
  sequenceDisplay_ = Mpeg2SequenceDisplayExtension{};
  userData_.clear(0x1B3);
  pictureUserData_.clear(0x100);
  mpeg2Syntax_ = true;
  static const int32_t kRates[9] = {0, 24, 24, 25, 30, 30, 50, 60, 60};
  if (header.frameRateCode >= 1 && header.frameRateCode <= 8)
    nominalRate_ = kRates[header.frameRateCode];
  fullWidth_ = header.horizontalSizeValue;
  fullHeight_ = header.verticalSizeValue;
  if (!acceptSequence(header)) return;
  // 2. Picture header.
  if (r.bitsLeft() < 32) return;
  Mpeg2PictureHeader picture;
  picture.temporalReference = static_cast<int32_t>(r.read(10));
  const int32_t type = static_cast<int32_t>(r.read(3));
  picture.pictureCodingType = type <= 1 ? 1 : type == 2 ? 2 : 3;
  picture.vbvDelay = static_cast<int32_t>(r.read(16));
  if (picture.pictureCodingType >= 2) {
    picture.fullPelForwardVector = static_cast<int32_t>(r.read(1));
    picture.forwardFCode = static_cast<int32_t>(r.read(3));
  }
  if (picture.pictureCodingType == 3) {
    picture.fullPelBackwardVector = static_cast<int32_t>(r.read(1));
    picture.backwardFCode = static_cast<int32_t>(r.read(3));
  }
  picture.valid = true;
  picture_ = picture;
  coding_ = Mpeg2PictureCodingExtension{};  // frame structure, progressive frame, zigzag
  pictureDisplay_ = Mpeg2PictureDisplayExtension{};
  // 3. The picture, without skip marks.
  const int32_t skipMode = skipMode_;
  skipMode_ = 0;
  const bool started = setupPicture();
  skipMode_ = skipMode;
  if (!started || !current_) return;
  Mpeg2Picture* p = current_;
  // 4. Macroblocks.
  p->decodedMacroblocks += decodeCompactMacroblocks(r, p);
  if (lost) p->damaged = true;
  // 5. Finalised and complete at once: one picture per call.
  completeIfDone(p);
  current_ = nullptr;
}

int32_t Mpeg2VideoCore::decodeCompactMacroblocks(BitReader& r, Mpeg2Picture* p) {
  const MpvKernelLevels levels = mpv_kernel_levels_for(cpuWord_);
  const MpvBlockKernel clear = mpv_clear_table[levels.clear];
  const MpvBlockKernel idct = mpv_idct_table[levels.idct];
  const MpvStoreKernel put = mpv_put_table[levels.block];
  alignas(16) int16_t block[64];
  const int32_t scale = 2 * static_cast<int32_t>(r.read(5));
  int32_t predictor[3] = {};
  int32_t decoded = 0;
  for (int32_t row = 0; row < p->mbHeight; ++row) {
    predictor[0] = predictor[1] = predictor[2] = 0;
    for (int32_t column = 0; column < p->mbWidth; ++column) {
      if (r.bitsLeft() < kMacroblockBits) return decoded;
      const uint32_t coded = r.read(6);
      for (int b = 0; b < 6; ++b) {
        if (!(coded & (1u << b))) continue;
        const int component = b < 4 ? 0 : b - 3;
        clear(block);
        const uint32_t count = r.read(3);
        if (count == 0) {
          block[0] = static_cast<int16_t>(predictor[component]);
        } else {
          const int32_t raw = static_cast<int32_t>(r.read(3));
          const int32_t value = raw >= 4 ? raw - 8 : raw;
          // The predictor doubles with every block, so it wraps (as unsigned 32 bits); only its
          // low 16 bits reach the block.
          const uint32_t dc = static_cast<uint32_t>(predictor[component]) +
                              static_cast<uint32_t>(r.read(1) ? -value : value);
          block[0] = static_cast<int16_t>(dc);
          predictor[component] =
              static_cast<int32_t>(static_cast<uint32_t>(predictor[component]) + dc);
          int32_t position = 0;
          for (uint32_t k = 1; k < count; ++k) {
            position += static_cast<int32_t>(r.read(3));
            if (position > 63) break;
            const int32_t level = static_cast<int32_t>(r.read(5)) * scale;
            block[kZigzagScan[position]] = static_cast<int16_t>(r.read(1) ? -level : level);
          }
        }
        idct(block);
        uint8_t* destination;
        int32_t stride;
        if (b < 4) {
          stride = p->lumaStride;
          destination = p->planes.y + static_cast<ptrdiff_t>(16 * row + 8 * (b >> 1)) * stride +
                        16 * column + 8 * (b & 1);
        } else {
          stride = p->chromaStride;
          destination = (b == 4 ? p->planes.cb : p->planes.cr) +
                        static_cast<ptrdiff_t>(8 * row) * stride + 8 * column;
        }
        put(block, destination, stride);
      }
      ++decoded;
    }
  }
  return decoded;
}

}  // namespace mpv
