#include "common/LayeredSurface.h"

#include "platform/Stretch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace sp = sentrava::platform;

namespace {

constexpr int kLargestSide = 32767;

inline uint32_t channel(int value) { return static_cast<uint32_t>(std::clamp(value, 0, 255)); }

// c × a / 255 rounded to nearest, as the system's multiply-then-divide does it.
inline uint32_t mulDiv255(uint32_t c, uint32_t a) { return (c * a + 127) / 255; }

inline uint32_t premultiplied(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return a << 24 | mulDiv255(r, a) << 16 | mulDiv255(g, a) << 8 | mulDiv255(b, a);
}

inline uint32_t squaredLength(int r, int g, int b) {
  return static_cast<uint32_t>(r * r + g * g + b * b);
}

// |K − P|² / (|K|² + |P|²), 0 when both are black.
inline float keyDistance(int kr, int kg, int kb, uint32_t p) {
  int pr = (p >> 16) & 0xFF, pg = (p >> 8) & 0xFF, pb = p & 0xFF;
  float sum = static_cast<float>(squaredLength(kr, kg, kb) + squaredLength(pr, pg, pb));
  if (sum == 0.0f) return 0.0f;
  return static_cast<float>(squaredLength(kr - pr, kg - pg, kb - pb)) / sum;
}

inline uint32_t keyAlpha(float distance, int maxAlpha) {
  return static_cast<uint32_t>(
      std::clamp(static_cast<int>((1.0f - distance) * static_cast<float>(maxAlpha)), 0, 255));
}

// The alpha step's results for the pixel values met so far (text repeats a few hundred
// values: the grey levels of its edges between two colours): each value is worked out once.
// One per thread, kept from call to call while the step's keys stay the same (the cells of
// a caption share them).
class KeyedPixels {
 public:
  static KeyedPixels& forKeys(const std::array<int, 9>& keys) {
    thread_local KeyedPixels memo;
    if (memo.keys_ != keys) {
      memo = KeyedPixels();
      memo.keys_ = keys;
    }
    return memo;
  }

  template <class Work>
  uint32_t operator()(uint32_t p, Work&& work) {
    Slot& slot = slots_[(p ^ (p >> 8) ^ (p >> 16) ^ (p >> 24)) & 255];
    if (!slot.used || slot.in != p) slot = {p, work(p), true};
    return slot.out;
  }

 private:
  struct Slot {
    uint32_t in = 0, out = 0;
    bool used = false;
  };
  Slot slots_[256];
  std::array<int, 9> keys_{-1};
};

// Replaces each non-zero pixel of the row by keyed(p, work), passing over four zero pixels
// at a time (text leaves long transparent stretches).
template <class Work>
void keyRow(uint32_t* row, int from, int to, KeyedPixels& keyed, Work& work) {
  int x = from;
  for (; x + 4 <= to; x += 4) {
    if ((row[x] | row[x + 1] | row[x + 2] | row[x + 3]) == 0) continue;
    for (int i = x; i < x + 4; ++i)
      if (row[i] != 0) row[i] = keyed(row[i], work);
  }
  for (; x < to; ++x)
    if (row[x] != 0) row[x] = keyed(row[x], work);
}

}  // namespace

