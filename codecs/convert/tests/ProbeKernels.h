// Probe kernels for the conversion entry's tests: a kernel table whose every slot records its
// calls (slot, job, thread). The probes of the BGR4 slots also convert the job's rows with the
// BGR4 row of their level, so banded and whole-picture conversions can be compared pixel for
// pixel.
#pragma once

#include <array>
#include <thread>
#include <vector>

#include "ConvertJob.h"

namespace colconv_test {

// One call of a probe: the slot it fills and the job it was given.
struct KernelCall {
  int index;
  ConvertJob job;
  std::thread::id thread;
  int level() const { return index / 322; }
  int srcClass() const { return index % 322 / 161; }
  int dstIndex() const { return index % 161 / 7; }
  int mode() const { return index % 7; }
};

// A probe in every slot.
extern const std::array<ConvertKernel, kColconvKernelCount> kProbes;

// The thread that converts: a probe on it may use every scratch row, tempRow[12] included.
extern std::thread::id g_callerThread;
// Whether the probes write every byte of the scratch rows their job may use.
extern bool g_touchScratch;

// The calls recorded since the last take, in the order they were made.
std::vector<KernelCall> takeCalls();

}  // namespace colconv_test
