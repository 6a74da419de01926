#include "common/FileUtil.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <list>
#include <string>
#include <unistd.h>
#include <vector>

TEST(WholeFiles, ReadAndWriteInOnePiece) {
  std::string folder = testsupport::freshFolder("whole");
  std::string path = folder + "/data";
  std::string content(100000, 'q');
  ASSERT_EQ(0, writeWholeFile(path.c_str(), content.data(), content.size()));
  std::vector<char> buffer(content.size());
  EXPECT_EQ(content.size(), readWholeFile(path.c_str(), buffer.data(), buffer.size()));
  EXPECT_EQ(content, std::string(buffer.begin(), buffer.end()));
  EXPECT_EQ(0u, readWholeFile(path.c_str(), buffer.data(), buffer.size() - 1));
  EXPECT_EQ(content.size(), getFileSize(path.c_str()));
  EXPECT_EQ(content.size(), getFileSize(path));
  testsupport::writeFile(folder + "/empty", "");
  EXPECT_EQ(0u, readWholeFile((folder + "/empty").c_str(), buffer.data(), buffer.size()));
  EXPECT_EQ(0u, readWholeFile((folder + "/none").c_str(), buffer.data(), buffer.size()));
  EXPECT_EQ(0u, getFileSize((folder + "/none").c_str()));
  EXPECT_EQ(2, writeWholeFile((folder + "/missing/x").c_str(), "x", 1));
}

TEST(VersionBanners, CollectsMarkedTextsEndedByZero) {
  std::string folder = testsupport::freshFolder("banners");
  struct Case {
    std::string content;
    std::list<std::string> banners;
  } cases[] = {
      {std::string("x@(#)Comp 1.0\0", 14), {"Comp 1.0"}},
      {"x@(#)Comp 1.0\n", {}},
      {std::string("@(#)B 2\0junk@(#)A 1\0@(#)\0", 25), {"A 1", "B 2"}},
      {"@(#)At end", {"At end"}},
      {std::string("@(#)") + std::string(600, 'z') + std::string("\0", 1),
       {std::string(512, 'z') + "..."}},
      {std::string("@(#)half\x01more\0", 14), {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = folder + "/f" + std::to_string(n++);
    testsupport::writeFile(path, c.content);
    std::list<std::string> banners{"kept"};
    ASSERT_EQ(0, readVersionBanners(path.c_str(), banners));
    banners.pop_front();
    EXPECT_EQ(c.banners, banners) << path;
  }
  std::list<std::string> untouched{"kept"};
  EXPECT_EQ(ENOENT, readVersionBanners((folder + "/none").c_str(), untouched));
  EXPECT_EQ(1u, untouched.size());
}

TEST(ModuleAndUser, FoldersAndNames) {
  // The common library is linked into this test program, so its folder is the program's.
  char exe[4096];
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(length, 0);
  std::string path(exe, static_cast<size_t>(length));
  EXPECT_EQ(path.substr(0, path.rfind('/')), getModuleDirectory());
  EXPECT_EQ(nullptr, loadSiblingLibrary("NoSuchLibrary"));
  EXPECT_EQ(testsupport::root() + "/data/sentrava/LocalLow/Arvenco/Sentrava", getUserDataRoot());
  EXPECT_EQ(testsupport::programFolder() + "/brand.props", getBundleFilePath("brand.props"));
  EXPECT_FALSE(getUserName().empty());
}
