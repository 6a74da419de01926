// Annex B byte-stream splitting: finds the start codes in input that arrives in pieces of any
// size, drops the emulation_prevention_three_bytes and collects one NAL unit at a time in the
// core context's current bitstream buffer.
#pragma once

#include <cstdint>

#include "H264CoreContext.h"

// Collects input into the current bitstream buffer and writes the number of input bytes
// examined to *consumed. Returns 1 when the driver must run now:
//  - a start code ended the unit being collected (the unit is [start, end) of the buffer,
//    the start code itself not included);
//  - an early decision point was reached while a picture is open: the header byte of a unit
//    of type 6, 7, 8, 9 or 15 (buffer flag nonVclStart) or the 256th byte of a slice unit
//    (slicePrefix); collection of that unit goes on with the next call;
//  - the unit outgrew the buffer: it is handed over cut, and the rest of it is dropped;
//  - a picture waits to begin (pending begin; nothing is consumed).
// Otherwise 0: all input was taken and the unit is still open. With no current buffer it
// returns 0 without writing; when the first buffer cannot be created the input is lost and
// reported consumed.
//
// Input the buffer cannot hold (it is at its maximum capacity, or memory ran out) is dropped
// up to the next start code and the core's inputDamaged flag is set, so that the splitter
// always makes progress.
int32_t h264_split_annexb(H264CoreContext* core, const uint8_t* data, uint32_t length,
                          uint32_t* consumed);
