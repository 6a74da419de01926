// The engine tests' origin and stream.

#include "EngineFixtures.h"

#include "TestServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace csmtest {

namespace {

constexpr char kOriginScript[] =
    "import http.server,os,sys,threading,urllib.parse\n"
    "os.chdir(sys.argv[1])\n"
    "counts={}\n"
    "gate=threading.Event()\n"
    "class H(http.server.SimpleHTTPRequestHandler):\n"
    "  def log_message(self,*a): pass\n"
    "  def do_GET(self):\n"
    "    u=urllib.parse.urlsplit(self.path)\n"
    "    counts[u.path]=counts.get(u.path,0)+1\n"
    "    if u.path=='/count':\n"
    "      b=str(counts.get(urllib.parse.parse_qs(u.query)['p'][0],0)).encode()\n"
    "      return self.answer(200,b)\n"
    "    if u.path=='/open':\n"
    "      gate.set(); return self.answer(200,b'open')\n"
    "    if u.path=='/moved':\n"
    "      self.send_response(302)\n"
    "      self.send_header('Location',urllib.parse.parse_qs(u.query)['to'][0])\n"
    "      self.send_header('Content-Length','0'); self.end_headers(); return\n"
    "    if u.path.startswith('/gate/'):\n"
    "      b=open(u.path[6:],'rb').read()\n"
    "      self.send_response(200); self.send_header('Content-Length',str(len(b)))\n"
    "      self.end_headers(); self.wfile.flush(); gate.wait(20); self.wfile.write(b); return\n"
    "    return super().do_GET()\n"
    "  def answer(self,code,b):\n"
    "    self.send_response(code); self.send_header('Content-Length',str(len(b)))\n"
    "    self.end_headers(); self.wfile.write(b)\n"
    "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),H)\n"
    "s.handle_error=lambda *a: None\n"
    "print(s.server_port,flush=True)\n"
    "s.serve_forever()\n";

}  // namespace

CountingOrigin::CountingOrigin(const std::string& folder) {
  const char* argv[] = {CSM_TEST_PYTHON, "-c", kOriginScript, folder.c_str(), nullptr};
  std::string digits;
  pid_ = spawnReadingLine(argv, &digits);
  port_ = std::atoi(digits.c_str());
}

CountingOrigin::~CountingOrigin() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string CountingOrigin::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int CountingOrigin::count(const std::string& path) const {
  return std::atoi(curl("'" + url("/count?p=" + path) + "'").c_str());
}

const std::string& streamFolder() {
  static const std::string folder = [] {
    char name[] = "/tmp/csm_engine_XXXXXX";
    std::string dir = mkdtemp(name) ? name : "/tmp";
    run("cd " + dir +
        " && ffmpeg -v error -f lavfi -i testsrc=duration=3:size=64x64:rate=10 "
        "-c:v libx264 -g 10 -hls_time 1 -hls_playlist_type vod "
        "-hls_segment_filename 'seg%d.ts' index.m3u8");
    static char made[sizeof(name)];
    std::snprintf(made, sizeof(made), "%s", dir.c_str());
    std::atexit([] { run(std::string("rm -rf ") + made); });
    return dir;
  }();
  return folder;
}

const std::string& renditionFolder() {
  static const std::string folder = [] {
    std::string dir = streamFolder() + "/renditions";
    run("mkdir -p " + dir + " && cd " + dir +
        " && ffmpeg -v error -f lavfi -i testsrc=duration=3:size=64x64:rate=10 "
        "-f lavfi -i sine=duration=3 -map 0:v -map 1:a -c:v libx264 -g 10 -c:a aac -b:a 32k "
        "-f hls -hls_time 1 -hls_playlist_type vod "
        "-var_stream_map 'v:0,agroup:aud a:0,agroup:aud,name:English' "
        "-hls_segment_filename 'r%v_%d.ts' 'r%v.m3u8'");
    writeText(dir + "/sub0.vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\nHello\n");
    writeText(dir + "/sub1.vtt", "WEBVTT\n\n00:00:01.500 --> 00:00:03.000\nWorld\n");
    writeText(dir + "/subs.m3u8",
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
              "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:1.5,\nsub0.vtt\n#EXTINF:1.5,\nsub1.vtt\n"
              "#EXT-X-ENDLIST\n");
    writeText(dir + "/master.m3u8",
              "#EXTM3U\n#EXT-X-VERSION:4\n"
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",DEFAULT=YES,"
              "URI=\"rEnglish.m3u8\"\n"
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Deutsch\",URI=\"rEnglish.m3u8\"\n"
              "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"sub\",NAME=\"Subs\",URI=\"subs.m3u8\"\n"
              "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"CC\",INSTREAM-ID=\"CC1\"\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=500000,CODECS=\"avc1.f4000a,mp4a.40.2\",AUDIO=\"aud\","
              "SUBTITLES=\"sub\",CLOSED-CAPTIONS=\"cc\"\nr0.m3u8\n");
    return dir;
  }();
  return folder;
}

std::string framemd5Of(const std::string& url, const std::string& map) {
  return run("ffmpeg -v error -protocol_whitelist file,http,tcp,crypto -i '" + url + "' -map " +
             map + " -f framemd5 - 2>&1");
}

std::string framemd5(const std::string& url) {
  return run("ffmpeg -v error -i '" + url + "' -map 0:v -f framemd5 - 2>&1");
}

// A stored folder: the origin's segments back to back in "all.ts", described by "all.m3u8"
// (kind 2) or "all.mpd" (kind 1), with "ts_list.m3u8".
void storeFolder(const std::string& folder, bool mpd) {
  csmtest::run("mkdir -p '" + folder + "'");
  std::string all, playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
  std::string durations, ranges;
  std::string index = readText(streamFolder() + "/index.m3u8");
  for (int i = 0; i < 3; ++i) {
    std::string seg = readText(streamFolder() + "/seg" + std::to_string(i) + ".ts");
    std::string range =
        "all.ts?RANGE=" + std::to_string(seg.size()) + "-" + std::to_string(all.size());
    playlist += "#EXTINF:1.000000,\n" + range + "\n";
    durations += "<S d=\"1000\"/>";
    ranges += "<SegmentURL media=\"" + range + "\"/>";
    all += seg;
  }
  playlist += "#EXT-X-ENDLIST\n";
  csmtest::writeText(folder + "/all.ts", all);
  csmtest::writeText(folder + "/ts_list.m3u8", playlist);
  if (mpd)
    csmtest::writeText(
        folder + "/all.mpd",
        "<MPD><Period><AdaptationSet><Representation><SegmentList><SegmentTimeline>" + durations +
            "</SegmentTimeline>" + ranges +
            "</SegmentList></Representation></AdaptationSet></Period></MPD>");
  else
    csmtest::writeText(folder + "/all.m3u8", playlist);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace csmtest
