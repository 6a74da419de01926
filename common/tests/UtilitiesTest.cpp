#include "common/FileUtil.h"
#include "common/RateMeter.h"
#include "common/Rect.h"
#include "common/Synchronizer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

using orbel::util::Synchronizer;

TEST(Synchronizer, StaysSignalledUntilReset) {
  Synchronizer sync;
  EXPECT_FALSE(sync.timedWait(0));
  sync.signal();
  EXPECT_TRUE(sync.timedWait(0));
  EXPECT_TRUE(sync.timedWait(0));
  sync.wait();
  sync.reset();
  EXPECT_FALSE(sync.timedWait(10));
  std::thread signaller([&] { sync.signal(); });
  sync.wait();
  signaller.join();
}

TEST(CountdownLatch, ReleasesAtZero) {
  CountdownLatch latch(2);
  EXPECT_FALSE(latch.waitFor(0, 1000000));
  latch.countDown();
  EXPECT_FALSE(latch.waitFor(0, 0));
  std::thread counter([&] { latch.countDown(); });
  EXPECT_TRUE(latch.waitFor(10, 0));
  counter.join();
  EXPECT_TRUE(latch.waitFor(0, 1500000000));  // nanoseconds carry into seconds
}

TEST(RateMeter, SamplesEachSecondAndAveragesRounded) {
  RateMeter meter(5, false);
  std::vector<int> reported;
  meter.onChange = [&](int average) { reported.push_back(average); };
  EXPECT_EQ(0, meter.average());
  meter.add(10);
  meter.sampleOnce();
  EXPECT_EQ(10, meter.average());
  meter.add(10);
  meter.sampleOnce();
  EXPECT_EQ(10, meter.average());
  EXPECT_EQ((std::vector<int>{10}), reported);  // reported once, when it changed

  meter.reset();
  meter.add(-3);
  meter.add(5);
  meter.sampleOnce();
  EXPECT_EQ(2, meter.average());

  meter.reset();
  for (int v : {1, 2}) meter.add(v), meter.sampleOnce();
  EXPECT_EQ(2, meter.average());  // 1.5 rounds up
  meter.reset();
  for (int v : {1, 1, 2}) meter.add(v), meter.sampleOnce();
  EXPECT_EQ(1, meter.average());

  meter.reset();
  meter.add(-7);  // a negative accumulator samples 0 and carries over
  meter.sampleOnce();
  meter.add(10);
  meter.sampleOnce();
  EXPECT_EQ(2, meter.average());  // samples 0 and 3
  for (int i = 0; i < 10; ++i) meter.add(4), meter.sampleOnce();
  EXPECT_EQ(4, meter.average());  // only the last five samples count
}

TEST(RateMeter, WorkerStopsPromptly) {
  auto started = std::chrono::steady_clock::now();
  { RateMeter meter; }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(DeviationAverager, MovesToTheDeviatingMeanWhenTheyAreEnough) {
  DeviationAverager zero(0, 5, 10, 50);
  zero.addSample(4);
  zero.addSample(-6);  // with average 0 only the absolute distance counts
  zero.addSample(6);
  EXPECT_TRUE(zero.update());
  EXPECT_DOUBLE_EQ(0, zero.average());  // (-6 + 6) / 2

  DeviationAverager avg(100, 5, 10, 50);
  avg.addSample(108);  // 8 away: absolute passes, 8% fails
  avg.addSample(120);
  EXPECT_TRUE(avg.update());  // one of two samples deviated: 50% is enough
  EXPECT_DOUBLE_EQ(120, avg.average());
  for (double x : {121.0, 119.0, 200.0}) avg.addSample(x);
  EXPECT_FALSE(avg.update());  // one of three is not
  EXPECT_DOUBLE_EQ(120, avg.average());
  EXPECT_FALSE(avg.update());  // counts started again
}

TEST(Rect, ScalesRoundingHalvesAwayFromZero) {
  EXPECT_EQ(Rect(1, 1, 2, 2), Rect(1, 1, 3, 3).scaled(0.5f));
  EXPECT_EQ(Rect(-1, -2, 0, 0), Rect(-1, -3, 0, 0).scaled(0.5f));
  Rect r(1, 2, 3, 4);
  r += Rect(1, 1, 1, 1);
  EXPECT_EQ(Rect(2, 3, 4, 5), r);
  EXPECT_EQ(Rect(1, 1, 1, 1), r - Rect(1, 2, 3, 4));
  EXPECT_TRUE(r != Rect());
  RegionRecord region;
  region.second = Rect(0, 0, 16, 9);
  region.bytes[0] = 200, region.bytes[3] = 100;
  EXPECT_EQ(144, region.secondArea());
  EXPECT_DOUBLE_EQ(16.0 / 9.0, region.secondAspect());
  EXPECT_EQ(300, region.byteSum());
  region.scale(2);
  EXPECT_EQ(Rect(0, 0, 32, 18), region.second);
  region.zero();
  EXPECT_EQ(0, region.byteSum());
}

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
