#include "ProbeKernels.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "convert/PixelFormats.h"
#include "rows/RowPrimitives.h"

namespace colconv_test {

std::thread::id g_callerThread;
bool g_touchScratch = false;

namespace {

std::mutex g_callsMutex;
std::vector<KernelCall> g_calls;

// Writes every byte of the job's scratch rows that its kernel may use: a band's job uses no
// row beyond tempRow[11]; tempRow[12] is the caller's.
void touchScratch(const ConvertJob& job, bool onCaller) {
  const size_t span = size_t(std::abs(int64_t{job.srcStride[0]}));
  for (uint8_t* row : job.mixRow) std::memset(row, 0x11, span);
  for (int i = 0; i < (onCaller ? 13 : 12); ++i) std::memset(job.tempRow[i], 0x22, 4 * span);
}

using Bgr4Row = void (*)(const ColconvRowArgs*);
constexpr Bgr4Row kBgr4Rows[4] = {colconv_row_to_bgr4_c, colconv_row_to_bgr4_mmx,
                                  colconv_row_to_bgr4_mmxext, colconv_row_to_bgr4_sse2};

// The body of every probe, with the probe's slot.
void record(int index, ConvertJob* job) {
  const KernelCall call{index, *job, std::this_thread::get_id()};
  {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.push_back(call);
  }
  if (g_touchScratch) touchScratch(*job, call.thread == g_callerThread);
  if (call.dstIndex() != kColconvBGR4) return;
  for (int32_t r = 0; r < job->height; ++r) {
    const int32_t c = call.srcClass() == 0 ? r / 2 : r;
    const ColconvRowArgs args{job->srcPlane[0] + std::ptrdiff_t(r) * job->srcStride[0],
                              job->srcPlane[1] + std::ptrdiff_t(c) * job->srcStride[1],
                              job->srcPlane[2] + std::ptrdiff_t(c) * job->srcStride[2],
                              job->dstPlane[0] + std::ptrdiff_t(r) * job->dstStride[0], job->width};
    kBgr4Rows[call.level()](&args);
  }
}

// A kernel knows its slot only by being the kernel of that slot: one small function per slot.
template <int I>
void probe(ConvertJob* job) {
  record(I, job);
}

template <int... I>
constexpr std::array<ConvertKernel, kColconvKernelCount> probeTable(
    std::integer_sequence<int, I...>) {
  return {&probe<I>...};
}

}  // namespace

const std::array<ConvertKernel, kColconvKernelCount> kProbes =
    probeTable(std::make_integer_sequence<int, kColconvKernelCount>{});

std::vector<KernelCall> takeCalls() {
  std::lock_guard<std::mutex> lock(g_callsMutex);
  return std::exchange(g_calls, {});
}

}  // namespace colconv_test
