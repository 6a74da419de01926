// The SEI payload transform: a stream-configured rearrangement of payload bytes (word-pair,
// half-word and byte swaps, inversion, exclusive-or) that the dispatch applies in place to
// every SEI payload but user_data_unregistered while a configuration is in force.
//
// No SEI message the decoder interprets sets a configuration, so the core context's record
// stays out of force unless its owner installs one.
#pragma once

#include <cstdint>

struct H264PayloadTransform {
  int32_t swapWordPairs;  // exchange each pair of 32-bit words
  int32_t swapHalves;     // exchange the 16-bit halves of each 32-bit word
  int32_t swapBytes;      // exchange the bytes of each 16-bit unit
  int32_t invert;         // invert each 32-bit word
  int32_t exclusiveOr;    // exclusive-or each 32-bit word with xorValue
  uint32_t xorValue;
  int32_t offset;       // bytes skipped first
  int32_t blockLength;  // bytes transformed per block
  int32_t gap;          // bytes skipped after each block
  int32_t blockCount;   // blocks, minus 1
};

// Transforms `length` bytes at `payload` in place; adds the bytes transformed to `*processed`
// and returns the end of the last block (or of the skipped bytes).
uint8_t* h264_payload_transform(uint8_t* payload, int32_t length,
                                const H264PayloadTransform* configuration, int32_t* processed);
