// The AVX2 level: four slots per vector. Compiled with -mavx2 -ffp-contract=off
// (CMakeLists.txt); called only where the processor and the system have AVX2.
#include "MpaKernels.h"
#include "MpaSynthesisLanes.h"

namespace sentrava::mpa {

extern const MpaKernels kMpaAvx2Kernels;
const MpaKernels kMpaAvx2Kernels = lanes::Lanes<4>::kKernels;

}  // namespace sentrava::mpa
