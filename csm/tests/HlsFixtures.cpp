// ffmpeg-made playlists and a folder server for the playlist tests.

#include "HlsFixtures.h"

#include "TestServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace csmtest {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

const std::string& hlsFolder() {
  static const std::string folder = [] {
    char name[] = "/tmp/csm_hls_XXXXXX";
    std::string dir = mkdtemp(name) ? name : "/tmp";
    std::string src = "-v error -f lavfi -i testsrc=duration=3:size=64x64:rate=10 ";
    std::string x264 = "-c:v libx264 -g 10 -hls_time 1 -hls_playlist_type vod ";
    writeFile(dir + "/k.bin", std::string(16, 'K'));
    writeFile(dir + "/k.info",
              "http://keys.example/k.bin\n" + dir + "/k.bin\n00112233445566778899aabbccddeeff\n");
    run("cd " + dir + " && ffmpeg " + src +
        "-f lavfi -i sine=duration=3 -map 0:v -map 0:v -map 1:a " + x264 +
        "-c:a aac -var_stream_map 'v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud,default:yes' "
        "-master_pl_name master.m3u8 out_%v.m3u8 && ffmpeg " +
        src + x264 + "-hls_flags single_file range.m3u8 && ffmpeg " + src + x264 +
        "-hls_segment_type fmp4 -hls_flags single_file fmp4.m3u8 && ffmpeg " + src + x264 +
        "-hls_key_info_file k.info aes.m3u8");
    static char made[sizeof(name)];
    std::snprintf(made, sizeof(made), "%s", dir.c_str());
    std::atexit([] { run(std::string("rm -rf ") + made); });
    return dir;
  }();
  return folder;
}

FolderServer::FolderServer(const std::string& folder) {
  static const char kScript[] =
      "import http.server,io,os,sys\n"
      "os.chdir(sys.argv[1])\n"
      "class H(http.server.SimpleHTTPRequestHandler):\n"
      "  def log_message(self,*a): pass\n"
      "  def send_head(self):\n"
      "    r=self.headers.get('Range')\n"
      "    if not r: return super().send_head()\n"
      "    data=open(self.translate_path(self.path),'rb').read()\n"
      "    a,b=r.split('=')[1].split('-')\n"
      "    a=int(a); b=int(b) if b else len(data)-1\n"
      "    self.send_response(206)\n"
      "    self.send_header('Content-Range','bytes %d-%d/%d'%(a,b,len(data)))\n"
      "    self.send_header('Content-Length',str(b-a+1))\n"
      "    self.end_headers()\n"
      "    return io.BytesIO(data[a:b+1])\n"
      "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),H)\n"
      "print(s.server_port,flush=True)\n"
      "s.serve_forever()\n";
  const char* argv[] = {CSM_TEST_PYTHON, "-c", kScript, folder.c_str(), nullptr};
  std::string digits;
  pid_ = spawnReadingLine(argv, &digits);
  port_ = std::atoi(digits.c_str());
}

FolderServer::~FolderServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace csmtest
