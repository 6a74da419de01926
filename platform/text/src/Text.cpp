#include "platform/Text.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace sentrava::platform::text {

namespace {

// The layer's process-wide state: its lock, the fontconfig configuration in use (null: the
// system's), the font map over it and a context for measuring.
struct Layer {
  std::recursive_mutex lock;
  FcConfig* config = nullptr;
  PangoFontMap* map = nullptr;
  PangoContext* measure = nullptr;
};

Layer& layer() {
  static Layer* state = new Layer;  // lives as long as the process
  return *state;
}

void setOptions(PangoContext* context) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
}

// The font map and the measuring context, made on first use (the lock is held).
PangoFontMap* fontMap(Layer& l) {
  if (!l.map) {
    l.map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (l.config && PANGO_IS_FC_FONT_MAP(l.map))
      pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(l.map), l.config);
    l.measure = pango_font_map_create_context(l.map);
    setOptions(l.measure);
  }
  return l.map;
}

std::string toUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    } else if (c == 0) {
      c = 0x20;  // an empty cell
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A layout of the plain text (never markup) in the font.
PangoLayout* layoutOf(PangoContext* context, const Font& font, const std::string& utf8) {
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_font_description(
      layout, static_cast<const PangoFontDescription*>(font.description()));
  pango_layout_set_text(layout, utf8.data(), int(utf8.size()));
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  return layout;
}

bool hasFontsOfFamily(Layer& l, const char* family) {
  FcConfig* config = l.config ? l.config : FcConfigGetCurrent();
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(config, pattern, objects);
  const bool found = set && set->nfont > 0;
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace

std::string resolveFamily(const std::string& name) {
  Layer& l = layer();
  std::lock_guard hold(l.lock);
  FcConfig* config = l.config ? l.config : FcConfigGetCurrent();
  FcPattern* pattern = FcPatternCreate();
  // The name is a family and nothing else (no pattern syntax is parsed from it).
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  std::string family;
  FcChar8* found = nullptr;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &found) == FcResultMatch && found)
    family = reinterpret_cast<const char*>(found);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return family;
}

bool pinFontFiles(const std::vector<std::string>& files) {
  Layer& l = layer();
  std::lock_guard hold(l.lock);
  FcConfig* config = FcConfigCreate();
  for (const std::string& file : files)
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()))) {
      FcConfigDestroy(config);
      return false;
    }
  if (l.measure) g_object_unref(l.measure);
  if (l.map) g_object_unref(l.map);
  if (l.config) FcConfigDestroy(l.config);
  l.measure = nullptr;
  l.map = nullptr;
  l.config = config;
  return true;
}

std::vector<std::string> scalableFamilies() {
  Layer& l = layer();
  std::lock_guard hold(l.lock);
  PangoFontFamily** families = nullptr;
  int count = 0;
  pango_font_map_list_families(fontMap(l), &families, &count);
  std::set<std::string> names;
  for (int i = 0; i < count; ++i) {
    PangoFontFace** faces = nullptr;
    int faceCount = 0;
    pango_font_family_list_faces(families[i], &faces, &faceCount);
    bool scalable = false;
    for (int f = 0; f < faceCount && !scalable; ++f) {
      int* sizes = nullptr;
      int sizeCount = 0;
      pango_font_face_list_sizes(faces[f], &sizes, &sizeCount);
      scalable = sizes == nullptr;  // a face without a list of sizes scales
      g_free(sizes);
    }
    g_free(faces);
    const char* name = pango_font_family_get_name(families[i]);
    // Pango adds its generic aliases ("Sans", "Monospace", ...) to the families: only names
    // that fontconfig holds fonts of count.
    if (scalable && hasFontsOfFamily(l, name)) names.insert(name);
  }
  g_free(families);
  return {names.begin(), names.end()};
}

std::shared_ptr<Font> Font::create(const FontRequest& request) {
  std::string family = resolveFamily(request.family);
  if (family.empty()) return nullptr;
  Layer& l = layer();
  std::lock_guard hold(l.lock);
  fontMap(l);
  static uint64_t serial = 0;  // under the layer's lock
  std::shared_ptr<Font> font(new Font);
  font->id_ = ++serial;
  font->request_ = request;
  font->family_ = family;
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, family.c_str());
  pango_font_description_set_absolute_size(d, double(std::max(1, request.pixelHeight)) * PANGO_SCALE);
  pango_font_description_set_weight(d, request.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, request.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  font->description_ = d;
  PangoFontMetrics* metrics = pango_context_get_metrics(l.measure, d, nullptr);
  font->ascent_ = PANGO_PIXELS(pango_font_metrics_get_ascent(metrics));
  font->height_ = font->ascent_ + PANGO_PIXELS(pango_font_metrics_get_descent(metrics));
  pango_font_metrics_unref(metrics);
  return font;
}

