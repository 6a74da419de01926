// How the kernel check drives each H.264 kernel signature: the memory each kernel reads and
// writes, laid out as its callers lay it out (64-byte prediction rows, reference planes with a
// caller's stride, aligned coefficient blocks) and filled with random and extreme values within
// the kernel's contract. Used to compare the levels of every table slot, and to compare each
// kernel with the tests' own transcription of the standard.
#pragma once

#include <type_traits>
#include <vector>

#include "h264dsp/H264ChromaMc.h"
#include "h264dsp/H264DspTables.h"
#include "codectest/KernelCheck.h"

namespace h264check {

using kernelcheck::Exerciser;

using IdctSig = std::remove_pointer_t<H264IdctFn>;
using Intra4x4Sig = std::remove_pointer_t<H264Intra4x4Fn>;
using Intra8x8Sig = std::remove_pointer_t<H264Intra8x8Fn>;
using Intra16x16Sig = std::remove_pointer_t<H264Intra16x16Fn>;
using IntraChromaSig = std::remove_pointer_t<H264IntraChromaFn>;
using LumaMcSig = std::remove_pointer_t<H264LumaMcFn>;
using ChromaMcSig = std::remove_pointer_t<H264ChromaMcFn>;
using WeightSig = std::remove_pointer_t<H264WeightFn>;
using BiweightSig = std::remove_pointer_t<H264BiweightFn>;
using AddSig = std::remove_pointer_t<H264AddFn>;
using CopyLumaSig = std::remove_pointer_t<H264CopyLumaFn>;
using CopyChromaSig = std::remove_pointer_t<H264CopyChromaFn>;
using DeblockSig = std::remove_pointer_t<H264DeblockFn>;
using DeblockPairSig = std::remove_pointer_t<H264DeblockPairFn>;
// Luma interpolation kernels that no table holds directly.
using LumaBlendSig = void(uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t);
using LumaCentreSig = void(uint8_t*, int16_t*, const uint8_t*, int32_t, int32_t);
using LumaCentreBlendSig = void(uint8_t*, const uint8_t*, const int16_t*, int32_t);
using TransposeSig = void(uint8_t*, const uint8_t*, int32_t, int32_t);

// Which neighbours of an intra block are available.
struct Availability {
  bool left = true, top = true, topRight = true, topLeft = true;
};

// ---- inter prediction ----------------------------------------------------------------------

// Luma entries and the copy, h and v kernels of block-size index s (width 16 >> s): the heights
// the driver uses (16 or 8 rows at width 16; 16, 8 or 4 at width 8; 8 or 4 at width 4), the
// destination in 64-byte rows, a source plane with margins and a random stride.
Exerciser<LumaMcSig> lumaMc(int sizeIndex, int trials = 24);
// h blend and v blend of a width; the blend source is the reference itself or a 64-byte-stride
// scratch block, as in the entries.
Exerciser<LumaBlendSig> lumaBlend(int width, int trials = 24);
// hv of a width: the centre sample and the intermediate rows (entries 0 .. width + 4 compared;
// the rest of each 64-byte row may be used).
Exerciser<LumaCentreSig> lumaCentre(int width, int trials = 24);
// hv blend of a width from intermediate rows of vertical sums, at entry `column` (2 or 3).
Exerciser<LumaCentreBlendSig> lumaCentreBlend(int width, int column, int trials = 24);

// Chroma of block-size index s (width 8 >> s) at one eighth-sample position (xFrac + 8·yFrac,
// or -1 for a random one per trial), with the driver's heights.
Exerciser<ChromaMcSig> chromaMc(int sizeIndex, int position = -1, int trials = 12);

// Weighting of blocks `width` wide: explicit weights, offsets and denominators over their full
// ranges, with the heights given.
Exerciser<WeightSig> weight(int width, std::vector<int> heights, int trials = 24);
// Two-list weighting: explicit or, in some trials, implicit (logWD 5, w1 = 64 - w0, no offset).
Exerciser<BiweightSig> biweight(int width, std::vector<int> heights, int trials = 24);

// ---- transforms ----------------------------------------------------------------------------

// A coefficient block of n×n values (n = 4 or 8) whose intermediate values stay within 16 bits;
// for the DC-only forms, any DC whose d00 + 32 fits 16 bits.
Exerciser<IdctSig> idct(int n, bool dcOnly, int trials = 48);
// Residual add into a block of size × size samples (4, 8 or 16) from size² residual values, in
// whatever layout the kernel reads them.
Exerciser<AddSig> add(int size, int trials = 24);
Exerciser<CopyLumaSig> copyLuma(int trials = 12);
Exerciser<CopyChromaSig> copyChroma(int trials = 12);

// ---- intra prediction ----------------------------------------------------------------------

// The work area around one block with its neighbours; neighbours that are not available hold
// random values (for 4x4 blocks without the upper-right neighbour, p[4..7, -1] repeat p[3, -1]
// as the caller arranges). The 8x8 flags follow the availability.
Exerciser<Intra4x4Sig> intra4x4(Availability a, int trials = 32);
Exerciser<Intra8x8Sig> intra8x8(Availability a, int trials = 32);
Exerciser<Intra16x16Sig> intra16x16(Availability a, int trials = 32);
Exerciser<IntraChromaSig> intraChroma(Availability a, int trials = 32);

// ---- deblocking ----------------------------------------------------------------------------

// kind 0: vertical edge at full height, 1: horizontal edge, 2: vertical edge at half height.
struct EdgeShape {
  bool chroma;
  int kind;
  bool strong;
  int lines() const;         // rows of a vertical edge, columns of a horizontal one
  int controlBytes() const;  // 16, or 8 at half height
  int reach() const;         // samples on each side a filter may read: 4 luma, 2 chroma
};

// Fixed thresholds and control bytes for one trial set, or random ones within the contract
// (α, β in 1..255 or α′/β′ of Table 8-16; control bytes -1 or tC0 of Table 8-17).
struct DeblockParams {
  int alpha, beta;
  int8_t tc0[16];
};
Exerciser<DeblockSig> deblock(EdgeShape shape, const DeblockParams* fixed = nullptr,
                              int trials = 24);
// Both chroma planes of one edge (kinds 0 and 1), one stride and one set of parameters.
Exerciser<DeblockPairSig> deblockPair(EdgeShape shape, int trials = 24);

Exerciser<TransposeSig> transpose(int srcRows, int srcCols, int trials = 8);

// ---- table slots ---------------------------------------------------------------------------

// The exerciser for a slot of each table (the slot within one level).
Exerciser<IdctSig> idct4Slot(int slot);
Exerciser<IdctSig> idct8Slot(int slot);
Exerciser<LumaMcSig> lumaMcSlot(int slot);
Exerciser<ChromaMcSig> chromaMcSlot(int slot);
Exerciser<WeightSig> weightLumaSlot(int slot);
Exerciser<BiweightSig> biweightLumaSlot(int slot);
Exerciser<WeightSig> weightChromaSlot(int slot);
Exerciser<BiweightSig> biweightChromaSlot(int slot);
Exerciser<AddSig> addLumaSlot(int slot);
Exerciser<AddSig> addChromaSlot(int slot);
Exerciser<CopyLumaSig> copyLumaSlot(int slot);
Exerciser<CopyChromaSig> copyChromaSlot(int slot);
Exerciser<DeblockSig> deblockLumaSlot(int slot);
Exerciser<DeblockSig> deblockChromaSlot(int slot);
Exerciser<DeblockPairSig> deblockChromaPairSlot(int slot);
// Intra slots: the trials go through every combination of the four neighbours in turn (the
// upper right only with the upper one).
Exerciser<Intra8x8Sig> intra8x8Slot(int slot);
Exerciser<Intra16x16Sig> intra16x16Slot(int slot);
Exerciser<IntraChromaSig> intraChromaSlot(int slot);

// Runs the kernel check over every slot of every table with levels: the members of levels 1
// and 2 against the plain member of the slot. Members that are the plain member are skipped and
// counted. Returns the failures, one line each, and the counts. (The 4x4 intra array has no
// levels; its plain members are checked against the standard in IntraTest.)
kernelcheck::Outcome checkAllTables(const H264DspTables& tables);

// What checkAllTables walks: every entry of the tables with levels, and the members of levels 1
// and 2 that are not the plain member of their slot (the SIMD members it compares).
// The kernel levels this processor runs: 1 + its h264_kernel_level (the SSSE3 and AVX2 members
// cannot be called where the processor lacks them, so no check compares those levels there).
int levelsHere();

// Over the levels this processor runs.
struct TableCensus {
  int entries = 0;
  int simdMembers = 0;
  int levels = 0;
};
TableCensus censusOfLevelledTables(const H264DspTables& tables);

}  // namespace h264check
