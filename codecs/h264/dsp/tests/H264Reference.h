// The equations of ITU-T H.264 as the tests read them: per-sample formulas written from the
// standard's text, without the kernels' row forms, lookup tables or incremental sums.
#pragma once

#include <cstdint>

namespace h264ref {

int clip1(int v);
int clip3(int lo, int hi, int v);

// A plane of 8-bit samples addressed relative to a block's top-left sample.
struct Plane {
  const uint8_t* origin;
  int stride;
  int at(int x, int y) const { return origin[y * stride + x]; }
};

// ---- inter prediction ----------------------------------------------------------------------

// Clause 8.4.2.2.1: the luma prediction sample at (x, y) of a block whose integer position is the
// plane origin, for the quarter-sample fraction (xFrac, yFrac) (Table 8-12).
int lumaSample(const Plane& ref, int x, int y, int xFrac, int yFrac);

// The intermediates of clause 8.4.2.2.1: b1 (horizontal) and h1 (vertical) six-tap sums at
// (x, y), j1 the centre sum.
int lumaB1(const Plane& ref, int x, int y);
int lumaH1(const Plane& ref, int x, int y);
int lumaJ1(const Plane& ref, int x, int y);

// Clause 8.4.2.2.2: the chroma sample at (x, y) for the eighth-sample fraction.
int chromaSample(const Plane& ref, int x, int y, int xFrac, int yFrac);

// Clause 8.4.2.3.1: default bi-prediction of the second list into the first.
int defaultAverage(int first, int second);

// Clause 8.4.2.3.2: explicit weighting of one list, and of two lists with offsets o0 + o1.
int weightedSample(int p, int logWD, int w, int o);
int biweightedSample(int p0, int p1, int logWD, int w0, int w1, int offsetSum);

// ---- transforms ----------------------------------------------------------------------------

// Clause 8.5.12.2 (n = 4) and 8.5.13.2 (n = 8): scaled coefficients d[i][j] (row i, column j)
// into residual samples r[i][j], arrays of n·n values in row-major order. `largest`, when given,
// receives a bound on the magnitude of every intermediate and partial sum, for the condition of
// conforming streams that these values stay within 16 bits.
void inverseTransform4(const int* d, int* r, int* largest = nullptr);
void inverseTransform8(const int* d, int* r, int* largest = nullptr);

// The one-dimensional passes alone, on n values.
void inversePass4(const int* in, int* out);
void inversePass8(const int* in, int* out);

// ---- intra prediction ----------------------------------------------------------------------

// The neighbours of a block in the work area (rows 64 bytes apart) with their availability.
// Reading a neighbour that is not available is a fault of the test and aborts.
struct Neighbours {
  const uint8_t* block;
  int size;  // block width: p[0 .. size-1, -1] are "top", p[size .. 2·size-1, -1] "top right"
  bool left, top, topRight, topLeft;
  int p(int x, int y) const;  // p[x, y] for x = -1 or y = -1
};

// Clause 8.3.1.2: mode 0..8 (Table 8-2). For modes 3 and 7 without the upper-right neighbour,
// p[4..7, -1] are taken as p[3, -1]. DC follows the availability.
int intra4x4Sample(const Neighbours& n, int mode, int x, int y);
// Clause 8.3.2.2: mode 0..8 (Table 8-3) on the reference samples filtered by 8.3.2.2.1.
int intra8x8Sample(const Neighbours& n, int mode, int x, int y);
// Clause 8.3.3: Intra16x16PredMode 0 vertical, 1 horizontal, 2 DC, 3 plane.
int intra16x16Sample(const Neighbours& n, int mode, int x, int y);
// Clause 8.3.4 for 4:2:0: intra_chroma_pred_mode 0 DC, 1 horizontal, 2 vertical, 3 plane.
int intraChromaSample(const Neighbours& n, int mode, int x, int y);

// ---- deblocking ----------------------------------------------------------------------------

// One line of samples across an edge: p[0..3] (p0 nearest the edge) and q[0..3].
struct EdgeLine {
  int p[4];
  int q[4];
};

// Clause 8.7.2.3 and 8.7.2.4 for one line with boundary strength bS (0..4), the thresholds α and
// β and, for bS < 4, tC0 (Tables 8-16 and 8-17 are the caller's); chromaEdgeFlag selects the
// chroma filters (chromaStyleFilteringFlag for 4:2:0).
EdgeLine filterLine(const EdgeLine& in, int bS, int alpha, int beta, int tc0, bool chroma);

}  // namespace h264ref
