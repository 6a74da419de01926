// Macroblock-adaptive frame/field frames (ITU-T H.264 clause 6.4.12.2, Table 6-4).
//
// Table 6-4 names, for each neighbouring location of a frame or field macroblock, the
// macroblock and row that hold it: for a frame macroblock the location in the pair's frame
// rows, for a field macroblock the location in the rows of its own parity. So a location is
// found by its picture row: the row of the current macroblock's row y, then the pair, the
// macroblock and the row inside it that hold that picture row.
#include <cstring>

#include "H264LoopHints.h"
#include "H264Mbaff.h"
#include "H264MbFlags.h"
#include "H264Motion.h"
#include "H264SliceDecoder.h"

namespace {

// The macroblock holding picture row `row` of pair column `column` (-1: outside the picture
// or not available), and its row there (a field row for a field macroblock).
using Holder = H264MbaffNeighbour;

bool pairIsField(const H264SliceDecoder* d, int32_t topAddr) {
  if (topAddr == (d->mbAddr & ~1)) return d->pairField != 0;
  return (d->context->picture->mbInfo[topAddr].flags & kMbField) != 0;
}

// The kept cells of the macroblock `bottom` of the pair at pair row `pairRow`, pair column
// `column`.
const H264MbCells* cellsAt(const H264SliceDecoder* d, int32_t pairRow, int32_t column,
                           int32_t bottom) {
  return &d->cellStore[pairRow & 1][column][bottom];
}

// `intraOnly`: the holder counts for intra prediction only when it is intra (constrained
// intra prediction).
Holder holderOf(const H264SliceDecoder* d, int32_t column, int32_t row, bool chroma,
                bool intraOnly) {
  int32_t w = d->context->widthMbs;
  int32_t pairRows = chroma ? 16 : 32;
  if (column < 0 || column >= w || row < 0) return {-1, 0};
  int32_t pairRow = chroma ? row >> 4 : row >> 5;
  int32_t within = row & (pairRows - 1);
  int32_t top = 2 * (pairRow * w + column);
  if (top >= d->context->picSizeInMbs) return {-1, 0};
  bool field = pairIsField(d, top);
  int32_t which = field ? within & 1 : chroma ? within >> 3 : within >> 4;
  int32_t addr = top + which;
  int32_t inner = field ? within >> 1 : within & (pairRows / 2 - 1);
  if (addr >= d->mbAddr) return {-1, 0};  // not decoded yet
  const H264MbInfo& m = d->context->picture->mbInfo[addr];
  if (m.sliceNum != d->sliceNum) return {-1, 0};
  if (intraOnly && !(m.flags & kMbIntraMask)) return {-1, 0};
  return {addr, inner, cellsAt(d, pairRow, column, which), field};
}

}  // namespace

H264MbaffNeighbour h264_mbaff_neighbour(const H264SliceDecoder* d, int32_t xN, int32_t yN,
                                        bool chroma) {
  int32_t n = chroma ? 8 : 16;
  int32_t column = d->mbX + (xN < 0 ? -1 : xN >= n ? 1 : 0);
  Holder h = holderOf(d, column, h264_mbaff_picture_row(d, yN, chroma), chroma, false);
  return {h.addr, h.row};
}

void h264_mbaff_record_init(H264SliceDecoder* d) {
  std::memset(&d->mb, 0, sizeof d->mb);
  d->mb.sliceNum = -1;
  d->mb.mbAddr = int16_t(d->mbAddr);
  d->bottom = d->mbAddr & 1;
  // A pair starts with no holders; the bottom macroblock may find its own kept from the top's
  // skip decision (the keys of the top's never match it).
  if (!d->bottom) {
    d->mbaffHolders[0].of = d->mbaffHolders[1].of = -1;
    d->mbaffFound = &d->mbaffHolders[0];
  }
  // A and B name the top macroblocks of the left and upper pairs (their field flags decide
  // the field flag of a skipped pair and of the field flag's context); C and D are not read
  // until the holder search sets all four to the macroblocks of Table 6-4.
  d->mbA = d->mbB = d->mbC = d->mbD = nullptr;
  const H264MbInfo* info = d->context->picture->mbInfo;
  int32_t w = d->context->widthMbs;
  int32_t top = d->mbAddr & ~1;
  int16_t s = int16_t(d->sliceNum);
  int32_t pairRow = d->mbY >> 1;
  if (d->mbX > 0 && info[top - 2].sliceNum == s) d->mbA = &info[top - 2];
  if (pairRow > 0) {
    int32_t above = top - 2 * w;
    // The upper pair row was decoded a pair row ago, and its records have left the nearest
    // cache since: the records of the pair four columns ahead are asked for now, for the
    // neighbour loads of the pairs that follow.
    if (!d->bottom && d->mbX + 4 < w) {
      const auto* ahead = reinterpret_cast<const char*>(&info[above + 8]);
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 2 * sizeof(H264MbInfo) - 1);
    }
    if (info[above].sliceNum == s) d->mbB = &info[above];
  }
}

