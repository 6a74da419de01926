// The download engine against the counting origin: an ffmpeg-made presentation downloaded
// whole plays like its origin; a download ended by force mid-way (a child process of the
// test) resumes without fetching merged segments again and plays with the same frame hashes;
// folders outside the root, answers other than 200/206 after redirects and short bodies
// fail with their codes.

#include "EngineFixtures.h"
#include "LocalServer.h"
#include "TestServer.h"
#include "WaitUntil.h"

#include "csm/DownloadEngine.h"
#include "csm/DownloadStateFile.h"
#include "csm/Memory.h"
#include "csm/Session.h"
#include "csm/cmc.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

using csmtest::CountingOrigin;
using csmtest::framemd5;
using csmtest::framemd5Of;
using csmtest::readText;
using csmtest::renditionFolder;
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
  // "type:NAME" of the lists that came with 112 and 115; the URIs of 116's variants.
  std::vector<std::string> missing, offered, variants;
  static void on(int code, void* data, void* user) {
    auto* s = static_cast<Statuses*>(user);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->codes.push_back(code);
    if (data && (code == CSM_DOWNLOAD_MISSING_RENDITIONS || code == CSM_DOWNLOAD_RENDITIONS)) {
      auto* list = static_cast<const csm_rendition_list*>(data);
      auto& into = code == CSM_DOWNLOAD_RENDITIONS ? s->offered : s->missing;
      for (int i = 0; i < list->count; ++i)
        into.push_back(std::to_string(list->entries[i].type) + ":" +
                       (list->entries[i].name ? list->entries[i].name : ""));
    }
    if (data && code == CSM_DOWNLOAD_VARIANTS) {
      auto* list = static_cast<const csm_variant_list*>(data);
      for (int i = 0; i < list->count; ++i)
        s->variants.push_back(list->entries[i].uri ? list->entries[i].uri : "");
    }
  }
};