uint32_t premultiplyPixel(uint32_t pixel, int alpha) {
  return premultiplied((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF, channel(alpha));
}

uint32_t blendPixel(uint32_t pixel, int r, int g, int b, int alpha) {
  uint32_t a = channel(alpha);
  uint32_t colour = premultiplied(channel(r), channel(g), channel(b), a);
  float keep = static_cast<float>(255 - a) / 255.0f;
  auto mix = [keep](uint32_t old, uint32_t add) {
    return std::min<uint32_t>(
        255, static_cast<uint32_t>(static_cast<float>(old) * keep + static_cast<float>(add)));
  };
  return mix(pixel >> 24, a) << 24 | mix((pixel >> 16) & 0xFF, (colour >> 16) & 0xFF) << 16 |
         mix((pixel >> 8) & 0xFF, (colour >> 8) & 0xFF) << 8 | mix(pixel & 0xFF, colour & 0xFF);
}

class LayeredSurfaceImpl {
 public:
  virtual ~LayeredSurfaceImpl() = default;

  std::recursive_mutex mutex;
  std::vector<uint32_t> storage;
  sp::PixelTarget context;  // draws into `storage`
  std::atomic<uint32_t*> pixels{nullptr};
  std::atomic<int> width{0};
  std::atomic<int> height{0};
  std::atomic<bool> created{false};

  sp::PixelView view() const { return {pixels.load(), width.load(), height.load(), width.load()}; }

  // Calls `paint(row pointer, first column, end column)` for each row of the clipped
  // rectangle; nothing unless (x0, y0) lies inside the picture.
  template <class Paint>
  void forRect(int x0, int y0, int x1, int y1, Paint&& paint) {
    int w = width, h = height;
    uint32_t* p = pixels;
    if (!p || x0 < 0 || x0 >= w || y0 < 0 || y0 >= h) return;
    int right = std::min(x1, w), bottom = std::min(y1, h);
    for (int y = y0; y < bottom; ++y) paint(p + static_cast<size_t>(y) * w, x0, right);
  }
};

LayeredSurface::LayeredSurface() : impl_(std::make_unique<LayeredSurfaceImpl>()) {}

LayeredSurface::~LayeredSurface() { release(); }

bool LayeredSurface::create(sp::DrawTarget*, int width, int height) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->created && width == impl_->width && height == impl_->height) {
    // The same size again: the picture's memory is kept and made transparent.
    std::fill(impl_->storage.begin(), impl_->storage.end(), 0u);
    return true;
  }
  release();
  if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) return false;
  try {
    impl_->storage.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
  } catch (const std::bad_alloc&) {
    impl_->storage.clear();
    return false;
  }
  impl_->width = width;
  impl_->height = height;
  impl_->pixels = impl_->storage.data();
  impl_->context.reset(impl_->view());
  impl_->created = true;
  return true;
}

void LayeredSurface::release() {
  std::lock_guard lock(impl_->mutex);
  impl_->created = false;
  impl_->pixels = nullptr;
  impl_->width = 0;
  impl_->height = 0;
  impl_->context.reset({});
  std::vector<uint32_t>().swap(impl_->storage);
}

void LayeredSurface::swap(LayeredSurface& other) {
  if (&other == this) return;
  std::scoped_lock lock(impl_->mutex, other.impl_->mutex);
  impl_.swap(other.impl_);
}

bool LayeredSurface::isCreated() const { return impl_->created; }
int LayeredSurface::width() const { return impl_->width; }
int LayeredSurface::height() const { return impl_->height; }
sp::DrawTarget* LayeredSurface::dc() const { return impl_->created ? &impl_->context : nullptr; }
uint32_t* LayeredSurface::pixels() const { return impl_->pixels; }

void LayeredSurface::clear() {
  std::lock_guard lock(impl_->mutex);
  std::fill(impl_->storage.begin(), impl_->storage.end(), 0u);
}

void LayeredSurface::fill(int r, int g, int b, int alpha) {
  std::lock_guard lock(impl_->mutex);
  uint32_t word = premultiplied(channel(r), channel(g), channel(b), channel(alpha));
  std::fill(impl_->storage.begin(), impl_->storage.end(), word);
}

void LayeredSurface::fillRect(int x0, int y0, int x1, int y1, int r, int g, int b, int alpha,
                              bool blend) {
  std::lock_guard lock(impl_->mutex);
  uint32_t word = premultiplied(channel(r), channel(g), channel(b), channel(alpha));
  impl_->forRect(x0, y0, x1, y1, [&](uint32_t* row, int from, int to) {
    if (to <= from) return;  // a reversed rectangle
    if (!blend) std::fill(row + from, row + to, word);
    else for (int x = from; x < to; ++x) row[x] = blendPixel(row[x], r, g, b, alpha);
  });
}

void LayeredSurface::fillBorder(int r, int g, int b, int alpha, int thickness) {
  std::lock_guard lock(impl_->mutex);
  int w = impl_->width, h = impl_->height;
  if (!impl_->pixels || thickness <= 0) return;
  // A frame thicker than half the picture covers all of it; clamping keeps every write
  // inside the picture.
  int rows = std::min(thickness, h), columns = std::min(thickness, w);
  uint32_t word = premultiplied(channel(r), channel(g), channel(b), channel(alpha));
  uint32_t* p = impl_->pixels;
  auto fillRow = [&](int y, int from, int to) {
    std::fill(p + static_cast<size_t>(y) * w + from, p + static_cast<size_t>(y) * w + to, word);
  };
  int lowerStart = std::max(rows, h - rows);
  for (int y = 0; y < rows; ++y) fillRow(y, 0, w);
  for (int y = rows; y < lowerStart; ++y) {
    fillRow(y, 0, columns);
    fillRow(y, std::max(columns, w - columns), w);
  }
  for (int y = lowerStart; y < h; ++y) fillRow(y, 0, w);
}