namespace {

// The rows left of the macroblock whose holders the neighbour loads read: the A cells of the
// block rows, the D cells of the block rows below the first, the left coded_block_pattern
// bits of the 8x8 rows, and D.
constexpr int8_t kCachedLeftRows[] = {-1, 0, 3, 4, 7, 8, 11, 12};

// Where the rows 0 and below of kCachedLeftRows lie in the left pair, by the current
// macroblock's kind and position and the left pair's kind (Table 6-4 through the picture row,
// as holderOf finds it): which macroblock of the pair, and its row there.
struct LeftRowPlaces {
  // [current field][current bottom][left field][row of kCachedLeftRows]
  uint8_t which[2][2][2][8], inner[2][2][2][8];
};

constexpr LeftRowPlaces makeLeftRowPlaces() {
  LeftRowPlaces t{};
  for (int field = 0; field < 2; ++field)
    for (int bottom = 0; bottom < 2; ++bottom)
      for (int left = 0; left < 2; ++left)
        for (int k = 0; k < 8; ++k) {
          int y = kCachedLeftRows[k] < 0 ? 0 : kCachedLeftRows[k];
          int within = field ? bottom + 2 * y : 16 * bottom + y;
          t.which[field][bottom][left][k] = uint8_t(left ? within & 1 : within >> 4);
          t.inner[field][bottom][left][k] = uint8_t(left ? within >> 1 : within & 15);
        }
  return t;
}

constexpr LeftRowPlaces kLeftRowPlaces = makeLeftRowPlaces();

// The same for the chroma rows 0 and 4 beside a 4:2:0 macroblock: which macroblock of the left
// pair holds each, and its block row there (chroma rows 0..3 or 4..7).
struct LeftChromaPlaces {
  struct Place {
    uint8_t which, blockRow;
  };
  // [current field][current bottom][left field][row 0 or 4]
  Place place[2][2][2][2];
};

constexpr LeftChromaPlaces makeLeftChromaPlaces() {
  LeftChromaPlaces t{};
  for (int field = 0; field < 2; ++field)
    for (int bottom = 0; bottom < 2; ++bottom)
      for (int left = 0; left < 2; ++left)
        for (int r = 0; r < 2; ++r) {
          int y = 4 * r;
          int within = field ? bottom + 2 * y : 8 * bottom + y;
          int inner = left ? within >> 1 : within & 7;
          t.place[field][bottom][left][r] = {uint8_t(left ? within & 1 : within >> 3),
                                             uint8_t(inner >> 2)};
        }
  return t;
}

constexpr LeftChromaPlaces kLeftChromaPlaces = makeLeftChromaPlaces();
static_assert(kCachedLeftRows[0] == -1, "D's row first, the rows 0 and below after it");

}  // namespace

namespace {

// The holder of row `Within` (0..31, a constant) of the decoded pair whose top macroblock is
// `pair` (address `pairTop`, kept cells `pairCells`) into `*holder`, and its record into
// `*record` (null when outside the slice). With the row a constant only the pair's kind is
// read: rows 31 lie in the bottom macroblock's row 15 in both kinds.
template <int Within>
[[gnu::always_inline]] inline void putPairHolder(const H264MbInfo* pair, int32_t pairTop,
                                                 const H264MbCells* pairCells, int32_t slice,
                                                 Holder* holder, const H264MbInfo** record) {
  bool pairField = (pair->flags & kMbField) != 0;
  int which = pairField ? Within & 1 : Within >> 4;
  if (pair[which].sliceNum != slice) {
    *holder = {-1, 0};
    *record = nullptr;
    return;
  }
  *holder = {pairTop + which, pairField ? Within >> 1 : Within & 15, pairCells + which, pairField};
  *record = pair + which;
}

// Above, above right and above left of a macroblock whose row -1 is row `Within` of the pairs
// of the pair row above (`pair` the top macroblock of the pair above).
template <int Within>
[[gnu::always_inline]] inline void putAbovePairs(H264MbaffHolders* found, const H264MbInfo* pair,
                                                 int32_t aboveTop, const H264MbCells* cellsAbove,
                                                 int32_t slice, int32_t x, int32_t width) {
  putPairHolder<Within>(pair, aboveTop, cellsAbove, slice, &found->above, &found->records[1]);
  if (x + 1 < width) {
    putPairHolder<Within>(pair + 2, aboveTop + 2, cellsAbove + 2, slice, &found->aboveRight,
                          &found->records[2]);
  } else {
    found->aboveRight = {-1, 0};
    found->records[2] = nullptr;
  }
  if (x > 0) {
    putPairHolder<Within>(pair - 2, aboveTop - 2, cellsAbove - 2, slice, &found->left[0],
                          &found->records[3]);
  } else {
    found->left[0] = {-1, 0};
    found->records[3] = nullptr;
  }
}

}  // namespace

namespace {

// Finds the holders of `key` (a macroblock and field flag) into `found`, and the records of A
// to D. Rows 0 and below lie in the left pair of the same pair row, decoded before the current
// pair: its kind and its two macroblocks' slices are read once, and each row's holder follows
// from the row (as holderOf finds it).
[[gnu::noinline]] void findHolders(H264SliceDecoder* d, int32_t key, H264MbaffHolders* found) {
  // What is read of the decoder goes to locals before the first store to the set (the code is
  // built without strict aliasing: each store would make it read again). The pairs around are
  // reached from the records and kept cells of the current pair's column, at fixed distances;
  // each holder goes to the set as it is found (fewer values live at once).
  const int32_t width = d->context->widthMbs;
  const int32_t x = d->mbX, pairRow = d->mbY >> 1;
  const int32_t top = d->mbAddr & ~1;
  const int32_t slice = d->sliceNum;
  const bool field = d->pairField != 0;
  const int bottom = d->bottom;
  const H264MbInfo* const info = d->context->picture->mbInfo;
  const H264MbInfo* const here = info + top;
  const H264MbCells* const cells = d->cellStore[pairRow & 1][x];
  const H264MbCells* const cellsAbove = d->cellStore[(pairRow - 1) & 1][x];
  // Row -1: the last row of the top macroblock for the bottom macroblock of a frame pair (D
  // in the left pair of the same pair row, nothing above right decoded yet); else a row of
  // the pair row above, the last of the pairs for a frame macroblock or a bottom field one,
  // the last of the top field (30) for a top field macroblock.
  if (!field && bottom) {
    bool available = here->sliceNum == slice;
    found->above = available ? Holder{top, 15, cells, false} : Holder{-1, 0};
    found->records[1] = available ? here : nullptr;
    found->aboveRight = {-1, 0};
    found->records[2] = nullptr;
    if (x > 0) {
      putPairHolder<15>(here - 2, top - 2, cells - 2, slice, &found->left[0], &found->records[3]);
    } else {
      found->left[0] = {-1, 0};
      found->records[3] = nullptr;
    }
  } else if (pairRow > 0) {
    const int32_t aboveTop = top - 2 * width;
    if (field && !bottom)
      putAbovePairs<30>(found, info + aboveTop, aboveTop, cellsAbove, slice, x, width);
    else
      putAbovePairs<31>(found, info + aboveTop, aboveTop, cellsAbove, slice, x, width);
  } else {
    found->above = found->aboveRight = found->left[0] = {-1, 0};
    found->records[1] = found->records[2] = found->records[3] = nullptr;
  }
  if (x == 0) {
    for (int y : kCachedLeftRows)
      if (y >= 0) found->left[y + 1] = {-1, 0};
    found->leftOfKind = false;
    found->records[0] = nullptr;
  } else {
    const H264MbInfo* left = here - 2;
    const H264MbCells* leftCells = cells - 2;
    bool leftField = (left->flags & kMbField) != 0;
    if (leftField == field) {
      // Of the current macroblock's kind: every row lies in the macroblock of the current
      // one's position, at the same row, which left[1] names alone (leftOfKind).
      bool available = left[bottom].sliceNum == slice;
      if (available) {
        found->left[1] = {top - 2 + bottom, 0, leftCells + bottom, leftField};
      } else {
        for (int k = 1; k < 8; ++k) found->left[kCachedLeftRows[k] + 1] = {-1, 0};
      }
      found->leftOfKind = available;
      found->records[0] = available ? left + bottom : nullptr;
    } else {
      found->leftOfKind = false;
      bool inSlice[2] = {left[0].sliceNum == slice, left[1].sliceNum == slice};
      const uint8_t* which = kLeftRowPlaces.which[field ? 1 : 0][bottom][leftField];
      const uint8_t* inner = kLeftRowPlaces.inner[field ? 1 : 0][bottom][leftField];
      for (int k = 1; k < 8; ++k) {
        int w = which[k];
        found->left[kCachedLeftRows[k] + 1] =
            inSlice[w] ? Holder{top - 2 + w, inner[k], leftCells + w, leftField} : Holder{-1, 0};
      }
      found->records[0] = inSlice[which[1]] ? left + which[1] : nullptr;
    }
  }
  found->of = key;
}

}  // namespace

