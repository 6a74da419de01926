// What the converter benchmark compares: per destination, our conversion at each SIMD level and
// the libyuv call that writes the same layout from the same chroma subsampling, with what their
// outputs are expected to share.
//
// To add a destination (or, with the conversion kernels, whole pictures through the entry),
// add a Pairing to pairings(): its source, its destination's row size, one Convert per level
// and the libyuv Reference.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "BenchPicture.h"

namespace convert_bench {

// Our sides of a pairing: the four levels, and the SSE2 level's AVX2 form.
inline constexpr int kSides = 5;
inline constexpr int kAvx2Form = 4;

// Converts the whole source picture into the destination.
using Convert = std::function<void(const SourcePicture&, const Destination&)>;

// The fields of one destination pixel, for reporting where two outputs differ.
struct Fields {
  int count;
  const char* names[4];
  void (*decode)(const uint8_t* pixel, int* values);
};

enum class Agreement {
  kBytesEqual,          // every byte must be equal
  kCoefficientsDiffer,  // libyuv rounds its coefficients differently: times compared only
  kOtherValues,         // the same layout with other values (see `why`): times compared only
};

struct Reference {
  const char* call;  // the libyuv function
  Convert convert;
  Agreement agreement;
  const char* why;  // what differs, for the two kinds that are not byte equal
};

struct SourceKind {
  Chroma chroma;
  int sampleBytes;
  bool operator==(const SourceKind&) const = default;
};

struct Pairing {
  const char* name;    // our destination format
  const char* layout;  // its bytes in memory
  SourceKind source;
  ptrdiff_t (*rowBytes)(int width);
  int bytesPerPixelGroup, pixelsPerGroup;  // how the fields of a row are laid out
  Fields fields;
  // Plain, MMX, MMX-ext, SSE2 (its SSE2 form), and the SSE2 level with its AVX2 form (what it
  // runs where the processor has AVX2); empty where a level or form has none.
  std::array<Convert, kSides> levels;
  // Levels that write other bytes than the plain level, and why (nullptr: none).
  const char* levelsDiffer;
  Reference reference;  // reference.convert empty: libyuv has no such conversion
};

std::vector<Pairing> pairings();

extern const char* const kLevelNames[kSides];

}  // namespace convert_bench
