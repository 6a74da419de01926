// The decoder's eight windows into the caption model: colours as 8-bit levels with alpha,
// cells with their pens resolved. Only changes count, so that the element pushes a model only
// when something visible changed.
#pragma once

#include "captions/CaptionModel.h"
#include "captions/Cea708Interpreter.h"

namespace captions {

// The model cell of a decoder cell: character, pen and colours from the packed bytes.
// Controls and transparent spaces become empty cells.
textRenderer::TextRendererCharacter buildCaptionCell(const DecoderCell& cell);

// Under the model lock, brings every window of `model` up to date with `windows` (at most
// kCaptionWindowCount of them) and returns whether any window changed.
bool copyDecoderWindows(CaptionModel& model, const DecoderWindow* windows, int count);

}  // namespace captions
