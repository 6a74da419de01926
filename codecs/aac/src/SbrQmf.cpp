#include "SbrQmf.h"

#include <cstring>

#include "AacKernels.h"
#include "SbrConstMath.h"

namespace sentrava::aac {
namespace {

struct QmfRotations {
  // Analysis: X(k) = e^(-i 3 pi (k + 1/2)/128) (DCT-IV + i DST-IV of the folded input); the
  // DST-IV's sign (-1)^k is taken into the factors of its imaginary part.
  float analysisCos[32];
  float analysisSin[32];
  float analysisCosSigned[32];
  float analysisSinSigned[32];
};

constexpr QmfRotations makeRotations() {
  QmfRotations r{};
  for (int k = 0; k < 32; ++k) {
    r.analysisCos[k] = static_cast<float>(constmath::cos(-3 * kPi * (k + 0.5) / 128));
    r.analysisSin[k] = static_cast<float>(constmath::sin(-3 * kPi * (k + 0.5) / 128));
    r.analysisCosSigned[k] = (k & 1) ? -r.analysisCos[k] : r.analysisCos[k];
    r.analysisSinSigned[k] = (k & 1) ? -r.analysisSin[k] : r.analysisSin[k];
  }
  return r;
}

constexpr QmfRotations kRotations = makeRotations();

// The fields both banks have: bands, prototype, transform tables, kernels, delay line, slots
// and kx.
template <class Bank>
void setupBank(Bank* bank, int numBands, int numSlots, int kx, float* delayLine) {
  bank->numBands = numBands;
  bank->window = &qmfPrototype();
  bank->tables = &sbrTransformTables();
  bank->kernels = &aacKernels(aacBestKernelLevel());
  bank->delayLine = delayLine;
  bank->numSlots = numSlots;
  bank->kx = kx;
}

}  // namespace

void qmf_analysis_setup(QmfAnalysisBank* bank, int numSlots, int kx, int k2, float* delayLine) {
  setupBank(bank, 32, numSlots, kx, delayLine);
  bank->k2 = k2;
  bank->windowStart = kQmfAnalysisDelayFloats - kQmfAnalysisWindowFloats;
  std::memset(delayLine, 0, kQmfAnalysisDelayFloats * sizeof(float));
}

void qmf_synthesis_setup(QmfSynthesisBank* bank, int numSlots, int kx, int k2, float* delayLine) {
  setupBank(bank, 64, numSlots, kx, delayLine);
  bank->activeBands = k2;
  bank->stateLength = kQmfSynthesisWindowFloats;
  bank->windowStart = kQmfSynthesisDelayFloats - kQmfSynthesisWindowFloats;
  std::memset(delayLine, 0, kQmfSynthesisDelayFloats * sizeof(float));
}

void qmf_analyse(const float* input, float* const* real, float* const* imag, QmfAnalysisBank* bank,
                 bool lowPower) {
  float* const line = bank->delayLine;
  const float* c = bank->window->even;  // c[2n]
  const SbrTransformTables& tables = *bank->tables;
  for (int slot = 0; slot < bank->numSlots; ++slot) {
    // The window moves down by one slot (the oldest 32 samples leave); at the bottom of the
    // line its newer 288 samples go back to the top. The new samples enter at the front,
    // newest first.
    if (bank->windowStart >= 32) {
      bank->windowStart -= 32;
    } else {
      std::memmove(line + kQmfAnalysisDelayFloats - (kQmfAnalysisWindowFloats - 32),
                   line + bank->windowStart, (kQmfAnalysisWindowFloats - 32) * sizeof(float));
      bank->windowStart = kQmfAnalysisDelayFloats - kQmfAnalysisWindowFloats;
    }
    float* x = line + bank->windowStart;
    for (int n = 0; n < 32; ++n) x[31 - n] = input[32 * slot + n];
    alignas(32) float u[64];
    bank->kernels->qmfAnalysisWindow(x, c, u);
    float* re = real[slot];
    if (lowPower) {
      // X(k) = sum_n u(n) cos(pi (k + 1/2)(2n - 96)/64), folded onto a 32-point DCT-III.
      float y[32];
      y[0] = u[48];
      for (int s = 1; s < 16; ++s) y[s] = u[48 + s] + u[48 - s];
      for (int s = 16; s < 32; ++s) y[s] = u[48 - s] - u[s - 16];
      dct3(y, 32, tables);
      std::memcpy(re, y, 32 * sizeof(float));
    } else {
      // X(k) = sum_n u(n) e^(i pi (k + 1/2)(2n - 1/2)/64): the real part of the inner sum is a
      // DCT-IV of u(m) - u(63 - m), the imaginary part a DST-IV of u(m) + u(63 - m).
      float a[32], b[32];
      for (int m = 0; m < 32; ++m) {
        a[m] = u[m] - u[63 - m];
        b[m] = u[31 - m] + u[32 + m];  // reversed, for the DST-IV through a DCT-IV
      }
      bank->kernels->sbrDct4(a, 32, &tables);
      bank->kernels->sbrDct4(b, 32, &tables);
      float* im = imag[slot];
      for (int k = 0; k < 32; ++k) {
        // wi = (-1)^k b[k]: re = a cr - wi ci, im = a ci + wi cr (a sign changes no rounding).
        re[k] = a[k] * kRotations.analysisCos[k] - b[k] * kRotations.analysisSinSigned[k];
        im[k] = a[k] * kRotations.analysisSin[k] + b[k] * kRotations.analysisCosSigned[k];
      }
    }
  }
}

int qmf_synthesise(float* const* real, float* const* imag, float* output, QmfSynthesisBank* bank,
                   bool lowPower, QmfSlotHook* hook) {
  float* const line = bank->delayLine;
  const float* c = bank->window->c;
  const SbrTransformTables& tables = *bank->tables;
  const int active = bank->activeBands < 0 ? 0 : bank->activeBands > 64 ? 64 : bank->activeBands;
  // All ones for the active bands, zero above (a fixed-length loop the compiler vectorises).
  alignas(32) std::uint32_t keep[64];
  for (int k = 0; k < 64; ++k) keep[k] = k < active ? 0xffffffffu : 0u;
  alignas(32) float keepMask[64];  // the same bits, for the vector kernel
  std::memcpy(keepMask, keep, sizeof(keepMask));
  for (int slot = 0; slot < bank->numSlots; ++slot) {
    if (hook) hook->slot(slot, real[slot], lowPower ? nullptr : imag[slot]);
    // The window moves down by one block; at the bottom of the line its newer nine blocks go
    // back to the top.
    if (bank->windowStart >= 128) {
      bank->windowStart -= 128;
    } else {
      std::memmove(line + kQmfSynthesisDelayFloats - (kQmfSynthesisWindowFloats - 128),
                   line + bank->windowStart, (kQmfSynthesisWindowFloats - 128) * sizeof(float));
      bank->windowStart = kQmfSynthesisDelayFloats - kQmfSynthesisWindowFloats;
    }
    float* v = line + bank->windowStart;
    const float* xr = real[slot];
    if (lowPower) {
      // v(n) = 1/16 sum_k X(k) cos(pi (k + 1/2)(2n - 64)/128) = Y(n - 32), Y a 64-point DCT-II
      // with Y(-j) = Y(j), Y(64) = 0 and Y(128 - j) = -Y(j).
      float y[64];
      for (int k = 0; k < 64; ++k) y[k] = sbrKeepBits(xr[k] * 0.0625f, keep[k]);
      dct2(y, 64, tables);
      for (int n = 0; n < 32; ++n) v[n] = y[32 - n];
      for (int n = 32; n < 96; ++n) v[n] = y[n - 32];
      v[96] = 0.0f;
      for (int n = 97; n < 128; ++n) v[n] = -y[160 - n];
      bank->kernels->qmfWindow(v, c, output + 64 * slot);
    } else {
      // v(n) = 1/32 sum_k Re(X(k) e^(i pi (k + 1/2)(2n - 255)/128)): with P the DCT-IV of the
      // real parts and Q the DST-IV of the imaginary parts, v(m) = Q(m) - P(m) and
      // v(127 - m) = P(m) + Q(m) (SbrQmfKernels.h).
      bank->kernels->qmfSynthesisSlot(xr, imag[slot], keepMask, v, c, output + 64 * slot,
                                      &tables);
    }
  }
  return bank->numSlots;
}

}  // namespace sentrava::aac
