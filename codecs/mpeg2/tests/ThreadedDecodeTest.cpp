// Pictures decoded as jobs on the shared worker pool, synchronised by row semaphores, are
// byte-identical to pictures decoded on the caller's thread, with 2 to 32 workers; two cores
// decoding different streams in one process at the same time do not disturb each other.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Mpeg2TestSupport.h"

namespace {

using namespace mpeg2test;

void expectSamePictures(const std::vector<Picture>& want, const std::vector<Picture>& got,
                        const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].type, want[i].type) << what << " picture " << i;
    EXPECT_EQ(got[i].damaged, want[i].damaged) << what << " picture " << i;
    EXPECT_TRUE(got[i].planes == want[i].planes) << what << " picture " << i;
  }
}

TEST(Mpeg2Threaded, JobsGiveTheCallersThreadPicturesForEveryWorkerCount) {
  struct Case {
    const char* name;
    const char* size;
    int frames;
    const char* options;
  };
  const Case cases[] = {
      {"threaded_progressive", "352x288", 13, "-g 12 -bf 2 -b:v 1M"},
      {"threaded_interlaced", "720x576", 7, "-g 6 -bf 2 -flags +ildct+ilme -b:v 4M"},
  };
  for (const Case& c : cases) {
    const std::string path = tempPath(std::string(c.name) + ".m2v");
    const Bytes stream = makeStream(path, c.size, c.frames, c.options);
    const std::vector<Picture> reference = decodeWithCore(stream);
    ASSERT_EQ(static_cast<int>(reference.size()), c.frames);
    for (int workers : {2, 4, 8, 32}) {
      DecodeOptions o;
      o.workers = workers;
      expectSamePictures(reference, decodeWithCore(stream, o),
                         std::string(c.name) + " with " + std::to_string(workers) + " workers");
    }
  }
}

TEST(Mpeg2Threaded, TwoCoresDecodeSideBySide) {
  const Bytes a = makeStream(tempPath("side_a.m2v"), "352x288", 10, "-g 5 -bf 2 -b:v 1M");
  const Bytes b =
      makeStream(tempPath("side_b.m2v"), "320x240", 10, "-g 5 -bf 2 -flags +ildct+ilme -b:v 1M");
  const std::vector<Picture> wantA = decodeWithCore(a), wantB = decodeWithCore(b);
  DecodeOptions o;
  o.workers = 4;
  std::vector<Picture> gotA, gotB;
  std::thread other([&] { gotB = decodeWithCore(b, o); });
  gotA = decodeWithCore(a, o);
  other.join();
  expectSamePictures(wantA, gotA, "first core");
  expectSamePictures(wantB, gotB, "second core");
}

}  // namespace