namespace {

// The holders of a pair whose left, above-left, above and above-right pairs are all of its own
// kind (for the bottom macroblock of a frame pair: whose left pair is), where Table 6-4
// reduces to the pair addressing: a frame macroblock's row -1 is the last row of the
// macroblock above it in the frame (the upper pairs' bottom macroblocks for the top one, the
// top macroblock of its own pair for the bottom one, which has nothing decoded above right), a
// field macroblock's the last row of the upper pairs' macroblocks of its parity, and every row
// 0 and below lies in the left pair's macroblock of the current one's position, at the same
// row. False, with nothing written, for kinds that differ, for pairs at the picture's edges
// and for holders outside the slice (the search then follows each row): with every holder
// available the stores go straight. The bottom macroblock of a frame pair and the others
// each on its own way, with few values live at once.

// The left pair's macroblock of the current one's position, for every row 0 and below.
[[gnu::always_inline]] inline void putLeftOfKind(H264MbaffHolders* found, int32_t addr,
                                                 const H264MbCells* cells, bool field,
                                                 const H264MbInfo* record, int32_t key) {
  found->left[1] = {addr, 0, cells, field};
  found->leftOfKind = true;
  found->records[0] = record;
  found->of = key;
}

// The bottom macroblock of a frame pair beside a frame pair: above it the top macroblock of
// its pair, above left the left pair's top one.
[[gnu::always_inline]] inline bool findFrameBottomHolders(H264SliceDecoder* d, int32_t key,
                                                         H264MbaffHolders* found) {
  const int32_t x = d->mbX;
  const int32_t top = d->mbAddr & ~1;
  const H264MbInfo* const here = d->context->picture->mbInfo + top;
  if (x == 0 || (here[-2].flags & kMbField)) return false;
  const int32_t slice = d->sliceNum;
  if ((here[0].sliceNum ^ slice) | (here[-2].sliceNum ^ slice) | (here[-1].sliceNum ^ slice))
    return false;
  const H264MbCells* const cells = d->cellStore[(d->mbY >> 1) & 1][x];
  found->above = {top, 15, cells, false};
  found->aboveRight = {-1, 0};
  found->left[0] = {top - 2, 15, cells - 2, false};
  found->records[1] = here;
  found->records[2] = nullptr;
  found->records[3] = here - 2;
  putLeftOfKind(found, top - 1, cells - 1, false, here - 1, key);
  return true;
}

// A top frame macroblock (`Field` false) or a field macroblock among pairs of its kind: above
// it, above right and above left the upper pairs' bottom macroblocks (frame) or those of its
// parity (field).
template <bool Field>
[[gnu::always_inline]] inline bool findUpperHoldersOfKind(H264SliceDecoder* d, int32_t key,
                                                         H264MbaffHolders* found) {
  const int32_t x = d->mbX;
  const int32_t width = d->context->widthMbs;
  const int32_t pairRow = d->mbY >> 1;
  if (x == 0 || x + 1 >= width || pairRow == 0) return false;
  constexpr uint32_t kind = Field ? kMbField : 0;
  const int32_t top = d->mbAddr & ~1;
  const H264MbInfo* const here = d->context->picture->mbInfo + top;
  const H264MbInfo* const pairAbove = here - 2 * width;
  if (((here[-2].flags ^ kind) | (pairAbove[-2].flags ^ kind) | (pairAbove[0].flags ^ kind) |
       (pairAbove[2].flags ^ kind)) &
      kMbField)
    return false;
  // The current macroblock's position in its pair, and that of the macroblocks above it in
  // the upper pairs.
  const int bottom = Field ? d->bottom : 0;
  const int which = Field ? bottom : 1;
  const H264MbInfo* const above = pairAbove + which;
  const H264MbInfo* const left = here - 2 + bottom;
  const int32_t slice = d->sliceNum;
  if ((above[-2].sliceNum ^ slice) | (above[0].sliceNum ^ slice) | (above[2].sliceNum ^ slice) |
      (left->sliceNum ^ slice))
    return false;
  const int32_t aboveAddr = top - 2 * width + which;
  // The kept cells of the pair row above: the other row of the store, the same column.
  constexpr std::ptrdiff_t kStoreRow = kH264MaxMbColumns * 2;
  const H264MbCells* const cells = d->cellStore[pairRow & 1][x];
  const H264MbCells* const cellsAbove = cells + ((pairRow & 1) ? -kStoreRow : kStoreRow) + which;
  found->above = {aboveAddr, 15, cellsAbove, Field};
  found->aboveRight = {aboveAddr + 2, 15, cellsAbove + 2, Field};
  found->left[0] = {aboveAddr - 2, 15, cellsAbove - 2, Field};
  found->records[1] = above;
  found->records[2] = above + 2;
  found->records[3] = above - 2;
  putLeftOfKind(found, top - 2 + bottom, cells - 2 + bottom, Field, left, key);
  return true;
}

[[gnu::always_inline]] inline bool findHoldersAmongPairsOfKind(H264SliceDecoder* d, int32_t key,
                                                              H264MbaffHolders* found) {
  if (d->pairField) return findUpperHoldersOfKind<true>(d, key, found);
  if (d->bottom) return findFrameBottomHolders(d, key, found);
  return findUpperHoldersOfKind<false>(d, key, found);
}

// The holders of `key` into `found`: among pairs of their kind from the pair addressing, else
// by the search (a tail call). Each out of h264_mbaff_find_holders, whose test of the other set
// then saves no registers.
[[gnu::noinline]] void findFrameBottomHoldersFast(H264SliceDecoder* d, int32_t key,
                                                 H264MbaffHolders* found) {
  if (!findFrameBottomHolders(d, key, found)) [[unlikely]]
    findHolders(d, key, found);
}

template <bool Field>
[[gnu::noinline]] void findUpperHoldersFast(H264SliceDecoder* d, int32_t key,
                                           H264MbaffHolders* found) {
  if (!findUpperHoldersOfKind<Field>(d, key, found)) [[unlikely]]
    findHolders(d, key, found);
}

}  // namespace

