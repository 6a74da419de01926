// The stand-in engine's local files: what it refuses (at once, with the status the element
// relays), units read from the file as they are asked for, and a file far larger than memory
// read through with the process bounded.
#include "tsp/FileAbrEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ResidentSize.h"

namespace {

using orbel::mox::util::MoxStatus;

std::string scratch(const std::string& name) {
  const char* root = std::getenv("TEST_TMPDIR");
  return std::string(root != nullptr ? root : "/tmp") + "/file-engine-" + name;
}

// An engine whose reported statuses the test reads.
struct Engine {
  explicit Engine(FileAbrEngine::Options options = {}) {
    AbrEngineCallbacks callbacks;
    callbacks.status = [this](const MoxStatus& status) { statuses.push_back(status); };
    engine = std::make_shared<FileAbrEngine>(std::move(callbacks), options);
  }
  bool tune(const std::string& address) {
    int32_t start = 0;
    return engine->setUrl(address, start);
  }
  // Every unit of a track, joined, and how many there were (the end-of-stream unit aside).
  std::string readTrack(int32_t track, size_t& units) {
    std::string joined;
    units = 0;
    AbrUnitRef unit;
    while (engine->nextUnit(track, unit)) {
      if (!unit->endOfStream) {
        joined.append(reinterpret_cast<const char*>(unit->data), unit->size);
        ++units;
      }
      engine->returnUnit(track, std::move(unit));
    }
    return joined;
  }
  std::shared_ptr<FileAbrEngine> engine;
  std::vector<MoxStatus> statuses;
};

}  // namespace

// A FIFO with no writer froze the server (the open blocked, a player's destroy and other pages'
// requests waited behind it); devices, the kernel's files and relative paths were opened too.
// Each is refused at once with unsupported media, a missing file as not found, and nothing is
// tuned.
TEST(FileEngine, OnlyAbsolutePathsOfRegularFilesAreOpenedAndRefusalsAreReportedAtOnce) {
  const std::string fifo = scratch("fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const std::string folder = scratch("folder");
  ::mkdir(folder.c_str(), 0700);
  const std::string good = scratch("good.ts");
  std::ofstream(good) << std::string(188, 'G');
  struct Case {
    std::string address;
    MoxStatus status;
  } cases[] = {
      {fifo, FileAbrEngine::unsupportedStatus()},
      {"file://" + fifo, FileAbrEngine::unsupportedStatus()},
      {"/dev/zero", FileAbrEngine::unsupportedStatus()},
      {"/dev/urandom", FileAbrEngine::unsupportedStatus()},
      {"/proc/self/mem", FileAbrEngine::unsupportedStatus()},
      {"file:///proc/self/status", FileAbrEngine::unsupportedStatus()},
      {folder, FileAbrEngine::unsupportedStatus()},
      {"good.ts", FileAbrEngine::unsupportedStatus()},
      {"file://tmp/good.ts", FileAbrEngine::unsupportedStatus()},
      {"", FileAbrEngine::unsupportedStatus()},
      {scratch("missing.ts"), FileAbrEngine::notFoundStatus()},
      {"file://" + scratch("missing.ts"), FileAbrEngine::notFoundStatus()},
  };
  for (const Case& c : cases) {
    Engine e;
    // On a thread of its own, so that an open that blocks fails the case and not the program:
    // a writer then lets it go.
    auto tuned = std::async(std::launch::async, [&] { return e.tune(c.address); });
    if (tuned.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << c.address << ": the tune blocked";
      int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      tuned.wait();
      if (writer >= 0) ::close(writer);
      continue;
    }
    EXPECT_FALSE(tuned.get()) << c.address;
    ASSERT_EQ(1u, e.statuses.size()) << c.address;
    EXPECT_TRUE(c.status == e.statuses[0]) << c.address << ": " << e.statuses[0].toString();
    AbrUnitRef unit;
    EXPECT_FALSE(e.engine->nextUnit(0, unit)) << c.address;
  }
  // A regular file is tuned, by path and by address, and reports nothing.
  for (const std::string& address : {good, "file://" + good}) {
    Engine e;
    EXPECT_TRUE(e.tune(address)) << address;
    EXPECT_TRUE(e.statuses.empty()) << address;
  }
}

// The units are the file's bytes in order, the last one short, each read when it is asked for:
// bytes written to the file after the tune are what the units hold.
TEST(FileEngine, UnitsAreReadFromTheFileAsTheyAreAskedFor) {
  const std::string path = scratch("units.ts");
  std::string content;
  for (int i = 0; i < 188 * 7 / 2; ++i) content += static_cast<char>('a' + i % 26);
  std::ofstream(path, std::ios::binary) << std::string(content.size(), 'x');
  FileAbrEngine::Options options;
  options.unitSize = 188;
  Engine e(options);
  ASSERT_TRUE(e.tune(path));
  std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << content;
  for (int32_t track : {0, 1}) {
    size_t units = 0;
    EXPECT_EQ(content, e.readTrack(track, units)) << track;
    EXPECT_EQ(4u, units) << track;
  }
  EXPECT_EQ(5u, e.engine->returnedUnits(0));  // the end-of-stream unit included
}

// A file of 2 GiB took 2.1 GB resident (one of 8 GiB aborted the server): a 1 GiB file read
// through from start to end leaves the process within a few units of what it held.
TEST(FileEngine, AFileFarLargerThanMemoryIsReadThroughWithTheProcessBounded) {
  const std::string path = scratch("large.ts");
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::ftruncate(fd, off_t{1} << 30));  // sparse: no disk, reads as zeros
    ::close(fd);
  }
  FileAbrEngine::Options options;
  options.unitSize = 188 * 1024;
  options.durationMs = 1000;
  ASSERT_TRUE(sentrava::platform::resetPeakResident());
  const long long before = sentrava::platform::residentBytes();
  Engine e(options);
  ASSERT_TRUE(e.tune(path));
  uint64_t bytes = 0;
  size_t units = 0;
  AbrUnitRef unit;
  while (e.engine->nextUnit(0, unit)) {
    if (!unit->endOfStream) {
      bytes += unit->size;
      ++units;
    }
    e.engine->returnUnit(0, std::move(unit));
  }
  EXPECT_EQ(uint64_t{1} << 30, bytes);
  EXPECT_EQ(((size_t{1} << 30) + options.unitSize - 1) / options.unitSize, units);
  const long long bound = sentrava::platform::kResidentPerHeldByte * (16 << 20);
  EXPECT_LT(sentrava::platform::peakResidentBytes() - before, bound);
  ::unlink(path.c_str());
}
