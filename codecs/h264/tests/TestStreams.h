// Writers of hand-made parameter sets and slice headers: a record describes what to write,
// so that a test can change one element and see what the parser makes of it.
#pragma once

#include <cstdint>
#include <vector>

#include "codectest/BitWriter.h"
#include "H264Pps.h"
#include "H264SliceHeader.h"
#include "H264Sps.h"

using codectest::BitWriter;

// A 4:2:0 High profile SPS of 4 x 3 macroblocks, POC type 0, no VUI.
H264Sps baseSps();
// A CAVLC PPS for SPS 0 with deblocking control and one reference by default.
H264Pps basePps();

// The syntax of the record, up to (not including) the rbsp_trailing_bits. Elements the syntax
// of the record does not carry are not written. `constraintByte` replaces the six constraint
// flags and the two reserved bits when not negative; without `vuiBody` the VUI's present flag
// ends the body.
void writeSpsBody(BitWriter& w, const H264Sps& sps, int constraintByte = -1, bool vuiBody = true);
void writeVui(BitWriter& w, const H264Vui& vui);
void writePpsBody(BitWriter& w, const H264Pps& pps, int chromaFormatIdc, bool withTail = true);
// The slice header of the record under the two sets (slice_type as stored, 0..4, plus
// `typeOffset`, 0 or 5).
void writeSliceHeader(BitWriter& w, const H264SliceHeader& h, const H264Sps& sps,
                      const H264Pps& pps, int typeOffset = 0);

// Whole NAL units (header byte first, no emulation prevention).
std::vector<uint8_t> spsUnit(const H264Sps& sps, int constraintByte = -1);
std::vector<uint8_t> ppsUnit(const H264Pps& pps, int chromaFormatIdc = 1, bool withTail = true);
std::vector<uint8_t> sliceUnit(const H264SliceHeader& h, const H264Sps& sps, const H264Pps& pps);
// A slice header record to write: nal_unit_type 1 (5 when idr), nal_ref_idc 1.
H264SliceHeader baseSlice(int32_t sliceType, bool idr = false);