// A wanted list of (type, NAME) pairs, as a session hands it over.
struct WantedList {
  std::vector<std::string> names;
  std::vector<csm_rendition> entries;
  csm_rendition_list list{};
  WantedList(std::initializer_list<std::pair<int, const char*>> pairs) {
    for (const auto& p : pairs) names.push_back(p.second);
    for (size_t i = 0; i < names.size(); ++i) {
      csm_rendition r{};
      r.type = (pairs.begin() + i)->first;
      r.name = names[i].data();
      entries.push_back(r);
    }
    list.count = int32_t(entries.size());
    list.entries = entries.data();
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
  int download(const std::string& url, const std::string& folder, bool probe = false,
               const csm_rendition_list* wanted = nullptr, bool prepareOnly = false) {
    csm_download_engine* e = nullptr;
    EXPECT_EQ(0, csm_download_engine_create(&e));
    csm_download_engine_set(e, CSM_DOWNLOAD_PROBE, probe ? 1 : 0);
    csm_download_engine_set(e, CSM_DOWNLOAD_WANTED, wanted);
    csm_download_engine_set(e, CSM_DOWNLOAD_PREPARE_ONLY, prepareOnly ? 1 : 0);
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

// ---- renditions ----

TEST_F(DownloadEngineTest, WantedRenditionsAreStoredBesideTheVariantAndPlayLikeTheOrigin) {
  renditionFolder();
  std::string folder = root_ + "/renditions";
  WantedList wanted{{0, "English"}, {2, "Subs"}};
  ASSERT_EQ(CSM_DOWNLOAD_MERGED,
            download(origin_->url("/renditions/master.m3u8"), folder, false, &wanted.list));
  // What the master offers went out first: every entry, and the one variant.
  EXPECT_EQ(statuses_.offered,
            (std::vector<std::string>{"0:English", "0:Deutsch", "2:Subs", "3:CC"}));
  EXPECT_EQ(statuses_.variants, std::vector<std::string>{"r0.m3u8"});
  // Every segment was fetched once.
  EXPECT_EQ(origin_->count("/renditions/r0_0.ts"), 1);
  EXPECT_EQ(origin_->count("/renditions/rEnglish_3.ts"), 1);
  EXPECT_EQ(origin_->count("/renditions/sub1.vtt"), 1);
  // The local master names the stored renditions by their local playlists and drops the
  // entries nobody wanted (the closed captions too, so the variant loses their group).
  std::string master = readText(folder + "/" + CSM_DOWNLOAD_MASTER);
  EXPECT_NE(master.find("NAME=\"English\""), std::string::npos) << master;
  EXPECT_NE(master.find("URI=\"playlist_a00.m3u8\""), std::string::npos) << master;
  EXPECT_NE(master.find("URI=\"playlist_s01.m3u8\""), std::string::npos) << master;
  EXPECT_EQ(master.find("CLOSED-CAPTIONS"), std::string::npos) << master;
  EXPECT_EQ(master.find("Deutsch"), std::string::npos) << master;
  EXPECT_NE(master.find("AUDIO=\"aud\""), std::string::npos) << master;
  EXPECT_NE(master.find("SUBTITLES=\"sub\""), std::string::npos) << master;
  EXPECT_NE(master.find("\nplaylist_v00.m3u8\n"), std::string::npos) << master;
  // Pictures and sound decode as from the origin.
  std::string origin = origin_->url("/renditions/master.m3u8");
  std::string local = folder + "/" + CSM_DOWNLOAD_MASTER;
  EXPECT_EQ(framemd5Of(local, "0:v"), framemd5Of(origin, "0:v"));
  // The same sound (ffmpeg stamps the origin's first audio segment differently: compare
  // the frames' hashes).
  auto hashes = [](const std::string& framemd5) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = framemd5.find('\n', at)) != std::string::npos) {
      size_t end = framemd5.find('\n', at + 1);
      std::string line = framemd5.substr(at + 1, end == std::string::npos ? end : end - at - 1);
      if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 1));
      ++at;
    }
    return out;
  };
  std::vector<std::string> sound = hashes(framemd5Of(local, "0:a"));
  EXPECT_GT(sound.size(), 100u);  // 3 s of AAC frames came out
  EXPECT_EQ(sound, hashes(framemd5Of(origin_->url("/renditions/rEnglish.m3u8"), "0:a")));
  // The subtitle file holds both cues' files whole, addressed by byte ranges.
  std::string cues = readText(renditionFolder() + "/sub0.vtt") + readText(renditionFolder() + "/sub1.vtt");
  EXPECT_EQ(readText(folder + "/media_s01.vtt"), cues);
  std::string subs = readText(folder + "/playlist_s01.m3u8");
  EXPECT_NE(subs.find("#EXT-X-BYTERANGE:" + std::to_string(readText(renditionFolder() + "/sub0.vtt").size()) + "@0"),
            std::string::npos) << subs;
  EXPECT_NE(subs.find("#EXT-X-ENDLIST"), std::string::npos) << subs;
}

TEST_F(DownloadEngineTest, AWantedRenditionTheMasterLacksFailsWithTheMissingOnes) {
  renditionFolder();
  std::string folder = root_ + "/lacking";
  WantedList wanted{{0, "English"}, {0, "Francais"}};
  EXPECT_EQ(CSM_DOWNLOAD_MISSING_RENDITIONS,
            download(origin_->url("/renditions/master.m3u8"), folder, false, &wanted.list));
  EXPECT_EQ(statuses_.missing, std::vector<std::string>{"0:Francais"});
  // Nothing was planned or fetched.
  EXPECT_NE(0, access((folder + "/" + CSM_DOWNLOAD_MASTER).c_str(), F_OK));
  EXPECT_EQ(origin_->count("/renditions/r0.m3u8"), 0);
  EXPECT_EQ(origin_->count("/renditions/rEnglish.m3u8"), 0);
}

