#pragma once
// Times our decoder and libavcodec's alternately on the same input, one thread each: a warm-up
// run of each, then `runs` pairs whose order swaps every pair, each run a fresh decoder opened
// outside the timing. A side is anything with `int open()` (negative on failure) and
// `long run()` (the samples it delivered, negative on failure); every run must deliver the
// count of the check run before it.

#include <chrono>
#include <vector>

#include "Median.h"

namespace sentrava::bench {

struct PairTimes {
  double ours = 0;  // median seconds
  double reference = 0;
  bool same = true;  // every run delivered its expected count
};

template <class Side>
double timeOneRun(Side& side, long expected, bool* same) {
  if (side.open() < 0) {
    *same = false;
    return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  const long samples = side.run();
  const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
  if (samples != expected) *same = false;
  return t.count();
}

template <class Ours, class Reference>
PairTimes timeAlternating(Ours& ours, long oursExpected, Reference& reference,
                          long referenceExpected, int runs) {
  PairTimes r;
  timeOneRun(ours, oursExpected, &r.same);
  timeOneRun(reference, referenceExpected, &r.same);
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) {
      a.push_back(timeOneRun(ours, oursExpected, &r.same));
      b.push_back(timeOneRun(reference, referenceExpected, &r.same));
    } else {
      b.push_back(timeOneRun(reference, referenceExpected, &r.same));
      a.push_back(timeOneRun(ours, oursExpected, &r.same));
    }
  }
  r.ours = median(a);
  r.reference = median(b);
  return r;
}

}  // namespace sentrava::bench
