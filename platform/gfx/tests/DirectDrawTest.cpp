// The DirectDraw stand-in: the library by name, the version 7 object's references, the
// primary surface clipped to its window, lost surfaces and their restore.

#include "platform/DirectDraw.h"

#include <gtest/gtest.h>

namespace sp = sentrava::platform;
namespace dd = sentrava::platform::ddraw;
using sentrava::platform::gfx::Ref;

namespace {

struct DirectDrawTest : ::testing::Test {
  void SetUp() override { dd::testHooks() = {}; }
  void TearDown() override {
    EXPECT_EQ(0, dd::testHooks().liveObjects);
    EXPECT_EQ(0, dd::testHooks().liveSurfaces);
  }

  // As the back end makes it: the old object asked for version 7, then released.
  Ref<dd::DirectDraw7> makeObject() {
    const uintptr_t module = dd::loadLibrary(dd::kLibraryName);
    dd::CreateFunction create = dd::getProcAddress(module, dd::kCreateFunctionName);
    EXPECT_NE(nullptr, create);
    dd::DirectDraw* old = nullptr;
    EXPECT_EQ(dd::kOk, create(nullptr, &old, nullptr));
    dd::DirectDraw7* seven = nullptr;
    EXPECT_EQ(dd::kOk, old->queryInterface(dd::DirectDraw::kInterface7, &seven));
    old->release();
    dd::freeLibrary(module);
    return Ref<dd::DirectDraw7>::adopt(seven);
  }
};

TEST_F(DirectDrawTest, TheLibraryIsFoundByItsNamesOnly) {
  EXPECT_EQ(0u, dd::loadLibrary("ddraw.dll"));
  const uintptr_t module = dd::loadLibrary(dd::kLibraryName);
  ASSERT_NE(0u, module);
  EXPECT_EQ(1, dd::testHooks().loadedModules);
  EXPECT_EQ(nullptr, dd::getProcAddress(module, "DirectDrawCreate"));
  EXPECT_TRUE(dd::freeLibrary(module));
  EXPECT_FALSE(dd::freeLibrary(module));
  EXPECT_EQ(nullptr, dd::getProcAddress(module, dd::kCreateFunctionName));  // not loaded
}

TEST_F(DirectDrawTest, TheVersion7ObjectLivesWhileItsReferencesDo) {
  Ref<dd::DirectDraw7> object = makeObject();
  EXPECT_EQ(1, dd::testHooks().liveObjects);
  EXPECT_EQ(1u, object->references());
  Ref<dd::DirectDraw7> second = object;
  EXPECT_EQ(2u, object->references());
  object.reset();
  EXPECT_EQ(1, dd::testHooks().liveObjects);
  second.reset();
  EXPECT_EQ(0, dd::testHooks().liveObjects);
}

TEST_F(DirectDrawTest, BlitsToTheScreenLandInTheClippersWindowOpaque) {
  sp::Canvas window(6, 4);
  Ref<dd::DirectDraw7> object = makeObject();
  ASSERT_EQ(dd::kOk, object->setCooperativeLevel(&window, dd::kCooperativeNormal));
  dd::SurfaceDesc2 primaryDesc;
  primaryDesc.flags = dd::kDescCaps;
  primaryDesc.caps = dd::kCapsPrimarySurface | dd::kCapsVideoMemory;
  Ref<dd::Surface7> primary, offscreen;
  ASSERT_EQ(dd::kOk, object->createSurface(primaryDesc, &primary, nullptr));
  dd::SurfaceDesc2 read;
  primary->getSurfaceDesc(&read);
  EXPECT_EQ(6u, read.width);
  EXPECT_EQ(4u, read.height);
  Ref<dd::Clipper> clipper;
  ASSERT_EQ(dd::kOk, object->createClipper(0, &clipper, nullptr));
  const dd::BltFx black;
  EXPECT_EQ(dd::kNoClipList, primary->blt(nullptr, nullptr, nullptr, dd::kBltColorFill, &black));
  clipper->setHWnd(0, &window);
  primary->setClipper(clipper.get());

  dd::SurfaceDesc2 desc;
  desc.flags = dd::kDescCaps | dd::kDescWidth | dd::kDescHeight;
  desc.width = 2;
  desc.height = 1;
  desc.caps = dd::kCapsOffscreenPlain | dd::kCapsVideoMemory;
  ASSERT_EQ(dd::kOk, object->createSurface(desc, &offscreen, nullptr));
  dd::SurfaceDesc2 locked;
  ASSERT_EQ(dd::kOk,
            offscreen->lock(nullptr, &locked, dd::kLockWait | dd::kLockWriteOnly, nullptr));
  EXPECT_EQ(64, locked.pitch);
  static_cast<uint32_t*>(locked.surface)[0] = 0x0A;
  static_cast<uint32_t*>(locked.surface)[1] = 0x0A;
  ASSERT_EQ(dd::kOk, offscreen->unlock(nullptr));
  // Half of the destination lies right of the window: the clipper cuts it.
  const sp::PixelRect to(4, 1, 8, 3);
  ASSERT_EQ(dd::kOk, primary->blt(&to, offscreen.get(), nullptr, dd::kBltAsync, nullptr));
  EXPECT_EQ(0xFF00000Au, window.at(4, 1));
  EXPECT_EQ(0xFF00000Au, window.at(5, 2));
  EXPECT_EQ(0u, window.at(3, 1));
  ASSERT_EQ(dd::kOk,
            primary->blt(&to, nullptr, nullptr, dd::kBltAsync | dd::kBltColorFill, &black));
  EXPECT_EQ(0xFF000000u, window.at(4, 1));
}

TEST_F(DirectDrawTest, LostSurfacesComeBackWithARestoreThatWorks) {
  sp::Canvas window(4, 4);
  Ref<dd::DirectDraw7> object = makeObject();
  object->setCooperativeLevel(&window, dd::kCooperativeNormal);
  dd::SurfaceDesc2 desc;
  desc.flags = dd::kDescCaps | dd::kDescWidth | dd::kDescHeight;
  desc.width = desc.height = 2;
  desc.caps = dd::kCapsOffscreenPlain;
  Ref<dd::Surface7> surface;
  ASSERT_EQ(dd::kOk, object->createSurface(desc, &surface, nullptr));
  dd::loseSurfaces();
  dd::SurfaceDesc2 locked;
  EXPECT_EQ(dd::kSurfaceLost, surface->lock(nullptr, &locked, dd::kLockWait, nullptr));
  dd::testHooks().restoreFails = true;
  EXPECT_NE(dd::kOk, object->restoreAllSurfaces());
  EXPECT_EQ(dd::kSurfaceLost, surface->lock(nullptr, &locked, dd::kLockWait, nullptr));
  dd::testHooks().restoreFails = false;
  EXPECT_EQ(dd::kOk, object->restoreAllSurfaces());
  EXPECT_EQ(dd::kOk, surface->lock(nullptr, &locked, dd::kLockWait, nullptr));
  surface->unlock(nullptr);
  dd::testHooks().cooperativeLevel = dd::kWrongMode;
  EXPECT_EQ(dd::kWrongMode, object->testCooperativeLevel());
}

}  // namespace
