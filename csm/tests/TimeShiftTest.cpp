// The home-network time-shift module against a simulated set-top box (python3 on 127.0.0.1
// serving an ffmpeg-made transport stream from the "npt=" position it is asked for, with its
// time range): a live playlist that ffmpeg plays through a home-network session with the
// stream's own frames; a seek sends the box "npt=<seconds>-"; more than 10 stored segments
// pause the upstream and 5 or fewer resume it; time-range values as the box writes them.

#include "EngineFixtures.h"
#include "LocalServer.h"
#include "TestServer.h"

#include "csm/HttpTransport.h"
#include "csm/Memory.h"
#include "csm/Modules.h"
#include "csm/SeekRequest.h"
#include "csm/Session.h"
#include "csm/StreamEngine.h"
#include "csm/TimeShift.h"
#include "csm/csm.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

constexpr int kSeconds = 16;
// Five of the box's chunks: more than ten of the stream's segments, not the whole stream.
constexpr int kHoldBytes = 5 * 18800;

// The box: GET /live.ts from the TimeSeekRange position (chunked, a little at a time), HEAD
// with the same headers, /seeks the positions asked so far.
constexpr char kBoxScript[] =
    "import http.server,os,sys,threading,time\n"
    "os.chdir(sys.argv[1])\n"
    "data=open('live.ts','rb').read()\n"
    "hold=[int(sys.argv[3])]\n"
    "go=threading.Event()\n"
    "seeks=[]\n"
    "class H(http.server.BaseHTTPRequestHandler):\n"
    "  protocol_version='HTTP/1.1'\n"
    "  def log_message(self,*a): pass\n"
    "  def head(self):\n"
    "    self.send_response(200)\n"
    "    self.send_header('Content-Type','video/mp2t')\n"
    "    self.send_header('availableSeekRange.dlna.org','1 npt=0-%d'%int(sys.argv[2]))\n"
    "    self.send_header('Transfer-Encoding','chunked')\n"
    "    self.end_headers()\n"
    "  def do_HEAD(self):\n"
    "    self.head()\n"
    "  def do_GET(self):\n"
    "    if self.path=='/release':\n"
    "      go.set(); self.send_response(200); self.send_header('Content-Length','0')\n"
    "      self.end_headers(); return\n"
    "    if self.path=='/seeks':\n"
    "      b='\\n'.join(seeks).encode()\n"
    "      self.send_response(200); self.send_header('Content-Length',str(len(b)))\n"
    "      self.end_headers(); self.wfile.write(b); return\n"
    "    seek=self.headers.get('TimeSeekRange.dlna.org','')\n"
    "    seeks.append(seek)\n"
    "    n=int(seek[4:-1]) if seek.startswith('npt=') and seek.endswith('-') else 0\n"
    "    at=len(data)*n//int(sys.argv[2])//188*188\n"
    "    start,held=at,hold[0]; hold[0]=0\n"
    "    self.head()\n"
    "    try:\n"
    "      while at<len(data):\n"
    "        if held and at-start>=held: go.wait()\n"
    "        c=data[at:at+18800]; at+=len(c)\n"
    "        self.wfile.write(b'%x\\r\\n'%len(c)+c+b'\\r\\n'); self.wfile.flush(); "
    "time.sleep(0.005)\n"
    "      self.wfile.write(b'0\\r\\n\\r\\n')\n"
    "    except Exception: pass\n"
    "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),H)\n"
    "print(s.server_port,flush=True)\n"
    "s.serve_forever()\n";

const std::string& boxFolder() {
  static const std::string folder = [] {
    char name[] = "/tmp/csm_box_XXXXXX";
    std::string dir = mkdtemp(name) ? name : "/tmp";
    csmtest::run("cd " + dir +
                 " && ffmpeg -v error -f lavfi -i testsrc=duration=" + std::to_string(kSeconds) +
                 ":size=64x64:rate=10 -c:v libx264 -g 10 -f mpegts live.ts");
    static char made[sizeof(name)];
    std::snprintf(made, sizeof(made), "%s", dir.c_str());
    std::atexit([] { csmtest::run(std::string("rm -rf ") + made); });
    return dir;
  }();
  return folder;
}

class Box {
 public:
  // `range`: the seconds of the time range the box announces (the stream has kSeconds).
  // `hold`: the bytes of the first answer after which the box sends no more until release()
  // (0: it sends the whole stream), so that a store fills and its upstream pauses before the
  // stream ends however fast either side runs.
  explicit Box(int range = kSeconds, int hold = 0) {
    std::string seconds = std::to_string(range), holdBytes = std::to_string(hold);
    const char* argv[] = {CSM_TEST_PYTHON,  "-c",           kBoxScript, boxFolder().c_str(),
                          seconds.c_str(), holdBytes.c_str(), nullptr};
    std::string digits;
    pid_ = csmtest::spawnReadingLine(argv, &digits);
    port_ = std::atoi(digits.c_str());
  }
  ~Box() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string seeks() const { return csmtest::curl("'" + url("/seeks") + "'"); }
  void release() const { csmtest::curl("'" + url("/release") + "'"); }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

// The hash column of ffmpeg's frame checksums (the decoded pictures, whatever their times).
std::string hashes(const std::string& url) {
  std::istringstream lines(csmtest::framemd5(url));
  std::string line, out;
  while (std::getline(lines, line))
    if (!line.empty() && line[0] != '#') out += line.substr(line.rfind(',') + 2) + "\n";
  return out;
}

}  // namespace