bool h264_mbaff_holders_among_pairs_of_kind(H264SliceDecoder* d, int32_t key,
                                            H264MbaffHolders* found) {
  return findHoldersAmongPairsOfKind(d, key, found);
}

void h264_mbaff_search_holders(H264SliceDecoder* d, int32_t key, H264MbaffHolders* found) {
  findHolders(d, key, found);
}

// The holders of `key`, unless the other set holds them. Out of line: the inline test
// (h264_mbaff_find_current_holders) calls it only when the holders were not found. The test
// of the other set and the pairs among pairs of their kind stand outside the search, so that
// they are taken without the search's register saves.
void h264_mbaff_find_holders(H264SliceDecoder* d, int32_t key) {
  // The other set: the sum of the two less the one in use, without a comparison.
  H264MbaffHolders* const sets = d->mbaffHolders;
  H264MbaffHolders* other = sets + (1 - (d->mbaffFound - sets));
  if (other->of == key) {
    d->mbaffFound = other;
    return;
  }
  // A set in use stays for its macroblock; the new one goes to the other.
  H264MbaffHolders* found = d->mbaffFound->of >= 0 ? other : d->mbaffFound;
  d->mbaffFound = found;
  if (d->pairField) return findUpperHoldersFast<true>(d, key, found);
  if (d->bottom) return findFrameBottomHoldersFast(d, key, found);
  findUpperHoldersFast<false>(d, key, found);
}

namespace {

// The holder of a luma location that h264_mbaff_find_current_holders found: left of a row of
// kCachedLeftRows, above (yN -1, xN 0 .. 15) or above right (xN 16).
Holder foundLumaHolder(const H264SliceDecoder* d, int32_t xN, int32_t yN) {
  const H264MbaffHolders* found = d->mbaffFound;
  if (xN < 0) {
    if (yN < 0 || !found->leftOfKind) return found->left[yN + 1];
    Holder h = found->left[1];
    h.row = yN;
    return h;
  }
  return xN >= 16 ? found->aboveRight : found->above;
}

// The left cells of the count and mode grids (luma beside the first row of each block row,
// chroma beside block rows 0 and 1) from the holders and the left pair's kind, whatever the
// kinds of the current and the left pair.
void loadLeftCellsMbaff(H264SliceDecoder* d, bool constrained) {
  int32_t x = d->mbX;
  for (int r = 0; r < 4; ++r) {
    Holder h = foundLumaHolder(d, -1, 4 * r);
    int cell = 16 * (r + 1) - 1;
    if (h.addr < 0) {
      d->counts[cell] = kH264CountUnavailable;
      d->modes[cell] = kH264ModeUnavailable;
      continue;
    }
    const H264MbCells* c = h.cells;
    d->counts[cell] = c->counts[4 * (h.row >> 2) + 3];
    bool modesOk = !constrained || (d->context->picture->mbInfo[h.addr].flags & kMbIntraMask);
    d->modes[cell] = modesOk ? c->modes[4 * (h.row >> 2) + 3] : kH264ModeUnavailable;
  }
  // Chroma: both block rows lie in the left pair (kLeftChromaPlaces).
  const H264MbCells* leftCells[2] = {nullptr, nullptr};
  bool leftField = false;
  if (x > 0) {
    const H264MbInfo* info = d->context->picture->mbInfo;
    int32_t top = (d->mbAddr & ~1) - 2;
    leftField = (info[top].flags & kMbField) != 0;
    for (int k = 0; k < 2; ++k)
      if (info[top + k].sliceNum == d->sliceNum) leftCells[k] = cellsAt(d, d->mbY >> 1, x - 1, k);
  }
  const LeftChromaPlaces::Place* places =
      kLeftChromaPlaces.place[d->pairField ? 1 : 0][d->bottom][leftField ? 1 : 0];
  for (int r = 0; r < 2; ++r) {
    int cell = 16 * (2 * r + 1) + 7;
    uint8_t cb = kH264CountUnavailable, cr = kH264CountUnavailable;
    if (const H264MbCells* c = leftCells[places[r].which]) {
      cb = c->cbRight[places[r].blockRow];
      cr = c->crRight[places[r].blockRow];
    }
    d->counts[cell] = d->counts[cell + 16] = cb;
    d->modes[cell] = d->modes[cell + 16] = int8_t(cr);
  }
}

}  // namespace