void LayeredSurface::applyColorKeyAlpha(int x0, int y0, int x1, int y1, int r, int g, int b,
                                        int maxAlpha) {
  std::lock_guard lock(impl_->mutex);
  int kr = static_cast<int>(channel(r)), kg = static_cast<int>(channel(g)),
      kb = static_cast<int>(channel(b));
  int m = static_cast<int>(channel(maxAlpha));
  KeyedPixels& keyed = KeyedPixels::forKeys({0, kr, kg, kb, m, 0, 0, 0, 0});
  auto work = [&](uint32_t p) {
    uint32_t a = std::max(keyAlpha(keyDistance(kr, kg, kb, p), m), p >> 24);
    return premultiplyPixel(p, static_cast<int>(a));
  };
  impl_->forRect(x0, y0, x1, y1,
                 [&](uint32_t* row, int from, int to) { keyRow(row, from, to, keyed, work); });
}

void LayeredSurface::applyTwoColorKeyAlpha(int x0, int y0, int x1, int y1, int r1, int g1, int b1,
                                           int maxAlpha1, int r2, int g2, int b2, int maxAlpha2) {
  std::lock_guard lock(impl_->mutex);
  int k1[3] = {static_cast<int>(channel(r1)), static_cast<int>(channel(g1)),
               static_cast<int>(channel(b1))};
  int k2[3] = {static_cast<int>(channel(r2)), static_cast<int>(channel(g2)),
               static_cast<int>(channel(b2))};
  int m1 = static_cast<int>(channel(maxAlpha1)), m2 = static_cast<int>(channel(maxAlpha2));
  KeyedPixels& keyed = KeyedPixels::forKeys({1, k1[0], k1[1], k1[2], m1, k2[0], k2[1], k2[2], m2});
  auto work = [&](uint32_t p) {
    float d1 = keyDistance(k1[0], k1[1], k1[2], p), d2 = keyDistance(k2[0], k2[1], k2[2], p);
    uint32_t a = d1 < d2 ? keyAlpha(d1, m1) : keyAlpha(d2, m2);
    return premultiplyPixel(p, static_cast<int>(a));
  };
  impl_->forRect(x0, y0, x1, y1,
                 [&](uint32_t* row, int from, int to) { keyRow(row, from, to, keyed, work); });
}

namespace {

// The other surface's pixels; a copy when it is the surface being drawn into, so that the
// source does not change under its own composition.
struct Source {
  std::vector<uint32_t> copy;
  sp::ConstPixelView view;
};

Source sourceOf(const LayeredSurface& other, const LayeredSurface& self) {
  Source s;
  s.view = sp::ConstPixelView(other.pixels(), other.width(), other.height(), other.width());
  if (&other == &self && !s.view.empty()) {
    s.copy.assign(s.view.pixels, s.view.pixels + static_cast<size_t>(s.view.width) * s.view.height);
    s.view.pixels = s.copy.data();
  }
  return s;
}

}  // namespace

void LayeredSurface::copyFrom(int x, int y, const LayeredSurface& other) {
  std::lock_guard lock(impl_->mutex);
  sp::copyPixels(impl_->view(), x, y,
                 sp::ConstPixelView(other.pixels(), other.width(), other.height(), other.width()));
}

void LayeredSurface::stretchFrom(const LayeredSurface& other, const Rect& sourceRect,
                                 const Rect& destRect) {
  const sp::PixelRect from(sourceRect.left, sourceRect.top, sourceRect.right, sourceRect.bottom);
  const sp::PixelRect to(destRect.left, destRect.top, destRect.right, destRect.bottom);
  std::lock_guard lock(impl_->mutex);
  if (!impl_->created || from.empty() || to.empty()) return;
  Source source = sourceOf(other, *this);
  sp::stretchNearest(impl_->view(), to, source.view, from);
}

void LayeredSurface::stretchAllFrom(const LayeredSurface& other) {
  stretchFrom(other, Rect(0, 0, other.width(), other.height()), Rect(0, 0, width(), height()));
}

void LayeredSurface::drawSurface(int x, int y, const LayeredSurface& other) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->created || other.width() == 0 || other.height() == 0) return;
  Source source = sourceOf(other, *this);
  impl_->context.alphaBlend(x, y, source.view);
}

void LayeredSurface::drawTo(int x, int y, sp::DrawTarget* dc) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->created || !dc) return;
  Source source = dc == &impl_->context ? sourceOf(*this, *this) : Source{{}, impl_->view()};
  dc->alphaBlend(x, y, source.view);
}

bool LayeredSurface::updateLayeredWindow(sp::LayeredWindowSink* window, const sp::Point* position) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->created && window) window->present(impl_->view(), position);
  return true;  // like the system's call, the update's own result is not reported
}
