// Spectral reconstruction: inverse quantisation, M/S and intensity stereo, perceptual noise
// substitution, Main-profile prediction and temporal noise shaping, all in 32-bit floats.
#pragma once

#include <cstdint>

#include "AacChannel.h"

namespace sentrava::aac {

// Dequantises the slot's quantised values into its channel's spectrum. The syntax walk
// dequantises as it decodes (AacSyntax.cpp); this is for values changed after it (pulses).
void inverseQuantise(const AacChannelSlot& slot);
// sign(v) |v|^(4/3) for v from -16 to 16, at index v + 16: what the codebooks give before an
// escape.
const float* smallDequantised();
// Mid/side stereo of a pair (ms side information kept in the first channel).
void applyMidSide(AacChannel& first, AacChannel& second);
// Intensity stereo of a pair.
void applyIntensity(AacChannel& first, AacChannel& second);
// Noise substitution of a single channel (second null) or of a pair.
void applyNoise(AacChannel& first, AacChannel* second, std::uint32_t* noiseState);
// Main-profile backward-adaptive prediction of one channel.
void applyPrediction(AacChannel& ch);
// Temporal noise shaping of one channel.
void applyTns(AacChannel& ch);

// One step of the noise generator; returns the new state (a float in [1, 2) as bits).
std::uint32_t noiseStep(std::uint32_t state);
// flt_round of ISO/IEC 13818-7: the float rounded to its upper 16 bits, ties away from zero.
float round16(float x);

// Table values, exposed for tests.
float scaleFactorGain(int sf);                 // 2^((sf - 100) / 4), sf 0 to 255
const float* scaleFactorGains();               // the same for sf 0 to 255
float dequantisedMagnitude(int q);             // q^(4/3)
const float* dequantisedMagnitudes();          // the same for q 0 to 8191
float tnsCoefficient(int coefRes, int index);  // coefRes 0 or 1 (3 or 4 bits), index 0 to 100
float noiseNormaliser(int width);              // 0.99967277 * sqrt(3 / (width / 4))

}  // namespace sentrava::aac
