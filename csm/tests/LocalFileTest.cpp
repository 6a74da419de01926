// The local file module behind the real local server, asked with curl: whole files, every form
// of byte range, 416, files outside the storage root, cancels, and ranges past 4 GiB.

#include "LocalServer.h"
#include "TestServer.h"

#include "csm/ByteRange.h"
#include "csm/LocalFile.h"
#include "csm/Memory.h"
#include "csm/Modules.h"
#include "csm/PathConfine.h"
#include "csm/Url.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string scratchFolder(const char* name) {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  std::string t = std::string(root ? root : "/tmp") + "/" + name + "_XXXXXX";
  return mkdtemp(t.data());
}

void writeFile(const std::string& path, const std::string& body) {
  std::ofstream(path, std::ios::binary) << body;
}

class LocalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    csm_handle_table_acquire();
    folder_ = scratchFolder("csm_localfile");
    root_ = folder_ + "/store";
    mkdir(root_.c_str(), 0755);
    ASSERT_EQ(0, csm_module_table_create(&table_));
    ASSERT_EQ(0, csm_module_register(table_, CSM_MODULE_LOCAL_FILE, &LocalFileTest::onEvent, this,
                                     &name_));
    EXPECT_STREQ(name_, "localfile");
    ASSERT_EQ(0, csm_module_set_option(table_, name_, CSM_LOCAL_FILE_ROOT, root_.c_str()));
    ASSERT_EQ(0, csm_module_start(table_, name_));
    server_ = new csmtest::RunningServer(table_, name_);
    body_ = csmtest::pattern(3 * 1024 * 1024 + 5);
    writeFile(root_ + "/all.ts", body_);
  }
  void TearDown() override {
    delete server_;
    csm_module_table_destroy(table_);
    csm_handle_table_release();
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  static int onEvent(const char*, int event, void*, void* user) {
    auto* t = static_cast<LocalFileTest*>(user);
    if (event != 1) t->lastEvent_ = event;
    return 0;
  }
  // curl -i of the file's path on the local server.
  std::string get(const std::string& path, const std::string& extra = "") {
    return csmtest::curl("-i " + extra + " '" + server_->url(path) + "'");
  }
  std::string url(const std::string& file) { return root_ + "/" + file; }

  std::string folder_, root_, body_;
  int table_ = 0;
  const char* name_ = nullptr;
  csmtest::RunningServer* server_ = nullptr;
  std::atomic<int> lastEvent_{0};
};

}  // namespace

