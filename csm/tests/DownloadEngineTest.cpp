// The download engine against the counting origin: an ffmpeg-made presentation downloaded
// whole plays like its origin; a download ended by force mid-way (a child process of the
// test) resumes without fetching merged segments again and plays with the same frame hashes;
// folders outside the root, answers other than 200/206 after redirects and short bodies
// fail with their codes.

#include "EngineFixtures.h"
#include "LocalServer.h"
#include "TestServer.h"

#include "csm/DownloadEngine.h"
#include "csm/DownloadStateFile.h"
#include "csm/Memory.h"
#include "csm/cmc.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

using csmtest::CountingOrigin;
using csmtest::framemd5;
using csmtest::readText;
using csmtest::streamFolder;
using csmtest::writeText;

namespace {

// The tool as a child process with its output on a pipe.
struct Tool {
  pid_t pid = -1;
  FILE* out = nullptr;
  Tool(const std::vector<std::string>& arguments) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    std::string program = CSM_DOWNLOAD_TOOL;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out = fdopen(fds[0], "r");
  }
  ~Tool() {
    if (out) fclose(out);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  // Lines until one starts with `prefix` (true) or the output ends (false).
  bool readUntil(const std::string& prefix, std::string* all) {
    char line[512];
    while (out && std::fgets(line, sizeof line, out)) {
      *all += line;
      if (std::string(line).rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  int exitCode() {
    std::string rest;
    readUntil("\x01", &rest);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void killNow() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

std::string scratch() {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  std::string t = std::string(root ? root : "/tmp") + "/csm_download_XXXXXX";
  return mkdtemp(t.data()) ? t : "/tmp";
}

// The playlist's segment lines rewritten by `change`.
void derivePlaylist(const std::string& name,
                    const std::function<std::string(const std::string&)>& change) {
  std::string text = readText(streamFolder() + "/index.m3u8"), out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    out += (line.rfind("seg", 0) == 0 ? change(line) : line) + "\n";
    at = end + 1;
  }
  writeText(streamFolder() + "/" + name, out);
}

struct Statuses {
  std::mutex mutex;
  std::vector<int> codes;
  static void on(int code, void*, void* user) {
    auto* s = static_cast<Statuses*>(user);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->codes.push_back(code);
  }
};

class DownloadEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    csm_handle_table_acquire();
    origin_ = new CountingOrigin(streamFolder());
    root_ = scratch();
    ASSERT_EQ(0, cmc_create(&channel_));
  }
  void TearDown() override {
    cmc_destroy(channel_);
    delete origin_;
    csmtest::run("rm -rf '" + root_ + "'");
    csm_handle_table_release();
  }
  // Runs one download in this process; its outcome.
  int download(const std::string& url, const std::string& folder, bool probe = false) {
    csm_download_engine* e = nullptr;
    EXPECT_EQ(0, csm_download_engine_create(&e));
    csm_download_engine_set(e, CSM_DOWNLOAD_PROBE, probe ? 1 : 0);
    csm_download_engine_set(e, CSM_DOWNLOAD_CHANNEL, channel_);
    csm_download_engine_set(e, CSM_DOWNLOAD_SOURCE_URL, url.c_str());
    csm_download_engine_set(e, CSM_DOWNLOAD_ROOT, root_.c_str());
    csm_download_engine_set(e, CSM_DOWNLOAD_FOLDER, folder.c_str());
    csm_download_engine_set(e, CSM_DOWNLOAD_BANDWIDTH, 500000u, 0u);
    csm_download_engine_set(e, CSM_DOWNLOAD_STATUS_CALLBACK, &Statuses::on);
    csm_download_engine_set(e, CSM_DOWNLOAD_STATUS_USER, &statuses_);
    EXPECT_EQ(0, csm_download_engine_start(e));
    int outcome = csm_download_engine_wait(e);
    csm_download_engine_destroy(e);
    return outcome;
  }

  CountingOrigin* origin_ = nullptr;
  std::string root_;
  int channel_ = -1;
  Statuses statuses_;
};

TEST_F(DownloadEngineTest, ADownloadedPresentationPlaysLikeItsOrigin) {
  std::string folder = root_ + "/show";
  ASSERT_EQ(CSM_DOWNLOAD_MERGED, download(origin_->url("/index.m3u8"), folder));
  EXPECT_EQ(statuses_.codes, (std::vector<int>{100, 101, 102}));
  EXPECT_EQ(framemd5(folder + "/" + CSM_DOWNLOAD_MASTER), framemd5(origin_->url("/index.m3u8")));
  // One media file holds the segments back to back; nothing temporary is left.
  std::string media;
  for (int i = 0; i < 3; ++i)
    media += readText(streamFolder() + "/seg" + std::to_string(i) + ".ts");
  EXPECT_EQ(readText(folder + "/media_v00.ts"), media);
  EXPECT_EQ(csmtest::run("ls '" + folder + "' | grep -c tmp"), "0\n");
  // The stored master names the media playlist as one variant of the configured bandwidth.
  EXPECT_NE(
      readText(folder + "/" + CSM_DOWNLOAD_SOURCE_MASTER).find("BANDWIDTH=500000\ndummy_uri.m3u8"),
      std::string::npos);
}

TEST_F(DownloadEngineTest, AKilledDownloadResumesAndPlaysTheSame) {
  // The last segment's body waits behind the origin's gate.
  derivePlaylist("gated.m3u8",
                 [](const std::string& line) { return line == "seg2.ts" ? "gate/" + line : line; });
  std::string folder = root_ + "/resumed";
  std::vector<std::string> arguments = {origin_->url("/gated.m3u8"), root_, folder, "500000", "1"};
  {
    Tool first(arguments);
    ASSERT_GT(first.pid, 0);
    std::string output;
    ASSERT_TRUE(first.readUntil("segment id=1 ", &output)) << output;
    ASSERT_TRUE(csmtest::waitFor([&] { return origin_->count("/gate/seg2.ts") == 1; }));
    first.killNow();
  }
  EXPECT_EQ(readText(folder + "/playlist_v00.m3u8").find("#EXT-X-ENDLIST"), std::string::npos);
  csmtest::curl("'" + origin_->url("/open") + "'");
  Tool second(arguments);
  std::string output;
  ASSERT_TRUE(second.readUntil("segment id=2 ", &output)) << output;
  EXPECT_EQ(output.find("segment id=0 "), std::string::npos) << output;
  EXPECT_EQ(second.exitCode(), CSM_DOWNLOAD_MERGED);
  EXPECT_EQ(origin_->count("/seg0.ts"), 1);
  EXPECT_EQ(origin_->count("/seg1.ts"), 1);
  EXPECT_EQ(framemd5(folder + "/" + CSM_DOWNLOAD_MASTER), framemd5(origin_->url("/index.m3u8")));
}

TEST_F(DownloadEngineTest, AResumeCutsWhatThePlaylistNeverGot) {
  std::string folder = root_ + "/cut";
  ASSERT_EQ(CSM_DOWNLOAD_MERGED, download(origin_->url("/index.m3u8"), folder));
  // A crash after the media file grew and before the playlist and state took the segment:
  // the last segment's lines and state are gone, the media file still holds its bytes.
  std::string playlist = readText(folder + "/playlist_v00.m3u8");
  size_t last = playlist.rfind("#EXTINF:");
  writeText(folder + "/playlist_v00.m3u8", playlist.substr(0, last));
  std::string before = readText(folder + "/media_v00.ts");
  ASSERT_EQ(CSM_DOWNLOAD_MERGED, download(origin_->url("/index.m3u8"), folder));
  EXPECT_EQ(readText(folder + "/media_v00.ts"), before);
  EXPECT_EQ(origin_->count("/seg2.ts"), 2);
  EXPECT_EQ(origin_->count("/seg0.ts"), 1);
  // A download found whole is complete at once.
  statuses_.codes.clear();
  EXPECT_EQ(CSM_DOWNLOAD_COMPLETE, download(origin_->url("/index.m3u8"), folder));
  EXPECT_EQ(statuses_.codes, (std::vector<int>{100, 101, 103}));
  EXPECT_EQ(origin_->count("/seg2.ts"), 2);
}

TEST_F(DownloadEngineTest, AMasterPlaylistGivesTheVariantOfTheBandwidth) {
  writeText(streamFolder() + "/master.m3u8",
            "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000\nnothing.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=64x64\nindex.m3u8\n");
  // A probe reads the master playlist only.
  EXPECT_EQ(CSM_DOWNLOAD_PLANNED, download(origin_->url("/master.m3u8"), "", true));
  EXPECT_EQ(CSM_DOWNLOAD_NO_MASTER, download(origin_->url("/index.m3u8"), "", true));
  std::string folder = root_ + "/variant";
  ASSERT_EQ(CSM_DOWNLOAD_MERGED, download(origin_->url("/master.m3u8"), folder));
  EXPECT_EQ(readText(folder + "/" + CSM_DOWNLOAD_MASTER),
            "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=64x64\n"
            "playlist_v00.m3u8\n");
  EXPECT_EQ(framemd5(folder + "/" + CSM_DOWNLOAD_MASTER), framemd5(origin_->url("/index.m3u8")));
  EXPECT_EQ(origin_->count("/nothing.m3u8"), 0);
}

TEST_F(DownloadEngineTest, FailuresReportTheirCodes) {
  derivePlaylist("missing.m3u8", [](const std::string& line) {
    return line == "seg1.ts" ? std::string("nothing.ts") : line;
  });
  derivePlaylist("moved.m3u8", [](const std::string& line) {
    return line == "seg1.ts" ? std::string("moved?to=/seg1.ts") : line;
  });
  struct Case {
    std::string url, folder;
    int outcome;
  };
  const Case cases[] = {
      {origin_->url("/index.m3u8"), "/tmp/elsewhere", CSM_DOWNLOAD_REFUSED},
      {origin_->url("/index.m3u8"), root_, CSM_DOWNLOAD_REFUSED},  // never the root itself
      {origin_->url("/missing.m3u8"), root_ + "/missing", CSM_DOWNLOAD_HTTP_STATUS},
      {origin_->url("/moved.m3u8"), root_ + "/moved", CSM_DOWNLOAD_MERGED},  // followed: 200
      {origin_->url("/none.m3u8"), root_ + "/none", CSM_DOWNLOAD_HTTP_STATUS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.folder);
    statuses_.codes.clear();
    EXPECT_EQ(download(c.url, c.folder), c.outcome);
    EXPECT_EQ(statuses_.codes.back(), c.outcome);
  }
  // Codes outside the table are reported as 104.
  EXPECT_EQ(csm_download_status_code(1), CSM_DOWNLOAD_FAILED);
  EXPECT_EQ(csm_download_status_code(3), CSM_DOWNLOAD_FAILED);
  EXPECT_EQ(csm_download_status_code(110), 110);
}

}  // namespace
