#include "captions/ModelCopy.h"

#include <algorithm>

namespace captions {

namespace {

// A six-bit CEA-708 colour (two bits per component, red highest) as 8-bit levels.
CaptionColor levels(int color, int32_t alpha) {
  return {((color >> 4) & 3) * 85, ((color >> 2) & 3) * 85, (color & 3) * 85, alpha};
}

int sixBits(const CaptionColor& c) {
  return (c.red / 85) << 4 | (c.green / 85) << 2 | (c.blue / 85);
}

template <class T, class U>
void update(T& field, U value, bool& changed) {
  const T v = static_cast<T>(value);
  if (field != v) {
    field = v;
    changed = true;
  }
}

}  // namespace

textRenderer::TextRendererCharacter buildCaptionCell(const DecoderCell& cell) {
  textRenderer::TextRendererCharacter out;
  out.character = cell.character;
  out.valid = false;
  PenAttributes& pen = out.pen;
  pen.fontStyle = cell.pen & 7;
  const int size = cell.pen >> 5;
  pen.penSize = size <= 2 ? size : 1;
  if (cell.character < 0x20 || cell.character == kTransparentSpace) {
    out.character = 0;
    pen.foregroundOpacity = 3;
    pen.foreground.alpha = captionOpacityAlpha(3);
    pen.backgroundOpacity = 3;
    pen.background.alpha = captionOpacityAlpha(3);
    pen.edgeOpacity = 0;
    pen.edge.alpha = captionOpacityAlpha(0);
    return out;
  }
  out.valid = true;
  pen.foregroundOpacity = cell.foreground >> 6;
  pen.foreground = levels(cell.foreground & 0x3F, captionOpacityAlpha(pen.foregroundOpacity));
  pen.backgroundOpacity = cell.background >> 6;
  pen.background = levels(cell.background & 0x3F, captionOpacityAlpha(pen.backgroundOpacity));
  pen.edgeOpacity = 0;
  pen.edge = levels(cell.edgeColor & 0x3F, captionOpacityAlpha(0));
  pen.underline = (cell.pen >> 3) & 1;
  pen.italics = (cell.pen >> 4) & 1;
  pen.edgeType = cell.edge & 7;
  return out;
}

bool copyDecoderWindows(CaptionModel& model, const DecoderWindow* windows, int count) {
  std::lock_guard<std::recursive_mutex> hold(model.lock);
  bool any = false;
  count = std::min(count, kCaptionWindowCount);
  for (int i = 0; windows && i < count; ++i) {
    CaptionWindow& m = model.windows[i];
    const DecoderWindow& d = windows[i];
    bool changed = false;
    update(m.defined, d.defined != 0, changed);
    update(m.visible, d.visible != 0, changed);
    if (m.defined && m.visible) {
      const int64_t cellsBefore = static_cast<int64_t>(m.rows) * m.columns;
      update(m.priority, d.priority, changed);
      update(m.anchorPoint, d.anchorPoint >= 0 && d.anchorPoint <= 8 ? d.anchorPoint : 0, changed);
      update(m.relativePositioning, d.relativePositioning != 0, changed);
      update(m.anchorVertical, d.anchorVertical, changed);
      update(m.anchorHorizontal, d.anchorHorizontal, changed);
      update(m.rows, d.rowCount + 1, changed);
      update(m.columns, d.columnCount + 1, changed);
      update(m.justify, d.justify, changed);
      update(m.scrollDirection, d.scrollDirection, changed);
      update(m.printDirection, d.printDirection, changed);
      update(m.wordWrap, d.wordWrap != 0, changed);
      update(m.displayEffect, d.displayEffect, changed);
      update(m.effectDirection, d.effectDirection, changed);
      update(m.effectSpeed, d.effectSpeed, changed);
      update(m.borderType, d.borderType >= 0 && d.borderType <= 5 ? d.borderType : 0, changed);
      if (sixBits(m.fillColor) != d.fillColor) {
        const CaptionColor c = levels(d.fillColor, 0);
        m.setFillColor(c.red, c.green, c.blue);
        changed = true;
      }
      if (m.fillOpacity != d.fillOpacity) {
        m.setFillOpacity(d.fillOpacity);
        changed = true;
      }
      if (sixBits(m.borderColor) != d.borderColor) {
        const CaptionColor c = levels(d.borderColor, 0);
        m.setBorderColor(c.red, c.green, c.blue);
        changed = true;
      }
      m.setBorderOpacity(0);  // always solid, not counted

      const int rows = std::min(m.rows, kDecoderRows);
      const int columns = std::min(m.columns, kDecoderColumns);
      const int64_t cells = static_cast<int64_t>(m.rows) * m.columns;
      if (cells != cellsBefore || !m.cells) m.cells = takeCaptionCells(cells);
      for (int r = 0; m.cells && r < rows; ++r) {
        const DecoderRow& row = d.rows[r];
        for (int c = 0; c < columns; ++c) {
          DecoderCell source = row.cells[c];
          if (c >= row.length) source.character = 0;
          const textRenderer::TextRendererCharacter cell = buildCaptionCell(source);
          textRenderer::TextRendererCharacter& target = m.cells[r * m.columns + c];
          if (!(target == cell)) {
            target = cell;
            changed = true;
          }
        }
      }
      m.changed = changed;
    }
    any = any || changed;
  }
  return any;
}

}  // namespace captions