TEST(ByteRange, ResolvesEveryFormAgainstTheLength) {
  struct Case {
    const char* header;
    uint64_t length;
    csm_range_kind kind;
    uint64_t first, last;
  };
  using K = csm_range_kind;
  const Case cases[] = {
      {nullptr, 10, K::kNone, 0, 0},
      {"bytes=0-4", 10, K::kSatisfiable, 0, 4},
      {"bytes=5-5", 10, K::kSatisfiable, 5, 5},
      {"bytes=100-", 1000, K::kSatisfiable, 100, 999},
      {"bytes=-500", 1000, K::kSatisfiable, 500, 999},
      {"bytes=-5000", 1000, K::kSatisfiable, 0, 999},
      {"bytes=-0", 1000, K::kUnsatisfiable, 0, 0},
      {"bytes=990-2000", 1000, K::kSatisfiable, 990, 999},
      {"bytes=1000-", 1000, K::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, K::kUnsatisfiable, 0, 0},
      {"bytes=9-3", 10, K::kNone, 0, 0},
      {"bytes=0-1,5-6", 10, K::kNone, 0, 0},
      {"items=0-1", 10, K::kNone, 0, 0},
      {"bytes=-", 10, K::kNone, 0, 0},
      {"bytes=99999999999999999999-", 10, K::kNone, 0, 0},
      {"bytes=5000000000-5000000099", 6000000000ULL, K::kSatisfiable, 5000000000ULL, 5000000099ULL},
      {" BYTES = 2 - 3 ", 10, K::kSatisfiable, 2, 3},
  };
  for (const Case& c : cases) {
    csm_byte_range r = csm_parse_byte_range(c.header, c.length);
    EXPECT_EQ(r.kind, c.kind) << (c.header ? c.header : "(null)");
    if (c.kind == K::kSatisfiable) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
  char text[64];
  csm_content_range_text({K::kUnsatisfiable, 0, 0}, 1000, text, sizeof text);
  EXPECT_STREQ(text, "bytes */1000");
}

TEST(ByteRange, HeadersReadBeforeTheLengthIsKnown) {
  struct Case {
    const char* header;
    bool present, has_first, has_last;
    uint64_t first, last;
  };
  const Case cases[] = {
      {"bytes=100-", true, true, false, 100, 0},    {"bytes=-500", true, false, true, 0, 500},
      {"bytes=5-9", true, true, true, 5, 9},        {"bytes=9-3", false, false, false, 0, 0},
      {"bytes=0-1,5-6", false, false, false, 0, 0}, {nullptr, false, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    csm_range_request r = csm_parse_range_header(c.header);
    SCOPED_TRACE(c.header ? c.header : "(null)");
    EXPECT_EQ(r.present, c.present);
    if (!c.present) continue;
    EXPECT_EQ(r.has_first, c.has_first);
    EXPECT_EQ(r.has_last, c.has_last);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.last, c.last);
  }
  // The same request resolved against two lengths.
  csm_range_request tail = csm_parse_range_header("bytes=-500");
  EXPECT_EQ(csm_resolve_byte_range(tail, 1000).first, 500u);
  EXPECT_EQ(csm_resolve_byte_range(tail, 300).first, 0u);
}

TEST(PathConfine, KeepsPathsInsideTheRoot) {
  std::string folder = scratchFolder("csm_confine");
  std::string root = folder + "/root";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/sub").c_str(), 0755);
  writeFile(root + "/sub/a.ts", "x");
  writeFile(folder + "/secret", "s");
  symlink((folder + "/secret").c_str(), (root + "/link").c_str());
  std::string real;
  EXPECT_EQ(csm_path_confine(root.c_str(), (root + "/sub/a.ts").c_str(), &real), 0);
  EXPECT_EQ(csm_path_confine(root.c_str(), "sub/a.ts", &real), 0);
  EXPECT_EQ(csm_path_confine(root.c_str(), (root + "/sub/../../secret").c_str(), &real), 3);
  EXPECT_EQ(csm_path_confine(root.c_str(), (root + "/link").c_str(), &real), 3);
  EXPECT_EQ(csm_path_confine(root.c_str(), root.c_str(), &real), 3) << "the root itself";
  EXPECT_EQ(csm_path_confine(root.c_str(), "/etc/passwd", &real), 3);
  EXPECT_EQ(csm_path_confine(root.c_str(), (root + "/missing").c_str(), &real), 4);
  EXPECT_EQ(csm_path_confine(nullptr, "/etc/passwd", &real), 3);
  EXPECT_EQ(csm_path_confine_new(root.c_str(), (root + "/new/deeper").c_str(), &real), 0);
  EXPECT_EQ(csm_path_confine_new(root.c_str(), (root + "/new/../../x").c_str(), &real), 3);
  EXPECT_EQ(csm_path_confine_new(root.c_str(), (root + "/").c_str(), &real), 3);
  EXPECT_EQ(csm_path_confine_new(root.c_str(), (folder + "/other").c_str(), &real), 3);
  EXPECT_EQ(csm_safe_extension(".ts"), ".ts");
  EXPECT_EQ(csm_safe_extension(".mp4"), ".mp4");
  EXPECT_EQ(csm_safe_extension(".aac12345"), ".aac12345");
  for (const char* bad : {".aac123456", "./../x", ".t/s", "", ".", "ts", ".t s"}) {
    EXPECT_EQ(csm_safe_extension(bad), ".ts") << bad;
  }
  EXPECT_EQ(csm_safe_extension(nullptr), ".ts");
  std::system(("rm -rf '" + folder + "'").c_str());
}

TEST_F(LocalFileTest, WholeFileAndRanges) {
  std::string whole = get(url("all.ts"));
  EXPECT_NE(whole.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(whole.find("Content-Type: video/mp2t"), std::string::npos);
  EXPECT_EQ(csmtest::responseBody(whole), body_);

  struct Case {
    const char* range;
    uint64_t first, last;
  };
  const uint64_t n = body_.size();
  for (const Case& c :
       {Case{"bytes=100-199", 100, 199}, Case{"bytes=5-5", 5, 5}, Case{"bytes=100-", 100, n - 1},
        Case{"bytes=-500", n - 500, n - 1}, Case{"bytes=1048570-2097160", 1048570, 2097160}}) {
    std::string r = get(url("all.ts"), std::string("-H 'Range: ") + c.range + "'");
    EXPECT_NE(r.find("HTTP/1.1 206"), std::string::npos) << c.range << "\n" << r.substr(0, 200);
    std::string range = "Content-Range: bytes " + std::to_string(c.first) + "-" +
                        std::to_string(c.last) + "/" + std::to_string(n);
    EXPECT_NE(r.find(range), std::string::npos) << c.range;
    EXPECT_EQ(csmtest::responseBody(r), body_.substr(c.first, c.last - c.first + 1)) << c.range;
  }
  std::string unsat = get(url("all.ts"), "-H 'Range: bytes=99999999-'");
  EXPECT_NE(unsat.find("HTTP/1.1 416"), std::string::npos);
  EXPECT_NE(unsat.find("Content-Range: bytes */" + std::to_string(n)), std::string::npos);
}

TEST_F(LocalFileTest, RefusesFilesOutsideTheRootAndReportsMissingOnes) {
  writeFile(folder_ + "/outside.ts", "secret");
  symlink((folder_ + "/outside.ts").c_str(), (root_ + "/escape.ts").c_str());
  // A path that climbs with ".." never reaches the module: the server answers 400.
  for (const std::string& path : {root_ + "/../outside.ts", root_ + "/%2E%2E/outside.ts"}) {
    std::string climbing = get(path, "--path-as-is");
    EXPECT_NE(climbing.find("HTTP/1.1 400"), std::string::npos) << climbing.substr(0, 200);
    EXPECT_EQ(climbing.find("secret"), std::string::npos);
  }
  for (const std::string& path :
       {folder_ + "/outside.ts", root_ + "/escape.ts", std::string("/etc/passwd"), root_}) {
    std::string r = get(path, "--path-as-is");
    EXPECT_NE(r.find("HTTP/1.1 403"), std::string::npos) << path << "\n" << r.substr(0, 200);
    EXPECT_EQ(r.find("secret"), std::string::npos) << path;
    EXPECT_EQ(lastEvent_.load(), CSM_LOCAL_FILE_REFUSED);
  }
  std::string missing = get(url("missing.ts"));
  EXPECT_NE(missing.find("HTTP/1.1 404"), std::string::npos);
  EXPECT_EQ(lastEvent_.load(), CSM_LOCAL_FILE_NOT_FOUND);
}

TEST_F(LocalFileTest, RangesBeyondFourGibibytes) {
  // A sparse file of 5 GiB + 100 bytes with a marker at 5 GiB.
  std::string big = url("big.ts");
  int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  const off_t at = 5LL << 30;
  ASSERT_EQ(pwrite(fd, "MARKER", 6, at), 6);
  ASSERT_EQ(ftruncate(fd, at + 100), 0);
  close(fd);
  std::string r = get(big, "-H 'Range: bytes=5368709120-5368709125'");
  EXPECT_NE(r.find("HTTP/1.1 206"), std::string::npos) << r.substr(0, 200);
  EXPECT_NE(r.find("Content-Range: bytes 5368709120-5368709125/5368709220"), std::string::npos);
  EXPECT_EQ(csmtest::responseBody(r), "MARKER");
  std::string tail = get(big, "-H 'Range: bytes=-94'");
  EXPECT_EQ(csmtest::responseBody(tail).size(), 94u);
  std::string head = csmtest::curl("-I '" + server_->url(big) + "'");
  EXPECT_NE(head.find("Content-Length: 5368709220"), std::string::npos) << head;
}

namespace {
struct Collected {
  std::mutex mutex;
  std::condition_variable done_cv;
  int status = -1, completion = -1;
  size_t bytes = 0, calls = 0;
  bool done = false;
};
int onHeaders(int, int, const csm_response* r, void* c) {
  auto* d = static_cast<Collected*>(c);
  std::lock_guard<std::mutex> lock(d->mutex);
  d->status = r->status;
  return 0;
}
int onData(int, int, const void*, size_t n, int, void* c) {
  auto* d = static_cast<Collected*>(c);
  std::lock_guard<std::mutex> lock(d->mutex);
  d->bytes += n;
  ++d->calls;
  return 0;
}
int onComplete(int, int, int status, void* c) {
  auto* d = static_cast<Collected*>(c);
  std::lock_guard<std::mutex> lock(d->mutex);
  d->completion = status;
  d->done = true;
  d->done_cv.notify_all();
  return 0;
}
}  // namespace

TEST_F(LocalFileTest, BlocksOfOneMebibyteAndCancel) {
  csm_url* u = nullptr;
  csm_url_create(&u);
  csm_url_parse(u, ("http://localhost" + url("all.ts")).c_str());
  csm_request request{};
  request.url = u;
  csm_callbacks cb{onHeaders, onData, onComplete};
  Collected whole;
  int message = 0;
  ASSERT_EQ(0, csm_message_create(&message));
  ASSERT_EQ(0, csm_module_send(table_, message, name_, &request, &cb, &whole));
  {
    std::unique_lock<std::mutex> lock(whole.mutex);
    whole.done_cv.wait(lock, [&] { return whole.done; });
  }
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.bytes, body_.size());
  EXPECT_EQ(whole.calls, 4u);  // three blocks of 1 MiB and 5 bytes
  EXPECT_EQ(whole.completion, CSM_DONE);
  csm_message_destroy(message);

  // A cancel before the worker has read everything completes with 1, once.
  Collected cancelled;
  ASSERT_EQ(0, csm_message_create(&message));
  ASSERT_EQ(0, csm_module_send(table_, message, name_, &request, &cb, &cancelled));
  int r = csm_module_cancel(table_, message, name_, CSM_CANCEL_ABORT);
  {
    std::unique_lock<std::mutex> lock(cancelled.mutex);
    cancelled.done_cv.wait(lock, [&] { return cancelled.done; });
  }
  if (r == 0) {
    EXPECT_EQ(cancelled.completion, CSM_ABORTED);
  } else {
    EXPECT_EQ(cancelled.completion, CSM_DONE);  // it had finished before the cancel came
  }
  EXPECT_EQ(csm_module_cancel(table_, message, name_, CSM_CANCEL_ABORT), 1);
  csm_message_destroy(message);
  csm_url_free(u);
}