void h264_load_neighbours_mbaff(H264SliceDecoder* d) {
  bool intra = (d->mb.flags & kMbIntraMask) != 0;
  bool constrained = d->constrainedIntra && intra;
  h264_mbaff_find_current_holders(d);
  // Left: the cell beside the first row of each block row. A left macroblock of the current
  // one's kind holds them all, at the same rows.
  const Holder& first = d->mbaffFound->left[1];
  if (first.addr >= 0 && first.field == (d->pairField != 0)) {
    const H264MbCells* c = first.cells;
    bool modesOk = !constrained || (d->context->picture->mbInfo[first.addr].flags & kMbIntraMask);
    for (int r = 0; r < 4; ++r) {
      int cell = 16 * (r + 1) - 1;
      d->counts[cell] = c->counts[4 * r + 3];
      d->modes[cell] = modesOk ? c->modes[4 * r + 3] : kH264ModeUnavailable;
    }
    // And the chroma block rows 0 and 1 at the same rows.
    for (int r = 0; r < 2; ++r) {
      int cell = 16 * (2 * r + 1) + 7;
      d->counts[cell] = d->counts[cell + 16] = c->cbRight[r];
      d->modes[cell] = d->modes[cell + 16] = int8_t(c->crRight[r]);
    }
  } else {
    loadLeftCellsMbaff(d, constrained);
  }
  // Above: the cells of the row above the macroblock's first row.
  Holder h = d->mbaffFound->above;
  if (h.addr < 0) {
    std::memset(d->counts, kH264CountUnavailable, 4);
    std::memset(d->modes, kH264ModeUnavailable, 4);
  } else {
    const H264MbCells* c = h.cells;
    bool modesOk = !constrained || (d->context->picture->mbInfo[h.addr].flags & kMbIntraMask);
    // The block row as it is, four cells at a time.
    std::memcpy(d->counts, c->counts + 4 * (h.row >> 2), 4);
    if (modesOk)
      std::memcpy(d->modes, c->modes + 4 * (h.row >> 2), 4);
    else
      std::memset(d->modes, kH264ModeUnavailable, 4);
  }
  // The chroma row above lies in the macroblock of the luma row above, in its last block row
  // (chroma row 6 or 7 there, as for luma row 14 or 15): its bottom grid row as it is.
  if (h.addr >= 0) {
    std::memcpy(d->counts + 8, h.cells->cbBottom, 4);
    std::memcpy(d->modes + 8, h.cells->crBottom, 4);
  } else {
    std::memset(d->counts + 8, kH264CountUnavailable, 4);
    std::memset(d->modes + 8, kH264CountUnavailable, 4);
  }
  h264_clear_mb_cells(d);
}

void h264_store_neighbours_mbaff(H264SliceDecoder* d) {
  H264MbCells* c = &d->cellStore[(d->mbY >> 1) & 1][d->mbX][d->bottom];
  if (d->mb.flags & kMbSkip) {
    // A skipped macroblock's cells are those h264_clear_mb_cells left (no residual, no intra
    // modes): stored as constants, without reading the grids.
    std::memset(c->counts, 0, sizeof c->counts);
    std::memset(c->modes, 2, sizeof c->modes);
    std::memset(c->cbBottom, 0, sizeof c->cbBottom);
    std::memset(c->crBottom, 0, sizeof c->crBottom);
    std::memset(c->cbRight, 0, sizeof c->cbRight);
    std::memset(c->crRight, 0, sizeof c->crRight);
    return;
  }
  for (int r = 0; r < 4; ++r) {
    std::memcpy(c->counts + 4 * r, d->counts + 16 * (r + 1), 4);
    std::memcpy(c->modes + 4 * r, d->modes + 16 * (r + 1), 4);
  }
  std::memcpy(c->cbBottom, d->counts + 64 + 8, 4);
  std::memcpy(c->crBottom, d->modes + 64 + 8, 4);
  for (int r = 0; r < 2; ++r) {
    c->cbRight[r] = d->counts[16 * (2 * r + 1) + 10];
    c->crRight[r] = uint8_t(d->modes[16 * (2 * r + 1) + 10]);
  }
}

namespace {

// The left column of `N` edge samples (the cells before each row of the 64-wide work area)
// from the picture column at `column`, `step` bytes a row; unrolled, N a constant.
template <int N>
[[gnu::always_inline]] inline void copyColumn(uint8_t* base, const uint8_t* column,
                                              std::ptrdiff_t step) {
  H264_LOOP_UNROLLED
  for (int y = 0; y < N; ++y) base[64 * (y + 1) - 1] = column[y * step];
}

}  // namespace