TEST_F(DownloadEngineTest, SegmentsArePlannedRoundRobinOverTheRenditionsVariantLast) {
  renditionFolder();
  std::string folder = root_ + "/plan";
  WantedList wanted{{0, "English"}, {2, "Subs"}};
  ASSERT_EQ(0, download(origin_->url("/renditions/master.m3u8"), folder, false, &wanted.list,
                        true));
  // Audio (4 segments) is entry 0, subtitles (2) entry 1, the variant (3) entry 2.
  csm_state_file* f = nullptr;
  ASSERT_EQ(0, csm_state_file_open(folder.c_str(), CSM_STATE_FILE_DOWNLOAD, &f));
  csm_state_file_rewind(f);
  std::vector<int> order;
  std::vector<std::string> urls;
  csm_segment_record s{};
  uint32_t offset = 0;
  while (csm_state_file_find(f, CSM_STATE_SEGMENT, nullptr, 0, &s, &offset) == 0) {
    order.push_back(s.rendition);
    urls.push_back(s.url);
    EXPECT_EQ(std::string(s.sequence).size(), 8u);
    csm_segment_record_clear(&s);
  }
  csm_state_file_close(f);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 2, 0}));
  ASSERT_EQ(urls.size(), 9u);
  EXPECT_EQ(urls[1], origin_->url("/renditions/sub0.vtt"));
  EXPECT_EQ(urls[8], origin_->url("/renditions/rEnglish_3.ts"));
  // Prepare-only fetches no segment.
  EXPECT_EQ(origin_->count("/renditions/r0_0.ts"), 0);
}

TEST_F(DownloadEngineTest, WithoutAWantedListEveryOfferedRenditionIsStoredAndResumes) {
  renditionFolder();
  std::string folder = root_ + "/all";
  ASSERT_EQ(CSM_DOWNLOAD_MERGED, download(origin_->url("/renditions/master.m3u8"), folder));
  std::string master = readText(folder + "/" + CSM_DOWNLOAD_MASTER);
  EXPECT_NE(master.find("URI=\"playlist_a00.m3u8\""), std::string::npos) << master;
  EXPECT_NE(master.find("URI=\"playlist_a01.m3u8\""), std::string::npos) << master;
  EXPECT_NE(master.find("URI=\"playlist_s02.m3u8\""), std::string::npos) << master;
  // A second run finds everything merged: it resumes over the same table and fetches nothing.
  ASSERT_EQ(CSM_DOWNLOAD_COMPLETE, download(origin_->url("/renditions/master.m3u8"), folder));
  EXPECT_EQ(origin_->count("/renditions/master.m3u8"), 1);
  EXPECT_EQ(origin_->count("/renditions/sub1.vtt"), 1);
  // A missing rendition file makes it a fresh start.
  ASSERT_EQ(0, std::remove((folder + "/original_s02.m3u8").c_str()));
  ASSERT_EQ(CSM_DOWNLOAD_MERGED, download(origin_->url("/renditions/master.m3u8"), folder));
  EXPECT_EQ(origin_->count("/renditions/sub1.vtt"), 2);
}

TEST_F(DownloadEngineTest, EncryptedSegmentsKeepTheirKeyWithAnAbsoluteUriAndAnExplicitVector) {
  // Segments encrypted under one key, the vector left to the sequence numbers (5, 6, 7).
  std::string dir = streamFolder() + "/encrypted";
  std::string key = "000102030405060708090a0b0c0d0e0f";
  csmtest::run("mkdir -p " + dir);
  std::string keyBytes;
  for (size_t i = 0; i < key.size(); i += 2) keyBytes += char(std::stoi(key.substr(i, 2), nullptr, 16));
  writeText(dir + "/k.key", keyBytes);
  std::string playlist =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:5\n"
      "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n";
  for (int i = 0; i < 3; ++i) {
    char iv[33];
    std::snprintf(iv, sizeof iv, "%032x", 5 + i);
    csmtest::run("openssl aes-128-cbc -K " + key + " -iv " + iv + " -in " + streamFolder() +
                 "/seg" + std::to_string(i) + ".ts -out " + dir + "/e" + std::to_string(i) + ".ts");
    playlist += "#EXTINF:1.000000,\ne" + std::to_string(i) + ".ts\n";
  }
  playlist += "#EXT-X-ENDLIST\n";
  writeText(dir + "/enc.m3u8", playlist);
  std::string folder = root_ + "/encrypted";
  ASSERT_EQ(CSM_DOWNLOAD_MERGED, download(origin_->url("/encrypted/enc.m3u8"), folder));
  std::string local = readText(folder + "/playlist_v00.m3u8");
  EXPECT_NE(local.find("#EXT-X-KEY:METHOD=AES-128,URI=\"" + origin_->url("/encrypted/k.key") +
                       "\",IV=0x00000000000000000000000000000005\n"),
            std::string::npos)
      << local;
  // The vector changes with every segment, so every segment carries its key line.
  EXPECT_NE(local.find("IV=0x00000000000000000000000000000007"), std::string::npos) << local;
  EXPECT_EQ(framemd5Of(folder + "/" + CSM_DOWNLOAD_MASTER, "0:v"),
            framemd5(origin_->url("/index.m3u8")));
}

