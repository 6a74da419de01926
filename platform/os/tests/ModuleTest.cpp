#include "platform/Module.h"

#include "OsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace sp = sentrava::platform;
using ostest::exists;

TEST(Module, FolderOfAnAddressAndSymbolLookup) {
  // An address inside libc: its folder is where the C library lives.
  std::string folder = sp::moduleFolderOf(reinterpret_cast<const void*>(&::getpid));
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(exists(folder));
  EXPECT_NE('/', folder.back());
  void* libc = sp::openLibrary("libc.so.6");
  ASSERT_NE(nullptr, libc);
  EXPECT_NE(nullptr, sp::findSymbol(libc, "getpid"));
  EXPECT_EQ(nullptr, sp::findSymbol(libc, "no_such_symbol_here"));
  sp::closeLibrary(libc);  // libc stays (the program holds it); the handle's count drops
  sp::closeLibrary(nullptr);
  EXPECT_EQ(nullptr, sp::openLibrary("/nonexistent/libNothing.so"));
  EXPECT_FALSE(sp::lastLibraryError().empty());
}
