// The compact picture path of the second sub-decoder: each unit holds, back to back as RBSP
// (no start codes, NAL headers or emulation prevention), a sequence parameter set, a picture
// parameter set, one slice header and that slice's data, and yields one picture (a frame or
// one field), decoded at once on the caller's thread. The store, frame stores, slice records,
// lists, queues and fetch are the primary path's.
//
// The parsers of this path read through a bounded reader: a unit that ends before its syntax
// does raises H264UnitEnded, which h264dec_decode_second_vN catches.
#pragma once

#include <cstdint>

#include "H264CoreContext.h"

// Raised by the compact path's parsers when a unit ends before its syntax does.
struct H264UnitEnded {};

// Appends input to the current bitstream buffer: a unit is the whole input of one call when
// it is at most 65,536 bytes; a longer input is cut after the first 65,536-byte step whose
// last byte has a non-zero low nibble. 1 when the unit decoder must run; 0 when the core has
// no bitstream buffer (nothing written) or the first buffer cannot be created (the whole
// input is reported consumed).
int32_t h264_second_collect(H264CoreContext* core, const uint8_t* data, uint32_t length,
                            uint32_t* consumed);
// Closes the previous unit's picture and decodes the unit held in the buffer; the buffer is
// emptied on every way out, the parse exception's included (which is raised again). 1.
int32_t h264_second_decode_unit(H264CoreContext* core);
// Closes the open picture and flushes the store (reset 1 also forgets the recovery state).
void h264_second_reset(H264CoreContext* core, int32_t reset);

// The bounded parsers: the primary parsers, with H264UnitEnded raised when they read past
// the end of the unit. The SPS is found by skipping bytes up to a known profile_idc.
int32_t h264_second_parse_sps(H264CoreContext* core);
int32_t h264_second_parse_pps(H264CoreContext* core);
int32_t h264_second_parse_slice_header(H264CoreContext* core, int32_t pass, int32_t unused);
// Decodes one slice of a compact unit (a prepared single-thread slice context).
int32_t h264_second_decode_slice_data(H264SliceContext* context);
