// The fixture of the conversion entry's tests: contexts that dispatch through the probe kernels
// (destroyed after the test) and one whole-picture conversion with its one kernel call.
#pragma once

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ConverterContext.h"
#include "ProbeKernels.h"
#include "TestPicture.h"

namespace colconv_test {

class ConvertEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    g_callerThread = std::this_thread::get_id();
    g_touchScratch = false;
    takeCalls();
    context_ = makeContext(0);
  }
  void TearDown() override {
    for (ColourConverter* c : contexts_) colconv_destroy(c);
  }

  ColourConverter* makeContext(int32_t workers) {
    ColourConverter* c = colconv_create(workers);
    c->kernels = kProbes.data();
    contexts_.push_back(c);
    return c;
  }

  // Converts and returns the one kernel call of a whole-picture conversion.
  KernelCall convertOnce(const Picture& dst, const Picture& src, uint32_t flags = 0,
                         ColourConverter* context = nullptr) {
    EXPECT_EQ(colconv_convert(context ? context : context_, &dst.desc, &src.desc, flags), 1);
    std::vector<KernelCall> calls = takeCalls();
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? KernelCall{-1, {}, {}} : calls[0];
  }

  ColourConverter* context_ = nullptr;
  std::vector<ColourConverter*> contexts_;
};

}  // namespace colconv_test