TEST(TimeRange, ValuesAsTheBoxWritesThem) {
  struct Case {
    const char* value;
    bool ok;
    int live;
    int64_t start, end;
  };
  const Case cases[] = {
      {"0 npt=0-10", true, 0, 0, 10000},
      {"1 npt=2.5-10", true, 1, 2500, 10000},
      {"0 npt=3-9.250", true, 0, 3000, 9250},
      {"1 npt=1.1-2.2", true, 1, 1100, 2200},
      {"npt=0-10", false, 0, 0, 0},
      {"0 npt=0-", false, 0, 0, 0},
      {"0 npt=0-10 ", false, 0, 0, 0},
      {"0 npt=-1-10", false, 0, 0, 0},
      {"1 npt=0.123456-1", true, 1, 123, 1000},
  };
  for (const Case& c : cases) {
    csm_time_range r{};
    EXPECT_EQ(csm_time_range_parse(c.value, &r), c.ok) << c.value;
    if (!c.ok) continue;
    EXPECT_EQ(r.live, c.live) << c.value;
    EXPECT_EQ(r.start_ms, c.start) << c.value;
    EXPECT_EQ(r.end_ms, c.end) << c.value;
  }
}

TEST(TimeShift, AHomeNetworkSessionPlaysTheBoxStream) {
  CSM_Init();
  Box box;
  int session = -1;
  ASSERT_EQ(0, CSM_Create_Session(&session, 28));
  CSM_Set_Option(session, CSM_OPT_ENGINE, 0);
  CSM_Set_Option(session, CSM_OPT_SOURCE_URL, box.url("/live.ts").c_str());
  CSM_Set_Option(session, CSM_OPT_SOURCE_KIND, CSM_SOURCE_HOME_NETWORK);
  CSM_Set_Option(session, CSM_OPT_SERVING_MODE, CSM_SERVING_CLEAR);
  ASSERT_EQ(0, CSM_Start(session));
  const char* url = nullptr;
  CSM_Get_Option(session, CSM_INFO_URL, &url);
  ASSERT_NE(url, nullptr);
  std::string published = url;
  EXPECT_NE(published.find("/live.ts/hn_vod.m3u8?"), std::string::npos) << published;
  std::string playlist = csmtest::curl("'" + published + "'");
  EXPECT_NE(playlist.find("#EXT-X-MEDIA-SEQUENCE:0"), std::string::npos) << playlist;
  EXPECT_NE(playlist.find("00000000.ts?"), std::string::npos) << playlist;
  EXPECT_EQ(hashes(published), hashes(boxFolder() + "/live.ts"));
  EXPECT_EQ(box.seeks().rfind("npt=0-", 0), 0u) << box.seeks();
  CSM_Destroy_Session(session);
  CSM_Destroy();
}

namespace {

struct Pacing {
  std::atomic<int> paused{0}, resumed{0};
  static int on(const char*, int event, void*, void* user) {
    auto* p = static_cast<Pacing*>(user);
    if (event == CSM_TIME_SHIFT_EVENT_PAUSED) ++p->paused;
    if (event == CSM_TIME_SHIFT_EVENT_RESUMED) ++p->resumed;
    return 0;
  }
};

}  // namespace

TEST(TimeShift, TheStorePacesTheUpstreamAndASeekRepositionsIt) {
  csm_handle_table_acquire();
  Box box(kSeconds, kHoldBytes);
  ASSERT_LT(size_t(kHoldBytes), csmtest::readText(boxFolder() + "/live.ts").size());
  Pacing pacing;
  int table = -1;
  ASSERT_EQ(0, csm_module_table_create(&table));
  const char *shift = nullptr, *seek = nullptr, *http = nullptr;
  ASSERT_EQ(0, csm_module_register(table, CSM_MODULE_TIME_SHIFT, &Pacing::on, &pacing, &shift));
  ASSERT_EQ(0, csm_module_register(table, CSM_MODULE_SEEK_REQUEST, nullptr, nullptr, &seek));
  ASSERT_EQ(0, csm_module_register(table, CSM_MODULE_HTTP_TRANSPORT, nullptr, nullptr, &http));
  csm_module_set_option(table, shift, CSM_TIME_SHIFT_NEXT_MODULE, seek);
  csm_module_set_option(table, shift, CSM_TIME_SHIFT_URL, box.url("/live.ts").c_str());
  csm_module_set_option(table, seek, CSM_SEEK_NEXT_MODULE, http);
  csm_module_set_option(table, http, CSM_HTTP_RAW_TRANSFER_CODING, 1);
  csm_module_set_option(table, http, CSM_HTTP_PROXY_LOOKUP, 0);
  for (const char* m : {http, seek, shift}) ASSERT_EQ(0, csm_module_start(table, m));
  {
    csmtest::RunningServer server(table, shift);
    // More than 10 segments arrive before anyone asks: the upstream pauses.
    ASSERT_TRUE(csmtest::waitFor([&] { return pacing.paused.load() == 1; }));
    EXPECT_EQ(pacing.resumed.load(), 0);
    box.release();  // the rest waits in the paused transfer
    // Served down to 5 or fewer, it resumes.
    for (int n = 0; n < 12 && pacing.resumed.load() == 0; ++n) {
      char path[32];
      std::snprintf(path, sizeof path, "/live/%08d.ts", n);
      std::string body = csmtest::curl("'" + server.url(path) + "'");
      EXPECT_FALSE(body.empty()) << n;
      EXPECT_EQ(body.size() % 188, 0u) << n;
      EXPECT_EQ(body[0], 0x47) << n;
    }
    EXPECT_EQ(pacing.resumed.load(), 1);
    // A segment no longer held (a seek back) repositions the upstream at its play position.
    std::string back = csmtest::curl("'" + server.url("/live/00000002.ts") + "'");
    EXPECT_FALSE(back.empty());
    EXPECT_EQ(box.seeks(), "npt=0-\nnpt=2-");
  }
  // The time-shift module goes first: it aborts its (perhaps paused) upstream transfer, which
  // the transport waits for.
  csm_module_unregister(table, shift);
  csm_module_table_destroy(table);
  csm_handle_table_release();
}

