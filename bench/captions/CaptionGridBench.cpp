// Times the caption window drawing a full 32 x 15 grid (fixed grid mode, a pinned monospaced
// font, white text without edge or background) for a 1920 x 1080 video
// area, against Pango laying out and drawing the same 15 lines of 32 characters into a Cairo
// surface of the same size in the same font, one layout per line (the least any text drawing
// of these lines costs). Both first draw once and their pictures are compared row by row: the
// rows' ink must lie in the same bands and hold about the same number of pixels. Then
// alternating runs, one thread; prints the medians and the ratios (ours / Pango) of a first
// drawing and of the same grid drawn again (its cells' finished pictures kept), each checked
// to give the first drawing's pixels exactly.
//
//   caption_grid [runs]

#include "server/captions/SubtitleWindow.h"

#include "Median.h"
#include "platform/Text.h"

#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace captions;
namespace text = sentrava::platform::text;

namespace {

const char* kFont = "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf";
constexpr int kRows = 15, kColumns = 32, kWidth = 1920, kHeight = 1080;

std::u16string line(int r) {
  std::u16string s;
  for (int c = 0; c < kColumns; ++c) s.push_back(char16_t('!' + (r * 7 + c * 3) % 94));
  return s;
}

struct Reference {
  int pixelHeight = 0, cellHeight = 0, width = 0, height = 0;
  std::vector<uint32_t> pixels;
  PangoFontDescription* font = nullptr;
  std::vector<std::string> lines;

  void draw() {
    std::fill(pixels.begin(), pixels.end(), 0u);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_ARGB32, width, height,
        width * 4);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, font);
    cairo_set_source_rgb(cr, 1, 1, 1);
    int top = 0;
    for (int r = 0; r < kRows; ++r) {
      pango_layout_set_text(layout, lines[r].data(), int(lines[r].size()));
      cairo_move_to(cr, 0, top);
      pango_cairo_show_layout(cr, layout);
      int lineWidth = 0, lineHeight = 0;
      pango_layout_get_pixel_size(layout, &lineWidth, &lineHeight);
      top += lineHeight;  // rows follow each other as the caption layout stacks them
    }
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

// Per row band: the inked pixels and the first and last inked line.
struct Band {
  long ink = 0;
  int first = -1, last = -1;
};
std::vector<Band> bands(const uint32_t* pixels, int width, int height, int cellHeight) {
  std::vector<Band> out(kRows);
  for (int y = 0; y < height; ++y) {
    const int r = y / cellHeight;
    if (r >= kRows) break;
    for (int x = 0; x < width; ++x)
      if ((pixels[size_t(y) * width + x] & 0xFFFFFFu) > 0x808080u) {
        ++out[r].ink;
        if (out[r].first < 0) out[r].first = y;
        out[r].last = y;
      }
  }
  return out;
}

// FNV-1a over the picture's words: what each of our drawings must give exactly.
uint64_t pictureHash(const LayeredSurface& s) {
  uint64_t h = 1469598103934665603ull;
  const uint32_t* p = s.pixels();
  const size_t count = size_t(s.width()) * s.height();
  for (size_t i = 0; p && i < count; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;
  if (!text::pinFontFiles({kFont})) {
    std::fprintf(stderr, "cannot pin %s\n", kFont);
    return 1;
  }
  auto renderer = createSubtitleWindow({true});
  CaptionWindow& w = renderer->windowSet().windows[0];
  w.defined = w.visible = true;
  w.rows = kRows;
  w.columns = kColumns;
  w.cells = takeCaptionCells(kRows * kColumns);
  const PenAttributes pen;  // white, no edge, transparent background: what Pango draws
  for (int r = 0; r < kRows; ++r) writeCharacters(w, r, 0, line(r), pen);

  // Ours, once, for the check.
  renderer->renderWindow(w, 0, 0, kWidth, kHeight);
  const uint64_t firstHash = pictureHash(pictureOf(w).surface);
  int32_t cellWidth = 0, cellHeight = 0;
  const int32_t points =
      renderer->pointSizeFor(renderer->faceFor(0), 1, kWidth, kHeight, false, false, cellWidth, cellHeight);
  const LayeredSurface& picture = pictureOf(w).surface;

  Reference ref;
  ref.width = picture.width();
  ref.height = picture.height();
  ref.cellHeight = cellHeight;
  ref.pixelHeight = (points * kScreenDpi + 36) / 72;
  ref.pixels.resize(size_t(ref.width) * ref.height);
  ref.font = pango_font_description_from_string("Liberation Mono");
  pango_font_description_set_absolute_size(ref.font, ref.pixelHeight * PANGO_SCALE);
  for (int r = 0; r < kRows; ++r) {
    const std::u16string l = line(r);
    ref.lines.emplace_back(l.begin(), l.end());  // ASCII
  }
  ref.draw();

  // Both stack the rows by the line height of the font.
  auto lineFont = text::Font::create({"Liberation Mono", ref.pixelHeight, false, false});
  const int pitch = text::measureText(*lineFont, line(0)).height;
  const auto ours = bands(picture.pixels(), picture.width(), picture.height(), pitch);
  const auto theirs = bands(ref.pixels.data(), ref.width, ref.height, pitch);
  for (int r = 0; r < kRows; ++r) {
    const double share = theirs[r].ink ? double(ours[r].ink) / double(theirs[r].ink) : 0;
    if (share < 0.8 || share > 1.25 || std::abs(ours[r].first - theirs[r].first) > 3 ||
        std::abs(ours[r].last - theirs[r].last) > 3) {
      std::fprintf(stderr, "row %d differs: ink %ld / %ld, lines %d-%d / %d-%d\n", r,
                   ours[r].ink, theirs[r].ink, ours[r].first, ours[r].last, theirs[r].first,
                   theirs[r].last);
      return 1;
    }
  }

  using Clock = std::chrono::steady_clock;
  // Ours twice over: a first drawing (no finished cell pictures kept) and the same grid drawn
  // again (every cell's picture kept, as when a caption grows by a character or scrolls).
  std::vector<double> first, again, b;
  bool same = true;
  auto timeOurs = [&](std::vector<double>& into, bool drop) {
    if (drop) renderer->dropCellPictures();
    const auto t0 = Clock::now();
    renderer->renderWindow(w, 0, 0, kWidth, kHeight);
    into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    same = same && pictureHash(pictureOf(w).surface) == firstHash;
  };
  auto timeTheirs = [&] {
    const auto t0 = Clock::now();
    ref.draw();
    b.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  };
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) timeOurs(first, true), timeOurs(again, false), timeTheirs();
    else timeTheirs(), timeOurs(first, true), timeOurs(again, false);
  }
  if (!same) {
    std::fprintf(stderr, "a later drawing differs from the first\n");
    return 1;
  }
  const double mine = sentrava::bench::median(first), kept = sentrava::bench::median(again),
               pango = sentrava::bench::median(b);
  std::printf("caption grid %dx%d at %dx%d (%dx%d picture, %d px font, picture %016llx): "
              "ours %.3f ms first drawing, %.3f ms again, Pango lines %.3f ms, ratio %.2f / %.2f\n",
              kColumns, kRows, kWidth, kHeight, picture.width(), picture.height(),
              ref.pixelHeight, static_cast<unsigned long long>(firstHash), mine, kept, pango,
              pango > 0 ? mine / pango : 0.0, pango > 0 ? kept / pango : 0.0);
  pango_font_description_free(ref.font);
  return 0;
}