void h264_load_edge_samples_mbaff(H264SliceDecoder* d, uint8_t* const planes[3]) {
  const H264PictureRecord* picture = d->context->picture;
  const bool intraOnly = d->constrainedIntra != 0;
  const int32_t x = d->mbX;
  const int count = d->chromaFormat == 0 ? 1 : 3;
  const bool field = d->pairField != 0;
  const int bottom = d->bottom;
  const int32_t pairRow = d->mbY >> 1;
  // The chroma row above lies in the macroblock of the luma row above (Table 6-4 maps luma row
  // 31 or 30 of a pair and chroma row 15 or 14 alike), and so do the samples above left: the
  // luma holders serve every plane.
  h264_mbaff_find_current_holders(d);
  auto usable = [picture, intraOnly](const Holder& h) {
    return h.addr >= 0 && (!intraOnly || (picture->mbInfo[h.addr].flags & kMbIntraMask));
  };
  const bool above = usable(d->mbaffFound->above);
  const bool aboveLeft = usable(d->mbaffFound->left[0]);
  const bool aboveRight = usable(d->mbaffFound->aboveRight);
  // The left column lies in the left pair of the same pair row (as holderOf finds its rows):
  // its kind and its two macroblocks' availability are read once for every plane.
  const bool leftPair = x > 0;
  bool leftField = false;
  bool available[2] = {false, false}, intraAvailable[2] = {false, false};
  if (leftPair) {
    const H264MbInfo* left = picture->mbInfo + ((d->mbAddr & ~1) - 2);
    leftField = (left->flags & kMbField) != 0;
    for (int k = 0; k < 2; ++k) {
      available[k] = left[k].sliceNum == d->sliceNum;
      intraAvailable[k] = available[k] && (!intraOnly || (left[k].flags & kMbIntraMask));
    }
  }
  const bool leftOfKind = leftField == field;
  // Whether each half of the luma column may be predicted from (a left pair of the current
  // macroblock's kind: its macroblock at the current one's position holds every row).
  bool halves[2] = {leftPair, leftPair};
  if (leftPair && leftOfKind) halves[0] = halves[1] = intraAvailable[bottom];
  // The macroblock's rows are every other picture row of the pair for a field macroblock.
  const int32_t rowStep = field ? 2 : 1;
  for (int p = 0; p < count; ++p) {
    const bool chroma = p > 0;
    const int n = chroma ? 8 : 16;
    uint8_t* base = planes[p];
    const uint8_t* origin = picture->planes[p];
    const int32_t stride = picture->strides[p];
    const int32_t pairY = pairRow * 2 * n;
    const int32_t firstRow = pairY + (field ? bottom : n * bottom);
    if (leftPair && leftOfKind) {
      if (available[bottom]) {
        const uint8_t* column = origin + std::ptrdiff_t(firstRow) * stride + n * x - 1;
        const std::ptrdiff_t step = std::ptrdiff_t(rowStep) * stride;
        if (chroma)
          copyColumn<8>(base, column, step);
        else
          copyColumn<16>(base, column, step);
      }
    } else if (leftPair) {
      for (int y = 0; y < n; ++y) {
        int32_t row = firstRow + rowStep * y;
        int32_t within = row - pairY;
        int32_t which = leftField ? within & 1 : within >> (chroma ? 3 : 4);
        if (!available[which]) {
          if (!chroma) halves[2 * y / n] = false;
          continue;
        }
        // A sample of the other half's macroblock may still serve as an above-left sample.
        if (!chroma && !intraAvailable[which]) halves[2 * y / n] = false;
        base[64 * (y + 1) - 1] = origin[std::ptrdiff_t(row) * stride + n * x - 1];
      }
    }
    const uint8_t* line = origin + std::ptrdiff_t(h264_mbaff_picture_row(d, -1, chroma)) * stride;
    // The row above, with a size the compiler knows (no call of the C library's copy).
    if (above && chroma)
      std::memcpy(base, line + 8 * x, 8);
    else if (above)
      std::memcpy(base, line + 16 * x, 16);
    if (aboveLeft) base[-1] = line[n * x - 1];
    if (!chroma && aboveRight) std::memcpy(base + 16, line + 16 * (x + 1), 8);
  }
  d->leftHalves[0] = halves[0];
  d->leftHalves[1] = halves[1];
  d->edgeAvailable[0] = halves[0] && halves[1];
  d->edgeAvailable[1] = above;
  d->edgeAvailable[2] = aboveRight;
  d->edgeAvailable[3] = aboveLeft;
}

namespace {

// What the macroblock of a holder lends to the motion cells of list `list`: its record (null:
// none, the cells take `missingRef`) and how its vectors and references turn into the current
// macroblock's terms: a frame neighbour of a field macroblock has its vertical component
// halved and its reference index doubled (conversion 1), a field neighbour of a frame
// macroblock the other way round (-1; clause 8.4.1.3.1).
struct MotionSource {
  const H264MotionRecord* record;
  int8_t missingRef;
  int8_t conversion;
};

// What the sources of one list read: the picture's macroblock records, the list's motion
// records (null: none) and the current macroblock's kind. Taken into locals once a list: the
// grids' stores would make every source read them through the decoder again.
struct MotionPlaces {
  const H264MbInfo* info;
  const uint8_t* motion;
  bool field;
};

// The source of a holder: h264_neighbour_motion's rule, by the holder's address (no record
// found to be taken apart again).
MotionSource motionSource(const MotionPlaces& p, const Holder& h) {
  if (h.addr < 0) return {nullptr, kH264RefUnavailable, 0};
  if (p.info[h.addr].flags & kMbIntraMask) return {nullptr, -1, 0};
  if (!p.motion) return {nullptr, -1, 0};
  const auto* record = reinterpret_cast<const H264MotionRecord*>(
      p.motion + std::size_t(h.addr) * kH264MotionBytesPerMb);
  int8_t conversion = h.field == p.field ? 0 : p.field ? 1 : -1;
  return {record, -1, conversion};
}

// Grid cell `cell` of list `list` from raster block `raster` of the source.
void putMotion(H264SliceDecoder* d, int list, int cell, const MotionSource& s, int raster) {
  int16_t* mv = d->mvGrid[list][cell];
  if (!s.record) {
    d->refGrid[list][cell] = s.missingRef;
    mv[0] = mv[1] = 0;
    return;
  }
  int quad = 2 * (raster >> 3) + ((raster & 3) >> 1);
  int ref = s.record->ref[quad];
  int32_t mvy = s.record->mv[raster][1];
  mv[0] = s.record->mv[raster][0];
  // The source's conversion is tested first: it is the same for every cell a source lends and
  // for most sources of a picture (pairs beside pairs of their kind), so the branch predicts
  // where a test of the reference (the data's) would not. Converted without branches:
  // conversion 1 doubles the reference and halves the vertical component towards zero, -1 the
  // other way round; a negative reference (no motion in the list) stays as it is.
  if (s.conversion != 0) {
    int up = s.conversion > 0, down = s.conversion < 0;
    int32_t converted = ((mvy + (mvy >> 31 & up)) >> up) * (1 + down);
    bool moves = ref >= 0;
    mvy = moves ? converted : mvy;
    ref = moves ? ref * (1 + up) >> down : ref;
  }
  d->refGrid[list][cell] = int8_t(ref);
  mv[1] = int16_t(mvy);
}

// The first raster block of a holder's row of 4x4 blocks.
int rowRaster(const Holder& h) { return 4 * (h.row >> 2); }

const H264MbInfo* recordOf(const H264SliceDecoder* d, const Holder& h) {
  return h.addr < 0 ? nullptr : &d->context->picture->mbInfo[h.addr];
}

// The macroblock's own cells of list `list`: no reference, zero vectors.
void clearOwnCells(H264SliceDecoder* d, int list) {
  for (int j = 0; j < 4; ++j) {
    std::memset(d->refGrid[list] + 17 + 16 * j, -1, 4);
    std::memset(d->mvGrid[list][17 + 16 * j], 0, 4 * sizeof d->mvGrid[list][0]);
  }
}

}  // namespace

