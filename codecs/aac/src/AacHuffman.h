// Huffman decoding trees of the scale-factor and spectral codebooks.
//
// A tree of n codewords is 2n - 1 signed 32-bit entries. Decoding starts at entry 0; an entry of
// kLeaf or more is a leaf whose symbol is the entry minus kLeaf; otherwise a 1-bit moves forward
// by the entry's value and a 0-bit moves to the next entry.
#pragma once

#include <cstdint>

namespace sentrava::aac {

class AacBitReader;

struct HuffmanCode {
  std::uint8_t length;
  std::uint32_t code;
};

extern const HuffmanCode kScaleFactorCodes[121];
extern const HuffmanCode kSpectrumCodes1[81];
extern const HuffmanCode kSpectrumCodes2[81];
extern const HuffmanCode kSpectrumCodes3[81];
extern const HuffmanCode kSpectrumCodes4[81];
extern const HuffmanCode kSpectrumCodes5[81];
extern const HuffmanCode kSpectrumCodes6[81];
extern const HuffmanCode kSpectrumCodes7[64];
extern const HuffmanCode kSpectrumCodes8[64];
extern const HuffmanCode kSpectrumCodes9[169];
extern const HuffmanCode kSpectrumCodes10[169];
extern const HuffmanCode kSpectrumCodes11[289];

struct HuffmanTree {
  static constexpr std::int32_t kLeaf = 10000;
  static constexpr int kLookupBits = 8;
  const std::int32_t* entries = nullptr;
  int entryCount = 0;
  // Decoding shortcut derived from the tree: for each kLookupBits-bit prefix either a leaf
  // reached within the prefix {symbol, length} or the entry reached after the whole prefix.
  struct Shortcut {
    std::int16_t symbolOrEntry;
    std::int8_t length;  // > 0: leaf of this length; 0: continue at entry symbolOrEntry
  };
  const Shortcut* shortcut = nullptr;
};

// Direct decoding of a codebook: the next `firstBits` bits index `entries`. An entry is either
// a codeword, with its length in bits 0-4 (1 to 19) and its payload in bits 5-31; or, with bits
// 0-4 zero, a second table of 2^(bits 5-9) entries at the index in bits 10-31, indexed by the
// bits after the first ones, whose codewords carry their whole length. The payload is the
// codeword's index in bits 8-31 and, for a spectral codebook, the count of its non-zero values
// in bits 5-7 (the sign bits that follow it in an unsigned codebook).
struct CodebookLookup {
  static constexpr int kMaxFirstBits = 10;
  const std::uint32_t* entries = nullptr;
  int firstBits = 0;

  static int length(std::uint32_t e) { return static_cast<int>(e & 31u); }
  static int nonZero(std::uint32_t e) { return static_cast<int>((e >> 5) & 7u); }
  static std::uint32_t index(std::uint32_t e) { return e >> 8; }
  // The codeword entry for the next 32 bits of the stream (the first one most significant).
  std::uint32_t find(std::uint32_t next) const {
    const std::uint32_t e = entries[next >> (32 - firstBits)];
    if (length(e)) return e;
    const int subBits = static_cast<int>((e >> 5) & 31u);
    return entries[(e >> 10) + ((next << firstBits) >> (32 - subBits))];
  }
};

// A spectral codebook (1 to 11): tree, value table and properties.
struct SpectralCodebook {
  HuffmanTree tree;
  CodebookLookup lookup;
  // The signed values of a codeword with its sign bits: at (index << signBits) | signs, the
  // values as bytes, first value lowest; signs are the codeword's sign bits as read (the first
  // non-zero value's first). signBits is the dimension for unsigned codebooks, else 0.
  const std::uint32_t* signedValues = nullptr;
  int signBits = 0;
  const std::int8_t* values = nullptr;  // `dimension` values per symbol
  int dimension = 0;                    // 4 for codebooks 1 to 4, 2 for 5 to 11
  int codewordCount = 0;
  bool isUnsigned = false;
};

const HuffmanTree& scaleFactorTree();
// The scale factor codebook's direct lookup (payload: the index, difference + 60).
const CodebookLookup& scaleFactorLookup();
// Codebook 1 to 11.
const SpectralCodebook& spectralCodebook(int codebook);
// The codeword list of a codebook (0 for the scale-factor codebook, 1 to 11 spectral).
const HuffmanCode* codebookCodes(int codebook, int* count);

// Decodes one symbol; -1 when the walk runs past the tree (only with a truncated or invalid
// tree, or a reader that ran out of input, which the caller detects through its overrun flag).
int decodeSymbol(AacBitReader& reader, const HuffmanTree& tree);

// Builds a tree from a codeword list into `entries` (2n - 1 entries). Returns the number of
// entries written, or -1 when the list is not a prefix code.
int buildHuffmanTree(const HuffmanCode* codes, int count, std::int32_t* entries, int capacity);

}  // namespace sentrava::aac