Font::~Font() {
  if (description_) pango_font_description_free(static_cast<PangoFontDescription*>(description_));
}

TextExtent measureText(const Font& font, std::u16string_view text) {
  Layer& l = layer();
  std::lock_guard hold(l.lock);
  fontMap(l);
  PangoLayout* layout = layoutOf(l.measure, font, toUtf8(text));
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return {logical.width, logical.height};
}

namespace {

// Whether the character shapes and takes its direction the same with or without neighbours
// around it (and breaks no line): Latin, Greek, Cyrillic and common characters, no control,
// format or separator character, no mark, nothing strongly right to left.
bool standsAlone(uint32_t c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR: return false;
    default: break;
  }
  if (c >= 0x0590 && c <= 0x08FF) return false;  // common punctuation of right-to-left scripts
  switch (g_unichar_get_script(c)) {
    case G_UNICODE_SCRIPT_COMMON:
    case G_UNICODE_SCRIPT_LATIN:
    case G_UNICODE_SCRIPT_GREEK:
    case G_UNICODE_SCRIPT_CYRILLIC: return true;
    default: return false;
  }
}

}  // namespace

std::unique_ptr<TextBatch> TextBatch::create(const Font& font,
                                             const std::vector<std::u16string_view>& texts) {
  std::string joined;
  std::vector<std::pair<int, int>> spans;
  spans.reserve(texts.size());
  for (std::u16string_view text : texts) {
    const std::string utf8 = toUtf8(text);
    for (const char* p = utf8.c_str(); *p; p = g_utf8_next_char(p))
      if (!standsAlone(g_utf8_get_char(p))) return nullptr;
    if (!spans.empty()) joined += '\n';  // a paragraph of its own, shaped on its own
    spans.emplace_back(int(joined.size()), int(utf8.size()));
    joined += utf8;
  }
  std::unique_ptr<TextBatch> batch(new TextBatch);
  if (spans.empty()) return batch;
  Layer& l = layer();
  std::lock_guard hold(l.lock);
  fontMap(l);
  PangoLayout* layout = pango_layout_new(l.measure);
  batch->layout_ = layout;
  pango_layout_set_font_description(
      layout, static_cast<const PangoFontDescription*>(font.description()));
  pango_layout_set_text(layout, joined.data(), int(joined.size()));
  if (pango_layout_get_line_count(layout) != int(spans.size())) return nullptr;
  batch->lines_.resize(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, int(i));
    if (!line || line->start_index != spans[i].first) return nullptr;
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    // The text's origin goes to Cairo as a point of 1/256 pixel: the baseline must be one.
    if (logical.y % (PANGO_SCALE / 256) != 0) return nullptr;
    Line& out = batch->lines_[i];
    out.line = line;
    out.baseline = -logical.y;
    // A layout of the text alone has this line's extent with its top at 0.
    PangoRectangle alone{logical.x, 0, logical.width, logical.height};
    pango_extents_to_pixels(&alone, nullptr);
    out.extent = {alone.width, alone.height};
    out.start = spans[i].first;
    out.length = spans[i].second;
  }
  return batch;
}

TextBatch::~TextBatch() {
  if (!layout_) return;
  Layer& l = layer();
  std::lock_guard hold(l.lock);
  g_object_unref(static_cast<PangoLayout*>(layout_));
}

struct TextPainter::State {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  PangoContext* context = nullptr;
  PangoLayout* layout = nullptr;  // reused by every draw
  uint64_t layoutFont = 0;  // the id of the font the layout has
};

TextPainter::TextPainter(uint32_t* pixels, int width, int height, int stride)
    : state_(std::make_unique<State>()) {
  Layer& l = layer();
  std::lock_guard hold(l.lock);
  state_->surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, width, height, stride * 4);
  state_->cr = cairo_create(state_->surface);
  state_->context = pango_font_map_create_context(fontMap(l));
  setOptions(state_->context);
  pango_cairo_update_context(state_->cr, state_->context);
}

