// One caption window as the caption element "CC" describes it, and one character cell of its
// grid. A caption buffer of the element holds exactly kCaptionWindowCount records one after
// another; each record points at its grid of rows x columns cells, which lives as long as the
// buffer. The player keeps a table of the same records with grids of its own. Plain layout,
// shared by the element and the player in one process.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kCaptionWindowCount = 8;
inline constexpr size_t kCaptionWindowRecordSize = 172;
inline constexpr size_t kCaptionCellSize = 88;
inline constexpr size_t kCaptionBufferSize = kCaptionWindowCount * kCaptionWindowRecordSize;
inline constexpr int kCaptionGridMaxCells = 2048;
inline constexpr size_t kCaptionGridBlockSize = kCaptionGridMaxCells * kCaptionCellSize;

#pragma pack(push, 4)
struct CaptionCell {
  uint16_t character = 32;  // the cell's character, a space when clear
  uint16_t attributes = 0;
  uint32_t foreground = 0, background = 0, edge = 0;
  uint8_t reserved[72] = {};
};

struct CaptionWindowRecord {
  int32_t id = 0;
  int32_t visible = 0;
  int32_t priority = 0;
  int32_t anchorPoint = 0, anchorVertical = 0, anchorHorizontal = 0, relativePosition = 0;
  int32_t justify = 0, printDirection = 0, scrollDirection = 0, wordWrap = 0;
  int32_t displayEffect = 0, effectDirection = 0, effectSpeed = 0;
  uint32_t fillColour = 0, borderColour = 0, borderType = 0;
  int32_t penSize = 0, fontStyle = 0, textTag = 0, offset = 0, italics = 0, underline = 0;
  uint32_t penForeground = 0, penBackground = 0, penEdge = 0;
  int32_t penRow = 0, penColumn = 0;
  uint8_t reserved[44] = {};
  int32_t rows = 0;
  int32_t columns = 0;
  CaptionCell* grid = nullptr;  // rows x columns cells, or null
};
#pragma pack(pop)

static_assert(sizeof(CaptionCell) == kCaptionCellSize, "a cell is 88 bytes");
static_assert(sizeof(CaptionWindowRecord) == kCaptionWindowRecordSize, "a record is 172 bytes");
