#include "platform/IntegrityLabel.h"

#include <gtest/gtest.h>

namespace sp = sentrava::platform;

TEST(IntegrityLabel, TrueForAKernelObjectThatExists) {
  int object = 0;
  EXPECT_TRUE(sp::setLowIntegrityLabel(&object, sp::SecuredObjectType::kernelObject));
  EXPECT_FALSE(sp::setLowIntegrityLabel(nullptr, sp::SecuredObjectType::kernelObject));
  EXPECT_FALSE(sp::setLowIntegrityLabel(&object, static_cast<sp::SecuredObjectType>(1)));
}