TextPainter::~TextPainter() {
  Layer& l = layer();
  std::lock_guard hold(l.lock);
  if (state_->layout) g_object_unref(state_->layout);
  g_object_unref(state_->context);
  cairo_destroy(state_->cr);
  cairo_surface_flush(state_->surface);
  cairo_surface_destroy(state_->surface);
}

namespace {
void setColor(cairo_t* cr, const TextColor& c) {
  cairo_set_source_rgb(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0);
}
}  // namespace

void TextPainter::drawText(const Font& font, std::u16string_view text, const TextRect& rect,
                           const TextColor& color, bool centre) {
  draw(font, text, rect, color, nullptr, centre);
}

void TextPainter::drawOutlinedText(const Font& font, std::u16string_view text,
                                   const TextRect& rect, const TextColor& fill,
                                   const TextColor& edge, bool centre) {
  draw(font, text, rect, fill, &edge, centre);
}

void TextPainter::drawText(const TextBatch& batch, std::size_t index, const TextRect& rect,
                           const TextColor& color, bool centre) {
  draw(batch, index, rect, color, nullptr, centre);
}

void TextPainter::drawOutlinedText(const TextBatch& batch, std::size_t index,
                                   const TextRect& rect, const TextColor& fill,
                                   const TextColor& edge, bool centre) {
  draw(batch, index, rect, fill, &edge, centre);
}

template <class Show, class Path>
void TextPainter::drawAt(int logicalWidth, double baseline, const TextRect& rect,
                         const TextColor& fill, const TextColor* edge, bool centre, Show&& show,
                         Path&& path) {
  cairo_t* cr = state_->cr;
  int x = rect.left;
  if (centre) x += (rect.right - rect.left - logicalWidth) / 2;
  cairo_save(cr);
  cairo_rectangle(cr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  cairo_clip(cr);
  cairo_move_to(cr, x, rect.top + baseline);
  if (!edge) {
    setColor(cr, fill);
    show(cr);
  } else {
    path(cr);
    setColor(cr, fill);
    cairo_fill_preserve(cr);
    setColor(cr, *edge);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

void TextPainter::draw(const Font& font, std::u16string_view text, const TextRect& rect,
                       const TextColor& fill, const TextColor* edge, bool centre) {
  Layer& l = layer();
  std::lock_guard hold(l.lock);
  const std::string utf8 = toUtf8(text);
  if (!state_->layout) {
    state_->layout = pango_layout_new(state_->context);
    pango_layout_set_single_paragraph_mode(state_->layout, TRUE);
  }
  PangoLayout* layout = state_->layout;
  if (state_->layoutFont != font.id()) {
    pango_layout_set_font_description(
        layout, static_cast<const PangoFontDescription*>(font.description()));
    state_->layoutFont = font.id();
  }
  pango_layout_set_text(layout, utf8.data(), int(utf8.size()));
  lastLayoutText_ = pango_layout_get_text(layout);
  int logicalWidth = 0;
  if (centre) {
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    logicalWidth = logical.width;
  }
  drawAt(logicalWidth, 0.0, rect, fill, edge, centre,
         [&](cairo_t* cr) { pango_cairo_show_layout(cr, layout); },
         [&](cairo_t* cr) { pango_cairo_layout_path(cr, layout); });
}

void TextPainter::draw(const TextBatch& batch, std::size_t index, const TextRect& rect,
                       const TextColor& fill, const TextColor* edge, bool centre) {
  if (index >= batch.lines_.size()) return;
  Layer& l = layer();
  std::lock_guard hold(l.lock);
  const TextBatch::Line& line = batch.lines_[index];
  lastLayoutText_.assign(pango_layout_get_text(static_cast<PangoLayout*>(batch.layout_)) +
                             line.start,
                         std::size_t(line.length));
  auto* layoutLine = static_cast<PangoLayoutLine*>(line.line);
  drawAt(line.extent.width, double(line.baseline) / PANGO_SCALE, rect, fill, edge, centre,
         [&](cairo_t* cr) { pango_cairo_show_layout_line(cr, layoutLine); },
         [&](cairo_t* cr) { pango_cairo_layout_line_path(cr, layoutLine); });
}

void TextPainter::drawLine(int x0, int x1, int y, int thickness, const TextColor& color) {
  Layer& l = layer();
  std::lock_guard hold(l.lock);
  cairo_t* cr = state_->cr;
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  setColor(cr, color);
  cairo_rectangle(cr, x0, y, x1 - x0, std::max(1, thickness));
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace sentrava::platform::text
