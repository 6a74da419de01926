// The AVX-512F level: eight slots per vector. Compiled with -mavx512f -ffp-contract=off
// (CMakeLists.txt); called only where the processor and the system have AVX-512F.
#include "MpaKernels.h"
#include "MpaSynthesisLanes.h"

namespace sentrava::mpa {

extern const MpaKernels kMpaAvx512Kernels;
const MpaKernels kMpaAvx512Kernels = lanes::Lanes<8>::kKernels;

}  // namespace sentrava::mpa