namespace {

// The loads below with the number of lists a constant: the list loops unrolled.
template <int lists>
void loadMotionMbaff(H264SliceDecoder* d) {
  const H264PictureRecord* picture = d->context->picture;
  const H264MbInfo* info = picture->mbInfo;
  const bool field = d->pairField != 0;
  const H264MbaffHolders* holders = d->mbaffFound;
  for (int l = 0; l < lists; ++l) {
    const MotionPlaces places = {info, picture->motion[l], field};
    // The row above lies in one macroblock, and so does the block above right.
    MotionSource above = motionSource(places, holders->above);
    int aboveRaster = rowRaster(holders->above);
    if (above.record && above.conversion == 0) {
      // Of the current macroblock's kind: the row as it is, whole.
      const int8_t* refs = above.record->ref + 2 * (aboveRaster >> 3);
      d->refGrid[l][1] = d->refGrid[l][2] = refs[0];
      d->refGrid[l][3] = d->refGrid[l][4] = refs[1];
      std::memcpy(d->mvGrid[l][1], above.record->mv[aboveRaster], 4 * sizeof d->mvGrid[l][0]);
    } else {
      for (int j = 0; j < 4; ++j) putMotion(d, l, 1 + j, above, aboveRaster + j);
    }
    putMotion(d, l, 5, motionSource(places, holders->aboveRight), rowRaster(holders->aboveRight));
    const Holder& cornerD = holders->left[0];
    putMotion(d, l, 0, motionSource(places, cornerD), rowRaster(cornerD) + 3);
    // Left: the cell beside the first row of each block row and, below the first, the sample
    // above left of it (in a pair it need not lie in the macroblock of the left cell above).
    // Both lie in the left pair. A left pair of the current macroblock's kind holds them all
    // in the macroblock of the current one's position, at the same rows: its right column as
    // it is, each D cell the A cell of the block row above.
    const Holder& first = holders->left[1];
    if (first.addr < 0 || first.field == field) {
      MotionSource a = motionSource(places, first);
      h264_load_left_column(d, l, {a.record, a.missingRef});
      int8_t* refs = d->refGrid[l];
      int16_t(*mvs)[2] = d->mvGrid[l];
      for (int j = 1; j < 4; ++j) {
        refs[h264_mbaff_d_cell(j)] = refs[16 * j];
        std::memcpy(mvs[h264_mbaff_d_cell(j)], mvs[16 * j], sizeof mvs[0]);
      }
      clearOwnCells(d, l);
      continue;
    }
    // Of the other kind: the two macroblocks of the left pair lend their motion once each.
    MotionSource left[2] = {};
    bool found[2] = {false, false};
    auto fromLeft = [&](int cell, const Holder& h) {
      if (h.addr < 0) {
        d->refGrid[l][cell] = kH264RefUnavailable;
        d->mvGrid[l][cell][0] = d->mvGrid[l][cell][1] = 0;
        return;
      }
      int which = h.addr & 1;
      if (!found[which]) {
        left[which] = motionSource(places, h);
        found[which] = true;
      }
      putMotion(d, l, cell, left[which], rowRaster(h) + 3);
    };
    for (int j = 0; j < 4; ++j) {
      fromLeft(16 * (j + 1), holders->left[4 * j + 1]);
      if (j > 0) fromLeft(h264_mbaff_d_cell(j), holders->left[4 * j]);
    }
    clearOwnCells(d, l);
  }
}

// Whether every holder the motion load reads is unavailable or a macroblock of the current
// one's kind (the left pair's, then, holds every left row at the rows of the current
// macroblock): its cells need no conversion, and lie where a frame picture's neighbours hold
// them (the bottom rows of B and C, the last block of D, the right column of A). So it is in
// every pair of a picture whose pairs are all of one kind.
bool holdersOfKind(const H264MbaffHolders* h, bool field) {
  auto ofKind = [field](const Holder& n) { return n.addr < 0 || n.field == field; };
  return ofKind(h->left[1]) && ofKind(h->above) && ofKind(h->aboveRight) && ofKind(h->left[0]);
}

// h264_load_motion_mbaff and its whole form, `Whole` a constant: a skipped macroblock's load
// and a coded one's come from two call sites, so neither tests which it is.
template <bool Whole>
void loadMotionMbaffOf(H264SliceDecoder* d, int lists) {
  const H264MbaffHolders* holders = d->mbaffFound;
  if (holdersOfKind(holders, d->pairField != 0)) {
    // A frame picture's load from the holders' records (A, B, C, D), and the D cells of the
    // block rows below the first: the A cell of the block row above (not read by a skipped
    // macroblock's motion).
    if (Whole) return h264_load_motion_whole_of(d, lists, holders->records);
    h264_load_motion_of(d, lists, holders->records);
    for (int l = 0; l < lists && l < 2; ++l) {
      int8_t* refs = d->refGrid[l];
      int16_t(*mvs)[2] = d->mvGrid[l];
      for (int j = 1; j < 4; ++j) {
        refs[h264_mbaff_d_cell(j)] = refs[16 * j];
        std::memcpy(mvs[h264_mbaff_d_cell(j)], mvs[16 * j], sizeof mvs[0]);
      }
    }
    return;
  }
  if (lists >= 2)
    loadMotionMbaff<2>(d);
  else if (lists == 1)
    loadMotionMbaff<1>(d);
}

}  // namespace

