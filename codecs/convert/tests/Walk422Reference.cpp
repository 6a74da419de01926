#include "Walk422Reference.h"

#include <algorithm>

#include "Walk420Reference.h"
#include "convert/ColourConverter.h"
#include "convert/PixelFormats.h"

namespace colconv_test {

namespace {

// A tap row at or beyond the height takes the last row inside the picture of its own parity.
int insidePicture(int row, int height) {
  if (row < height) return row;
  return (height - 1 - row) % 2 == 0 ? height - 1 : height - 2;
}

// Mode 2, by destination row d. Kept field even (parity 0): n = (H - 2) >> 1 passes write rows
// up to 2n + 1 (rows 0 and 1 at least); even rows direct; row 1 from (0, 0, 2, 2); every other
// odd row d from (d - 3, d - 1, d + 1, d + 3), the last two no lower than L = max(6, 2n). Kept
// field odd: n = (H - 4) >> 1 passes write rows up to 2n + 3 (rows 0 to 3 at least); row 0 and
// the odd rows direct; row 2 from (1, 1, 3, 3); every other even row d from (d - 3, d - 1,
// d + 1, d + 3), the last two limited to M = max(7, 2n + 1).
Row422 interpolatedRow(int d, int height, int parity) {
  const int n = (height - 2 - 2 * parity) >> 1;
  const int lastWritten = std::max(2 * n + 1 + 2 * parity, 1 + 2 * parity);
  if (d > lastWritten) return {};
  const bool kept = d % 2 == parity || d == 0;
  if (kept) return {Row422::Direct, {d}, {d}};
  if (d == 1 + parity)
    return {Row422::Taps,
            {parity, parity, parity + 2, parity + 2},
            {parity, parity, parity + 2, parity + 2}};
  const int limit = std::max(6 + parity, 2 * n + parity);
  Row422 r{Row422::Taps, {d - 3, d - 1, std::min(d + 1, limit), std::min(d + 3, limit)}, {}};
  r.chroma = r.rows;
  return r;
}

}  // namespace

std::vector<Row422> reference422Rows(int mode, int height, int fieldParity) {
  std::vector<Row422> rows(size_t(std::max(height, 0)));
  for (int d = 0; d < height; ++d) {
    Row422& r = rows[size_t(d)];
    switch (mode) {
      case 0:
      case 1:
      case 4:
      case 5: r = {Row422::Direct, {d}, {d}}; break;
      case 6:
        if (d < height / 2 * 2) r = {Row422::Direct, {d ^ 1}, {d ^ 1}};
        break;
      case 3:
        r = d == 0 ? Row422{Row422::Direct, {0}, {0}}
                   : Row422{Row422::Blend, {d - 1, d}, {d - 1, d}};
        break;
      case 2:
        r = interpolatedRow(d, height, fieldParity);
        if (r.kind == Row422::Taps)
          for (int k = 0; k < 4; ++k)
            r.rows[size_t(k)] = r.chroma[size_t(k)] = insidePicture(r.rows[size_t(k)], height);
        break;
      default: break;
    }
  }
  return rows;
}

namespace {

// The last row of parity p among `count` rows, or row 0 where there is none.
int lastOfParity(int count, int p) {
  for (int r = count - 1; r >= 0; --r)
    if (r % 2 == p) return r;
  return 0;
}

// Interlaced 4:2:0 chroma: luma row y takes chroma row 2 * (y div 4) + (y mod 2).
int fieldChromaOf(int y) { return 2 * (y / 4) + y % 2; }

}  // namespace

// Mode 2 of a 4:2:0 source, by destination row, with N = 4 * (H div 4): kept rows (parity p, and
// row 0) take their own luma row and the kept field's chroma row 2 * (r div 4) + p (row 0:
// chroma 0); the first rebuilt row p + 1 the taps p, p, p + 2, p + 2, every other rebuilt row
// r - 3, r - 1, r + 1, r + 3, clamped into p .. N - 2 + p; chroma taps as kept-field chroma rows
// m (chroma row 2m + p) by group g: p = 0: 0, 0, 1, 1 / 0, 1, 2, 3 / g - 1 .. g + 2; p = 1:
// 0, 0, 0, 0 / 0, 0, 1, 1 / g - 2 .. g + 1, clamped into 0 .. N / 4 - 1. Rows 0 to N - 1 are
// written, and below 4 or 8 rows the first group or groups as far as the picture reaches, with
// taps (and kept chroma rows) beyond the picture taking its last row of the kept field.
std::vector<Row422> reference420DeinterlaceRows(int mode, int height, int p) {
  std::vector<Row422> rows(size_t(std::max(height, 0)));
  const int whole = height / 4 * 4, chromaRows = (height + 1) / 2;
  auto chromaInside = [&](int c) { return c < chromaRows ? c : lastOfParity(chromaRows, p); };
  if (mode == 3) {
    const int written = height < 4 ? height : whole;
    for (int d = 0; d < written; ++d) {
      auto c = [&](int y) { return std::min(fieldChromaOf(y), chromaRows - 1); };
      rows[size_t(d)] = d == 0 ? Row422{Row422::Direct, {0}, {0}}
                               : Row422{Row422::Blend, {d - 1, d}, {c(d - 1), c(d)}};
    }
    return rows;
  }
  const int lastLuma = whole >= 4 ? whole - 2 + p : lastOfParity(height, p);
  const int lastKeptChroma = whole >= 4 ? whole / 4 - 1 : -1;
  for (int d = 0; d < height; ++d) {
    if (d >= whole && d >= 4 + 4 * p) break;
    Row422& r = rows[size_t(d)];
    if (d == 0 || d % 2 == p) {
      r = {Row422::Direct, {d}, {chromaInside(d == 0 ? 0 : 2 * (d / 4) + p)}};
      continue;
    }
    r.kind = Row422::Taps;
    r.rows = d == p + 1 ? std::array<int, 4>{p, p, p + 2, p + 2}
                        : std::array<int, 4>{d - 3, d - 1, d + 1, d + 3};
    for (int& t : r.rows) t = std::clamp(t, p, std::max(lastLuma, p));
    const int g = d / 4;
    std::array<int, 4> m;
    if (p == 0)
      m = g == 0   ? std::array<int, 4>{0, 0, 1, 1}
          : g == 1 ? std::array<int, 4>{0, 1, 2, 3}
                   : std::array<int, 4>{g - 1, g, g + 1, g + 2};
    else
      m = g == 0   ? std::array<int, 4>{0, 0, 0, 0}
          : g == 1 ? std::array<int, 4>{0, 0, 1, 1}
                   : std::array<int, 4>{g - 2, g - 1, g, g + 1};
    for (int k = 0; k < 4; ++k) {
      const int kept =
          lastKeptChroma >= 0 ? std::clamp(m[size_t(k)], 0, lastKeptChroma) : m[size_t(k)];
      const int c = 2 * kept + p;
      r.chroma[size_t(k)] = lastKeptChroma >= 0 ? c : std::min(c, lastOfParity(chromaRows, p));
    }
  }
  return rows;
}

Planes422 planes420Of(const Picture& source, int depth) {
  const VideoPictureDesc& d = source.desc;
  Planes422 s;
  s.width = int(d.width);
  s.height = d.height;
  s.chromaRows = (d.height + 1) / 2;
  const bool cbFirst = d.fourcc == fcc("I420");
  const int cbPlane = cbFirst ? 1 : 2, crPlane = cbFirst ? 2 : 1;
  auto sample = [&](int plane, int row, int x) -> uint8_t {
    const uint8_t* p = d.plane[plane] + std::ptrdiff_t(row) * d.stride[plane];
    if (depth == 8) return p[x];
    const int v = p[2 * x] | p[2 * x + 1] << 8;
    return uint8_t(std::min(255, (v + (1 << (depth - 9))) >> (depth - 8)));
  };
  for (int r = 0; r < s.height; ++r)
    for (int x = 0; x < s.width; ++x) s.y.push_back(sample(0, r, x));
  for (int c = 0; c < s.chromaRows; ++c)
    for (int k = 0; k < s.width / 2; ++k) {
      s.u.push_back(sample(cbPlane, c, k));
      s.v.push_back(sample(crPlane, c, k));
    }
  return s;
}

Planes422 planes422Of(const Picture& source, int depth) {
  const VideoPictureDesc& d = source.desc;
  Planes422 s;
  s.width = int(d.width);
  s.height = d.height;
  s.chromaRows = d.height;
  const bool cbFirst = d.fourcc == fcc("I422");
  const int cbPlane = cbFirst ? 1 : 2, crPlane = cbFirst ? 2 : 1;
  auto sample = [&](int plane, int row, int x) -> uint8_t {
    const uint8_t* p = d.plane[plane] + std::ptrdiff_t(row) * d.stride[plane];
    if (depth == 8) return p[x];
    const int v = p[2 * x] | p[2 * x + 1] << 8;
    return uint8_t(std::min(255, (v + (1 << (depth - 9))) >> (depth - 8)));
  };
  const int half = s.width / 2;
  for (int r = 0; r < s.height; ++r) {
    for (int x = 0; x < s.width; ++x) s.y.push_back(sample(0, r, x));
    for (int k = 0; k < half; ++k) {
      s.u.push_back(sample(cbPlane, r, k));
      s.v.push_back(sample(crPlane, r, k));
    }
  }
  return s;
}

std::vector<uint8_t> reference422Conversion(int dstIndex, const std::vector<Row422>& rows,
                                            const Planes422& s, const std::vector<uint8_t>& before,
                                            bool simdGreen) {
  std::vector<uint8_t> out = before;
  const int bpp = bytesPerPixelOf(dstIndex);
  const size_t rowBytes = size_t(s.width) * bpp;
  const int half = s.width / 2;
  // One sample of a plane (`samples` per row, rows `index`) as the row's kind makes it.
  auto made = [](const Row422& r, const std::array<int, 4>& index,
                 const std::vector<uint8_t>& plane, int samples, int x) {
    auto at = [&](int k) { return int(plane[size_t(index[size_t(k)]) * samples + x]); };
    switch (r.kind) {
      case Row422::Blend: return uint8_t((at(0) + at(1) + 1) >> 1);
      case Row422::Taps:
        return uint8_t(std::clamp((5 * (at(1) + at(2)) - at(0) - at(3) + 4) >> 3, 0, 255));
      default: return uint8_t(at(0));
    }
  };
  for (int d = 0; d < s.height; ++d) {
    const Row422& r = rows[size_t(d)];
    if (r.kind == Row422::Unwritten) continue;
    uint8_t* row = out.data() + size_t(d) * rowBytes;
    for (int k = 0; k < half; ++k)
      referencePair(dstIndex, made(r, r.rows, s.y, s.width, 2 * k),
                    made(r, r.rows, s.y, s.width, 2 * k + 1), made(r, r.chroma, s.u, half, k),
                    made(r, r.chroma, s.v, half, k), row + size_t(2 * k) * bpp, simdGreen);
  }
  return out;
}

uint32_t flags422(int mode, int fieldParity) {
  return flagsOfMode(mode) | (mode == 2 && fieldParity ? kColconvFlagSecondField : 0u);
}

}  // namespace colconv_test
