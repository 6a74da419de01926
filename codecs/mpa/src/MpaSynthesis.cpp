#include "MpaSynthesis.h"

#include <cmath>
#include <cstring>

#include "MpaSynthesisLanes.h"
#include "MpaTables.h"
#include "host/TspOs.h"

namespace sentrava::mpa {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

void mpaCosineTransform32(const double* s, double* x, const double* factors) {
  // The kernels' transform, one slot (one lane).
  using L = lanes::Lanes<1>;
  L::V in[32], out[32];
  for (int k = 0; k < 32; ++k) in[k] = L::load(s + k);
  L::dct<32>(in, out, factors);
  for (int n = 0; n < 32; ++n) L::store(x + n, out[n]);
}

void MpaSynthesis::init() {
  for (int i = 0; i < 32; ++i) cosTable[i] = TspOs::cosf(float(i * kPi / 64));
  // N-point split k: cos((2k + 1) pi / 2N) = cosTable[(2k + 1) * 32 / N].
  int at = 0;
  for (int n = 32; n >= 2; n /= 2)
    for (int k = 0; k < n / 2; ++k)
      splitFactors[at++] = 1.0 / (2.0 * cosTable[(2 * k + 1) * 32 / n]);
  kernels = &mpaKernels(mpaBestKernelLevel());
}

void MpaSynthesis::reset() { std::memset(history, 0, sizeof history); }

void MpaSynthesis::frame(int channel, const double* samples, int slots, uint8_t* out,
                         int strideBytes) {
  kernels->synthesize(history[channel], samples, slots, splitFactors, kMpaSynthesisWindow.data(),
                      out, strideBytes);
}

}  // namespace sentrava::mpa