TEST(TimeShift, TheLastSegmentOfAFinalRangeStreamsOpenEndedUntilTheStreamEnds) {
  csm_handle_table_acquire();
  Box box(8, kHoldBytes);  // a final range of segments 0 to 8 over a 16-second stream
  ASSERT_LT(size_t(kHoldBytes), csmtest::readText(boxFolder() + "/live.ts").size());
  Pacing pacing;
  int table = -1;
  ASSERT_EQ(0, csm_module_table_create(&table));
  const char *shift = nullptr, *seek = nullptr, *http = nullptr;
  ASSERT_EQ(0, csm_module_register(table, CSM_MODULE_TIME_SHIFT, &Pacing::on, &pacing, &shift));
  ASSERT_EQ(0, csm_module_register(table, CSM_MODULE_SEEK_REQUEST, nullptr, nullptr, &seek));
  ASSERT_EQ(0, csm_module_register(table, CSM_MODULE_HTTP_TRANSPORT, nullptr, nullptr, &http));
  csm_module_set_option(table, shift, CSM_TIME_SHIFT_NEXT_MODULE, seek);
  csm_module_set_option(table, shift, CSM_TIME_SHIFT_URL, box.url("/live.ts").c_str());
  csm_module_set_option(table, seek, CSM_SEEK_NEXT_MODULE, http);
  csm_module_set_option(table, http, CSM_HTTP_RAW_TRANSFER_CODING, 1);
  csm_module_set_option(table, http, CSM_HTTP_PROXY_LOOKUP, 0);
  for (const char* m : {http, seek, shift}) ASSERT_EQ(0, csm_module_start(table, m));
  char folder[] = "/tmp/csm_open_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string dir = folder;
  {
    csmtest::RunningServer server(table, shift);
    // The store fills and the upstream pauses: the stream has not ended.
    ASSERT_TRUE(csmtest::waitFor([&] { return pacing.paused.load() == 1; }));
    box.release();  // the rest waits in the paused transfer
    // The last segment of the range is answered at once, without a length ...
    auto last = std::async(std::launch::async, [&] {
      return csmtest::curl("-s -D '" + dir + "/head' -o '" + dir + "/body' -w '%{http_code}' '" +
                           server.url("/live/00000008.ts") + "'");
    });
    ASSERT_TRUE(csmtest::waitFor([&] { return !csmtest::readText(dir + "/head").empty(); }));
    // ... and the earlier segments are still served beside it; taking them resumes the
    // upstream, whose segments go on reaching the open answer until the stream ends.
    for (int n = 0; n < 8; ++n) {
      char path[32];
      std::snprintf(path, sizeof path, "/live/%08d.ts", n);
      std::string body = csmtest::curl("'" + server.url(path) + "'");
      EXPECT_FALSE(body.empty()) << n;
    }
    EXPECT_EQ(last.get(), "200");
    EXPECT_GE(pacing.resumed.load(), 1);
  }
  std::string head = csmtest::readText(dir + "/head");
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  std::string body = csmtest::readText(dir + "/body");
  std::string stream = csmtest::readText(boxFolder() + "/live.ts");
  ASSERT_GT(body.size(), size_t(1880));
  EXPECT_EQ(body.size() % 188, 0u);
  EXPECT_EQ(body[0], 0x47);
  // It ends with the stream's own end, and holds about half of it (segments 8 to 16).
  EXPECT_EQ(body.substr(body.size() - 1880), stream.substr(stream.size() - 1880));
  EXPECT_GT(body.size(), stream.size() / 4);
  EXPECT_LT(body.size(), stream.size());
  csmtest::run("rm -rf '" + dir + "'");
  csm_module_unregister(table, shift);
  csm_module_table_destroy(table);
  csm_handle_table_release();
}