void h264_load_motion_mbaff(H264SliceDecoder* d, int lists) { loadMotionMbaffOf<false>(d, lists); }

void h264_load_motion_mbaff_whole(H264SliceDecoder* d, int lists) {
  loadMotionMbaffOf<true>(d, lists);
}

H264MbaffNeighbour h264_mbaff_found_luma(const H264SliceDecoder* d, int32_t xN, int32_t yN) {
  return foundLumaHolder(d, xN, yN);
}

uint32_t h264_mbaff_left_cbp(const H264SliceDecoder* d) {
  uint32_t bits = 0;
  for (int r = 0; r < 2; ++r) {
    const Holder h = foundLumaHolder(d, -1, 8 * r);
    const H264MbInfo* m = recordOf(d, h);
    uint32_t coded = m ? (m->cbp >> (2 * (h.row >> 3) + 1)) & 1 : 1;
    bits |= coded << (2 * r + 1);
  }
  return bits;
}

namespace {

template <int lists>
void loadCabacGridsMbaff(H264SliceDecoder* d, bool neighbours) {
  // A neighbour's vertical difference counts twice for a frame macroblock beside a field
  // one, half for a field macroblock beside a frame one (clause 9.3.3.1.1.7).
  auto scaleOf = [d](const Holder& h) {
    return h.field == (d->pairField != 0) ? 0 : d->pairField ? -1 : 1;
  };
  auto put = [d](int cell, const H264MbCells* c, int scale, int raster, int quad) {
    for (int l = 0; l < lists; ++l) {
      uint8_t* m = d->mvdGrid[l][cell];
      m[0] = c ? c->mvd[l][raster][0] : 0;
      int v = c ? c->mvd[l][raster][1] : 0;
      m[1] = uint8_t(scale > 0 ? (2 * v > kH264MvdClamp ? kH264MvdClamp : 2 * v)
                     : scale < 0 ? v / 2
                                 : v);
    }
    d->directGrid[cell] = c ? c->direct[quad] : 0;
  };
  if (neighbours) {
    // The row above lies in one macroblock: as it is when of the current one's kind.
    const Holder& above = d->mbaffFound->above;
    const H264MbCells* c = above.addr < 0 ? nullptr : above.cells;
    int raster = 4 * (above.row >> 2);
    int scale = c ? scaleOf(above) : 0;
    if (c && scale == 0) {
      for (int l = 0; l < lists; ++l) std::memcpy(d->mvdGrid[l][1], c->mvd[l][raster], 8);
      const uint8_t* direct = c->direct + 2 * (above.row >> 3);
      d->directGrid[1] = d->directGrid[2] = direct[0];
      d->directGrid[3] = d->directGrid[4] = direct[1];
    } else {
      for (int j = 0; j < 4; ++j) put(1 + j, c, scale, raster + j, 2 * (above.row >> 3) + (j >> 1));
    }
    // Left: the cell beside the first row of each block row, its last column. A left pair of
    // the current macroblock's kind holds them all in the macroblock of the current one's
    // position, at the same rows (as in the motion load).
    const Holder& first = d->mbaffFound->left[1];
    if (first.addr >= 0 && first.field == (d->pairField != 0)) {
      const H264MbCells* left = first.cells;
      for (int j = 0; j < 4; ++j) {
        for (int l = 0; l < lists; ++l)
          std::memcpy(d->mvdGrid[l][16 * (j + 1)], left->mvd[l][4 * j + 3], 2);
        d->directGrid[16 * (j + 1)] = left->direct[2 * (j >> 1) + 1];
      }
    } else {
      for (int j = 0; j < 4; ++j) {
        const Holder& h = d->mbaffFound->left[4 * j + 1];
        const H264MbCells* left = h.addr < 0 ? nullptr : h.cells;
        put(16 * (j + 1), left, left ? scaleOf(h) : 0, 4 * (h.row >> 2) + 3,
            2 * (h.row >> 3) + 1);
      }
    }
  }
  for (int l = 0; l < lists; ++l)
    for (int j = 0; j < 4; ++j) std::memset(d->mvdGrid[l][17 + 16 * j], 0, 8);
  for (int j = 0; j < 4; ++j) std::memset(d->directGrid + 17 + 16 * j, 0, 4);
}

}  // namespace

void h264_load_cabac_grids_mbaff(H264SliceDecoder* d, int lists, bool neighbours) {
  if (lists >= 2)
    loadCabacGridsMbaff<2>(d, neighbours);
  else if (lists == 1)
    loadCabacGridsMbaff<1>(d, neighbours);
  else
    loadCabacGridsMbaff<0>(d, neighbours);
}

void h264_store_cabac_grids_mbaff(H264SliceDecoder* d) {
  H264MbCells* c = &d->cellStore[(d->mbY >> 1) & 1][d->mbX][d->bottom];
  if (d->mb.flags & kMbSkip) {
    // No differences; the direct flag of every 8x8 block is the one a skip sets (B_Skip 1,
    // P_Skip 0).
    std::memset(c->mvd, 0, sizeof c->mvd);
    std::memset(c->direct, d->directGrid[17], sizeof c->direct);
    return;
  }
  for (int l = 0; l < 2; ++l)
    for (int y = 0; y < 4; ++y) std::memcpy(c->mvd[l][4 * y], d->mvdGrid[l][17 + 16 * y], 8);
  for (int q = 0; q < 4; ++q) c->direct[q] = d->directGrid[17 + 32 * (q >> 1) + 2 * (q & 1)];
}
