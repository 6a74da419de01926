// The kernel table of the entry, assembled at compile time from the instance lists of the
// kernel files.
#include <span>

#include "ConvertJob.h"
#include "kernels/Kernels420Packed.h"
#include "kernels/Kernels420Planar.h"
#include "kernels/Kernels422Deep.h"
#include "kernels/Kernels422Packed.h"
#include "kernels/Kernels422Planar.h"

namespace {

using Table = std::array<ConvertKernel, kColconvKernelCount>;

constexpr Table buildTable(std::span<const std::span<const ColconvKernelInstance>> families) {
  Table table{};
  for (std::span<const ColconvKernelInstance> family : families) {
    for (const ColconvKernelInstance& k : family) {
      for (int mode = 0; mode < kColconvModes; ++mode) {
        if (!(k.modeMask & (1u << mode))) continue;
        ConvertKernel& slot = table[colconv_kernel_index(k.level, k.srcClass, k.dstIndex, mode)];
        if (slot) throw "two kernels for one table slot";  // a compile-time error
        slot = k.kernel;
      }
    }
  }
  return table;
}

// One entry per kernel file, each a list of ColconvKernelInstance.
constexpr std::span<const ColconvKernelInstance> kFamilies[] = {
    colconv_kernels::kKernels420Packed, colconv_kernels::kKernels420Planar,
    colconv_kernels::kKernels422Packed, colconv_kernels::kKernels422Planar,
    colconv_kernels::kKernels422Deep,
};

}  // namespace

constinit const Table colconv_kernel_table = buildTable(kFamilies);
