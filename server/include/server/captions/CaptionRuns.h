#pragma once
// The drawing side of the caption model (captions/CaptionModel.h): the set of eight windows
// the caption window owns, the runs of equal pens a window's grid is drawn in, a window's
// place in the video area, and the conversions of the user's caption settings (colour texts,
// opacity values, edge setting).
//
// A colour component of 4096 is unset: the broadcast's value is used.

#include "captions/CaptionModel.h"
#include "common/Rect.h"

#include <string>
#include <string_view>
#include <vector>

namespace captions {

// Eight windows followed by the lock that guards the whole set.
using CaptionWindowSet = CaptionModel;

inline constexpr int32_t kUnset = 4096;

// One drawable stretch of a window's grid: characters of one row with one pen.
struct TextRun {
  int32_t row = 0;
  int32_t firstColumn = 0;
  Rect rect;  // filled in by the layout
  std::u16string text;
  PenAttributes pen;
};

// Writes the characters at (row, column) onward, continuing on the next row while inside the
// grid; stops at the end of the grid. A window without cells is left alone.
void writeCharacters(CaptionWindow& window, int32_t row, int32_t column, std::u16string_view text,
                     const PenAttributes& pen);

// The grid as runs of equal pens, row by row (every cell a run of its own with
// `perCharacter`); empty without cells. Takes the window's lock.
std::vector<TextRun> toTextRuns(CaptionWindow& window, bool perCharacter);

struct CaptionPosition {
  int32_t x = 0, y = 0;
};
// The window's top-left corner in a video area of videoWidth x videoHeight, from its anchors
// and its pixel size, clamped at 0.
CaptionPosition computePosition(const CaptionWindow& window, int32_t videoWidth,
                                int32_t videoHeight);

// "#rrggbb" in lower case (each component's low 8 bits); empty when a component is unset.
std::string formatHexColor(int32_t r, int32_t g, int32_t b);
// The empty text, or "#" and six hexadecimal digits.
bool isValidHexColor(std::string_view text);
// The empty text gives three unset components.
CaptionColor parseHexColor(std::string_view text);
float opacityToFloat(int32_t alpha);  // -1.0 for unset
bool isValidOpacityFloat(float value);
int32_t floatToOpacity(float value);  // unset for -1.0
bool isValidEdgeSetting(int32_t value);
// The user's colour over the window's: red, green and blue come from the user unless one of
// them is unset; the alpha likewise on its own.
CaptionColor mergeColorOverride(const CaptionColor& user, const CaptionColor& window);
// The edge in the renderer's scale (1 none, 2 raised, 3 depressed, 4 uniform, 5 shadow): the
// user's setting unless 0, else the pen's edge type + 1, at most 5.
int32_t effectiveEdgeType(int32_t userSetting, int32_t penEdgeType);
// (1, 1, 1) over a light colour, (210, 210, 210) over a dark one; the alpha passed through.
CaptionColor contrastEdgeColor(const CaptionColor& color);

}  // namespace captions