// An engine destroyed at any point of its work: right after its start (while it fetches the
// master playlist) and a little later (while segments transfer). Each destroy cancels what
// runs and returns; no completion reaches the engine once it is gone.
TEST_F(DownloadEngineTest, AnEngineDestroyedRightAfterItsStartStopsCleanly) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::string folder = root_ + "/show" + std::to_string(round);
    {
      std::lock_guard<std::mutex> lock(statuses_.mutex);
      statuses_.codes.clear();
    }
    csm_download_engine* e = nullptr;
    ASSERT_EQ(0, csm_download_engine_create(&e));
    csm_download_engine_set(e, CSM_DOWNLOAD_CHANNEL, channel_);
    csm_download_engine_set(e, CSM_DOWNLOAD_SOURCE_URL, origin_->url("/index.m3u8").c_str());
    csm_download_engine_set(e, CSM_DOWNLOAD_ROOT, root_.c_str());
    csm_download_engine_set(e, CSM_DOWNLOAD_FOLDER, folder.c_str());
    csm_download_engine_set(e, CSM_DOWNLOAD_BANDWIDTH, 500000u, 0u);
    csm_download_engine_set(e, CSM_DOWNLOAD_PARALLEL, 3);
    csm_download_engine_set(e, CSM_DOWNLOAD_STATUS_CALLBACK, &Statuses::on);
    csm_download_engine_set(e, CSM_DOWNLOAD_STATUS_USER, &statuses_);
    ASSERT_EQ(0, csm_download_engine_start(e));
    if (round % 2 == 1) {
      // Until its segments transfer (the status 101 comes as the first one is sent).
      EXPECT_TRUE(testclock::waitUntil([&] {
        std::lock_guard<std::mutex> lock(statuses_.mutex);
        return !statuses_.codes.empty();
      }));
    }
    EXPECT_EQ(0, csm_download_engine_destroy(e));
  }
}

// A destroy while a segment's body waits behind the origin's gate cancels the transfers; the
// cancellations are the owner's own stop, not a failure: the engine reports only the plan
// and the start (a session above it would pass a 104 on as the session's failure).
TEST_F(DownloadEngineTest, ADestroyDuringTransfersReportsNoFailure) {
  derivePlaylist("held.m3u8",
                 [](const std::string& line) { return line == "seg2.ts" ? "gate/" + line : line; });
  csm_download_engine* e = nullptr;
  ASSERT_EQ(0, csm_download_engine_create(&e));
  csm_download_engine_set(e, CSM_DOWNLOAD_CHANNEL, channel_);
  csm_download_engine_set(e, CSM_DOWNLOAD_SOURCE_URL, origin_->url("/held.m3u8").c_str());
  csm_download_engine_set(e, CSM_DOWNLOAD_ROOT, root_.c_str());
  csm_download_engine_set(e, CSM_DOWNLOAD_FOLDER, (root_ + "/held").c_str());
  csm_download_engine_set(e, CSM_DOWNLOAD_BANDWIDTH, 500000u, 0u);
  csm_download_engine_set(e, CSM_DOWNLOAD_PARALLEL, 3);
  csm_download_engine_set(e, CSM_DOWNLOAD_STATUS_CALLBACK, &Statuses::on);
  csm_download_engine_set(e, CSM_DOWNLOAD_STATUS_USER, &statuses_);
  ASSERT_EQ(0, csm_download_engine_start(e));
  EXPECT_TRUE(csmtest::waitFor([&] { return origin_->count("/gate/seg2.ts") == 1; }));
  EXPECT_EQ(0, csm_download_engine_destroy(e));
  std::lock_guard<std::mutex> lock(statuses_.mutex);
  EXPECT_EQ(statuses_.codes, (std::vector<int>{CSM_DOWNLOAD_PLANNED, CSM_DOWNLOAD_STARTED}));
}
