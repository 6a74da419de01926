#include "AacHuffman.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "AacBitReader.h"

namespace sentrava::aac {
namespace {

struct CodebookInfo {
  const HuffmanCode* codes;
  int count;
  int dimension;
  bool isUnsigned;
  int largestValue;  // LAV of ISO/IEC 13818-7 Table 11; 16 marks the escape codebook
};

// Index-to-values mapping of ISO/IEC 13818-7 clause 9.3 (by formula): for a signed codebook of
// largest value L the base is 2L + 1 with offset L; for an unsigned one the base is L + 1.
const CodebookInfo kInfo[12] = {
    {kScaleFactorCodes, 121, 1, false, 60}, {kSpectrumCodes1, 81, 4, false, 1},
    {kSpectrumCodes2, 81, 4, false, 1},     {kSpectrumCodes3, 81, 4, true, 2},
    {kSpectrumCodes4, 81, 4, true, 2},      {kSpectrumCodes5, 81, 2, false, 4},
    {kSpectrumCodes6, 81, 2, false, 4},     {kSpectrumCodes7, 64, 2, true, 7},
    {kSpectrumCodes8, 64, 2, true, 7},      {kSpectrumCodes9, 169, 2, true, 12},
    {kSpectrumCodes10, 169, 2, true, 12},   {kSpectrumCodes11, 289, 2, true, 16},
};

struct TreeStore {
  std::vector<std::int32_t> entries;
  std::vector<HuffmanTree::Shortcut> shortcut;
  std::vector<std::uint32_t> lookup;
  std::vector<std::uint32_t> signedValues;
  std::vector<std::int8_t> values;
  HuffmanTree tree;
  SpectralCodebook book;
  CodebookLookup scaleFactors;  // codebook 0 only
};

// Recursive pre-order layout: node, its 0-subtree, then its 1-subtree.
int buildNode(const HuffmanCode* codes, const std::vector<int>& members, int depth,
              std::int32_t* entries, int capacity, int at) {
  if (at >= capacity || members.empty()) return -1;
  if (members.size() == 1 && codes[members[0]].length == depth) {
    entries[at] = HuffmanTree::kLeaf + members[0];
    return at + 1;
  }
  std::vector<int> zero, one;
  for (int m : members) {
    const HuffmanCode& c = codes[m];
    if (c.length <= depth) return -1;  // a codeword that is a prefix of another
    ((c.code >> (c.length - depth - 1)) & 1u ? one : zero).push_back(m);
  }
  if (zero.empty() || one.empty()) return -1;  // incomplete code
  int next = buildNode(codes, zero, depth + 1, entries, capacity, at + 1);
  if (next < 0) return -1;
  entries[at] = next - at;
  return buildNode(codes, one, depth + 1, entries, capacity, next);
}

void buildShortcut(TreeStore& s) {
  constexpr int kBits = HuffmanTree::kLookupBits;
  s.shortcut.resize(1u << kBits);
  for (unsigned prefix = 0; prefix < (1u << kBits); ++prefix) {
    int at = 0;
    int used = 0;
    HuffmanTree::Shortcut sc{0, 0};
    while (used < kBits) {
      std::int32_t e = s.entries[static_cast<std::size_t>(at)];
      if (e >= HuffmanTree::kLeaf) break;
      int bit = (prefix >> (kBits - 1 - used)) & 1;
      at += bit ? e : 1;
      ++used;
    }
    std::int32_t e = s.entries[static_cast<std::size_t>(at)];
    if (e >= HuffmanTree::kLeaf) {
      sc.symbolOrEntry = static_cast<std::int16_t>(e - HuffmanTree::kLeaf);
      sc.length = static_cast<std::int8_t>(used);
    } else {
      sc.symbolOrEntry = static_cast<std::int16_t>(at);
      sc.length = 0;
    }
    s.shortcut[prefix] = sc;
  }
}

// The direct lookup (see CodebookLookup) of a codebook from its codewords, the payload of
// codeword i being payloadOf(i).
template <class Payload>
void buildLookup(const CodebookInfo& info, Payload payloadOf, std::vector<std::uint32_t>* table,
                 CodebookLookup* lookup) {
  int longest = 0;
  for (int i = 0; i < info.count; ++i) longest = std::max<int>(longest, info.codes[i].length);
  const int first = std::min(longest, CodebookLookup::kMaxFirstBits);
  // The second tables: for each first-bits prefix of a longer codeword, the bits it needs.
  std::vector<int> subBits(std::size_t(1) << first, 0);
  for (int i = 0; i < info.count; ++i) {
    const HuffmanCode& c = info.codes[i];
    if (c.length > first) {
      int& b = subBits[c.code >> (c.length - first)];
      b = std::max(b, c.length - first);
    }
  }
  std::vector<std::uint32_t>& t = *table;
  t.assign(std::size_t(1) << first, 0);
  std::vector<std::size_t> subStart(subBits.size(), 0);
  for (std::size_t prefix = 0; prefix < subBits.size(); ++prefix) {
    if (!subBits[prefix]) continue;
    subStart[prefix] = t.size();
    t[prefix] = static_cast<std::uint32_t>(subBits[prefix]) << 5 |
                static_cast<std::uint32_t>(t.size()) << 10;
    t.resize(t.size() + (std::size_t(1) << subBits[prefix]), 0);
  }
  for (int i = 0; i < info.count; ++i) {
    const HuffmanCode& c = info.codes[i];
    const std::uint32_t e = c.length | payloadOf(i);
    if (c.length <= first) {
      const std::size_t from = std::size_t(c.code) << (first - c.length);
      for (std::size_t k = 0; k < (std::size_t(1) << (first - c.length)); ++k) t[from + k] = e;
    } else {
      const std::size_t prefix = c.code >> (c.length - first);
      const int rest = c.length - first;
      const std::size_t low = c.code & ((1u << rest) - 1);
      const std::size_t from = subStart[prefix] + (low << (subBits[prefix] - rest));
      for (std::size_t k = 0; k < (std::size_t(1) << (subBits[prefix] - rest)); ++k)
        t[from + k] = e;
    }
  }
  lookup->entries = t.data();
  lookup->firstBits = first;
}

// A spectral codeword's payload: its index and non-zero count.
std::uint32_t spectralPayload(const TreeStore& s, const CodebookInfo& info, int i) {
  int nonZero = 0;
  for (int d = 0; d < info.dimension; ++d)
    nonZero += s.values[static_cast<std::size_t>(i * info.dimension + d)] != 0;
  return static_cast<std::uint32_t>(i) << 8 | static_cast<std::uint32_t>(nonZero) << 5;
}

// The signed values of every codeword and sign pattern (see SpectralCodebook::signedValues).
void buildSignedValues(TreeStore& s, const CodebookInfo& info) {
  const int signBits = info.isUnsigned ? info.dimension : 0;
  s.signedValues.assign(static_cast<std::size_t>(info.count) << signBits, 0);
  for (int i = 0; i < info.count; ++i) {
    const std::int8_t* v = &s.values[static_cast<std::size_t>(i * info.dimension)];
    int nonZero = 0;
    for (int d = 0; d < info.dimension; ++d) nonZero += v[d] != 0;
    for (std::uint32_t signs = 0; signs < (1u << (signBits ? nonZero : 0)); ++signs) {
      std::uint32_t packed = 0;
      int bit = nonZero;
      for (int d = 0; d < info.dimension; ++d) {
        int value = v[d];
        if (signBits && value && ((signs >> --bit) & 1u)) value = -value;
        packed |= (static_cast<std::uint32_t>(value) & 0xFFu) << (8 * d);
      }
      s.signedValues[(static_cast<std::size_t>(i) << signBits) | signs] = packed;
    }
  }
  s.book.signedValues = s.signedValues.data();
  s.book.signBits = signBits;
}

TreeStore* g_stores[12];
std::once_flag g_once;

void buildAll() {
  for (int b = 0; b < 12; ++b) {
    auto* s = new TreeStore;
    const CodebookInfo& info = kInfo[b];
    s->entries.resize(static_cast<std::size_t>(2 * info.count - 1));
    int n = buildHuffmanTree(info.codes, info.count, s->entries.data(),
                             static_cast<int>(s->entries.size()));
    if (n != 2 * info.count - 1) s->entries.assign(1, 0);  // unusable: every walk fails
    if (n == 2 * info.count - 1) buildShortcut(*s);
    s->tree.entries = s->entries.data();
    s->tree.entryCount = static_cast<int>(s->entries.size());
    s->tree.shortcut = s->shortcut.empty() ? nullptr : s->shortcut.data();
    if (b > 0) {
      int base = info.isUnsigned ? info.largestValue + 1 : 2 * info.largestValue + 1;
      int offset = info.isUnsigned ? 0 : info.largestValue;
      s->values.resize(static_cast<std::size_t>(info.count * info.dimension));
      for (int i = 0; i < info.count; ++i) {
        int rest = i;
        for (int d = info.dimension - 1; d >= 0; --d) {
          s->values[static_cast<std::size_t>(i * info.dimension + d)] =
              static_cast<std::int8_t>(rest % base - offset);
          rest /= base;
        }
      }
      s->book.tree = s->tree;
      s->book.values = s->values.data();
      s->book.dimension = info.dimension;
      s->book.codewordCount = info.count;
      s->book.isUnsigned = info.isUnsigned;
      if (n == 2 * info.count - 1) {
        buildLookup(
            info, [&](int i) { return spectralPayload(*s, info, i); }, &s->lookup, &s->book.lookup);
        buildSignedValues(*s, info);
      }
    } else if (n == 2 * info.count - 1) {
      buildLookup(
          info, [](int i) { return static_cast<std::uint32_t>(i) << 8; }, &s->lookup,
          &s->scaleFactors);
    }
    g_stores[b] = s;
  }
}

const TreeStore& store(int b) {
  std::call_once(g_once, buildAll);
  return *g_stores[b];
}

}  // namespace

int buildHuffmanTree(const HuffmanCode* codes, int count, std::int32_t* entries, int capacity) {
  if (!codes || count <= 0 || !entries) return -1;
  std::vector<int> all(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (codes[i].length == 0 || codes[i].length > 31) return -1;
    all[static_cast<std::size_t>(i)] = i;
  }
  if (count == 1) return -1;
  return buildNode(codes, all, 0, entries, capacity, 0);
}

const HuffmanTree& scaleFactorTree() { return store(0).tree; }
const CodebookLookup& scaleFactorLookup() { return store(0).scaleFactors; }

const SpectralCodebook& spectralCodebook(int codebook) {
  if (codebook < 1 || codebook > 11) codebook = 1;
  return store(codebook).book;
}

const HuffmanCode* codebookCodes(int codebook, int* count) {
  if (codebook < 0 || codebook > 11) return nullptr;
  if (count) *count = kInfo[codebook].count;
  return kInfo[codebook].codes;
}

int decodeSymbol(AacBitReader& reader, const HuffmanTree& tree) {
  int at = 0;
  std::uint32_t prefix;
  if (tree.shortcut && reader.peekFast(HuffmanTree::kLookupBits, &prefix)) {
    const HuffmanTree::Shortcut& sc = tree.shortcut[prefix];
    if (sc.length > 0) {
      reader.consumeFast(sc.length);
      return sc.symbolOrEntry;
    }
    reader.consumeFast(HuffmanTree::kLookupBits);
    at = sc.symbolOrEntry;
  }
  for (;;) {
    if (at >= tree.entryCount) return -1;
    std::int32_t e = tree.entries[at];
    if (e >= HuffmanTree::kLeaf) return e - HuffmanTree::kLeaf;
    if (e <= 0) return -1;
    at += reader.readBit() ? e : 1;
  }
}

}  // namespace sentrava::aac
