// Playback of an HLS variant through the streaming element, as fast as the pipeline goes.
//
// ffmpeg (libx264, native AAC) makes a 1920x1080 25 fps H.264 High + AAC-LC HLS variant of
// 2 s segments, which the local test origin (streaming/testing/origin.py) serves. Two whole processes play it from there, alternately:
//   ours       this program with --play: a GStreamer pipeline of the element "TSP" loaded
//              from libFennick.so (our engine fetches the playlist and segments, our demux
//              and H.264 and AAC decoders decode) whose pads end in fakesink sync=false, the
//              pictures asked for as I420 (the decoder's own 4:2:0 planes);
//   reference  ffmpeg -threads 1 -i <variant> -f null -  (the same video and audio decoded).
// With --threads N above 1, ours sets the element's "using_multithreaded_decoder" (the video
// decoder then runs picture jobs on the decoder host's threads, TspOs::decoderThreadCount of
// them: 4 from four processors on) and the reference is ffmpeg -threads N.
// The video sink answers the element's allocation query with GstVideoMeta, as a reader that
// takes the planes where they lie: the element then lends it the decoder's own frame stores
// (at most eight at once) instead of copying each picture into a packed buffer, as ffmpeg's
// null output takes the decoder's frame by reference. With --copy the sink does not answer, so
// every picture is copied, as for a reader of packed pictures (the player's).
// First both decodes are checked to be the same pictures: the count, and each picture's MD5
// against ffmpeg's framemd5 of the variant. Then a warm-up of each and `runs` pairs whose
// order swaps every pair; each timed run of ours must again deliver every picture with none
// dropped. Printed: frames, frames per second, CPU seconds per played second, median wall
// and CPU of each side, and the ratios ours / ffmpeg; then how long ours took to its first
// picture, how often it ran out of input after it (the element's "tsp-starvation" messages:
// the engine paces its downloads for a reader at the presentation's speed, so beyond its 30 s
// buffer a reader many times faster waits for the network), and the CPU of its busiest
// threads in one more run.
//
// Threads: without the option the element makes its video decoder without multithreading, so
// the H.264 decoder works with one job slot and writes its output planes on the calling
// thread. Each picture is one job on the element's worker pool, which the video pad waits for,
// so pictures are decoded one at a time (on whichever worker takes the job), beside the
// sound's jobs, the engine's download threads and the pads' tasks. That is the like of
// ffmpeg's -threads 1 (one decoding thread per stream); the CPU times count every thread of
// each process.
//
// The sound: the audio sink holds each buffer until the pictures are within half a second
// of it, as a sound output holds the sound to the clock. A sink that took the sound as fast
// as it came would let it run seconds ahead, and the element would then skip pictures to
// catch up with it (the check run would fail on the count).
//
// Both sides read the variant's media playlist and segments from the origin over HTTP (ours
// with the "?abrmode=vod" the engine takes for a presentation on demand). The children
// inherit this program's CPU affinity: `taskset -c 4-7 bench_playback` keeps both sides on
// the same cores.
//
// Usage: bench_playback [--seconds N] [--runs N] [--threads N] [--plugin libFennick.so]
//                       [--origin origin.py] [--keep DIR]
//                       [--copy]
//        bench_playback --play URL [--plugin libFennick.so] [--md5 FILE] [--by-thread]
//                       [--multithreaded] [--copy]
#include <gst/gst.h>
#include <gst/video/video.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Median.h"
#include "gsttsp/TspEntries.h"

namespace {

// Whether this process may lower its nice value, as the decoder host's workers do when they
// start (to -5): tried on the bench's own thread and put back at once.
bool workersRaised() {
  const int nice = getpriority(PRIO_PROCESS, 0);
  if (setpriority(PRIO_PROCESS, 0, nice - 5) != 0) return false;
  (void)setpriority(PRIO_PROCESS, 0, nice);
  return true;
}

using sentrava::bench::ChildResult;
using sentrava::bench::median;
using sentrava::bench::runChild;

constexpr int kFrameRate = 25;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kColourspaceI420 = 3;  // the element's "colorspace_output" value for I420

// ---- the playing side (--play) ------------------------------------------------------------

struct PlayState {
  std::chrono::steady_clock::time_point start;
  GstElement* pipeline = nullptr;
  std::atomic<long> frames{0};
  std::atomic<long> audioBytes{0};
  std::atomic<long> firstFrameMs{-1};
  std::atomic<long> lent{0};  // pictures in read-only memory: lent out of the decoder
  long starved = 0;  // the element's reports of no input to read, after the first picture
  FILE* md5 = nullptr;  // one line per picture when asked for
  bool md5Failed = false;
  // The sound's pace: the end time of the pictures so far, and whether they ended.
  GMutex lock;
  GCond moved;
  GstClockTime picturesUntil = 0;
  bool picturesEnded = false;
};

// How far the sound may go ahead of the pictures.
constexpr GstClockTime kSoundLead = GST_SECOND / 2;

void advancePictures(PlayState* state, GstClockTime until, bool ended) {
  g_mutex_lock(&state->lock);
  if (until != GST_CLOCK_TIME_NONE && until > state->picturesUntil) state->picturesUntil = until;
  if (ended) state->picturesEnded = true;
  g_cond_broadcast(&state->moved);
  g_mutex_unlock(&state->lock);
}

// The MD5 of a picture's Y, U and V planes without their row padding (what ffmpeg's framemd5
// hashes for yuv420p).
bool pictureMd5(GstPad* pad, GstBuffer* buffer, std::string* out) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) return false;
  GstVideoInfo info;
  const bool known = gst_video_info_from_caps(&info, caps);
  gst_caps_unref(caps);
  if (!known || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420) return false;
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return false;
  GChecksum* sum = g_checksum_new(G_CHECKSUM_MD5);
  for (guint plane = 0; plane < 3; ++plane) {
    const auto* data = static_cast<const guchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
    const int width = GST_VIDEO_FRAME_COMP_WIDTH(&frame, plane);
    const int height = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane);
    for (int row = 0; row < height; ++row) g_checksum_update(sum, data + row * stride, width);
  }
  *out = g_checksum_get_string(sum);
  g_checksum_free(sum);
  gst_video_frame_unmap(&frame);
  return true;
}

GstPadProbeReturn onPicture(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* state = static_cast<PlayState*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (state->frames.fetch_add(1) == 0) {
    state->firstFrameMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - state->start)
                              .count();
  }
  if (gst_buffer_n_memory(buffer) > 0 &&
      GST_MEMORY_IS_READONLY(gst_buffer_peek_memory(buffer, 0)))
    ++state->lent;
  if (GST_BUFFER_PTS_IS_VALID(buffer)) {
    const GstClockTime duration =
        GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0;
    advancePictures(state, GST_BUFFER_PTS(buffer) + duration, false);
  }
  if (state->md5) {
    std::string sum;
    if (pictureMd5(pad, buffer, &sum))
      std::fprintf(state->md5, "%s\n", sum.c_str());
    else
      state->md5Failed = true;
  }
  return GST_PAD_PROBE_OK;
}

// The end of the pictures ends the run, as it ends the player's playback (the audio pad
// ends only when the element is told the stream is over).
GstPadProbeReturn onVideoEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* state = static_cast<PlayState*>(data);
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
    advancePictures(state, GST_CLOCK_TIME_NONE, true);
    gst_element_post_message(
        state->pipeline,
        gst_message_new_application(GST_OBJECT(state->pipeline),
                                    gst_structure_new_empty("pictures-ended")));
  }
  return GST_PAD_PROBE_OK;
}

// The null sound sink keeps the sound with the pictures, as a sound output keeps it with the
// clock: a buffer waits until the pictures have come within kSoundLead of its time. Taken as
// fast as it comes, the sound would run seconds ahead and the element would skip pictures
// to catch up with it, as it does in a player whose pictures fall behind.
GstPadProbeReturn onSound(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* state = static_cast<PlayState*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  state->audioBytes += gst_buffer_get_size(buffer);
  if (GST_BUFFER_PTS_IS_VALID(buffer)) {
    const GstClockTime at = GST_BUFFER_PTS(buffer);
    g_mutex_lock(&state->lock);
    while (!state->picturesEnded && at > state->picturesUntil + kSoundLead)
      g_cond_wait(&state->moved, &state->lock);
    g_mutex_unlock(&state->lock);
  }
  return GST_PAD_PROBE_OK;
}

// The video sink's answer to the allocation query: it reads planes through GstVideoMeta.
GstPadProbeReturn takeVideoMeta(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
  if (GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION) return GST_PAD_PROBE_OK;
  gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
  return GST_PAD_PROBE_HANDLED;
}

GstElement* nullSink(GstElement* pipeline, GstElement* from, const char* pad, bool prerolls) {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (!sink) return nullptr;
  // Captions flow only with pictures that carry them: that sink does not wait to preroll.
  g_object_set(sink, "sync", FALSE, "qos", FALSE, "async", prerolls ? TRUE : FALSE, nullptr);
  gst_bin_add(GST_BIN(pipeline), sink);
  GstPad* src = gst_element_get_static_pad(from, pad);
  GstPad* in = gst_element_get_static_pad(sink, "sink");
  const bool linked = src && in && gst_pad_link(src, in) == GST_PAD_LINK_OK;
  if (src) gst_object_unref(src);
  if (in) gst_object_unref(in);
  return linked ? sink : nullptr;
}

// The CPU seconds of the busiest twelve threads of this process so far, busiest first, as
// "name/tid seconds" lines (from /proc/self/task).
std::string threadTimes() {
  std::vector<std::pair<double, std::string>> threads;
  const double tick = double(sysconf(_SC_CLK_TCK));
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::string stat;
    if (FILE* f = std::fopen((task.path() / "stat").c_str(), "r")) {
      char buffer[1024];
      const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
      stat.assign(buffer, n);
      std::fclose(f);
    }
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // After the name: state, then fields 4 to 13, then utime and stime (fields 14 and 15).
    unsigned long user = 0, system = 0;
    if (std::sscanf(stat.c_str() + close + 2,
                    "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                    &system) != 2)
      continue;
    threads.emplace_back(double(user + system) / tick, stat.substr(open + 1, close - open - 1) +
                                                           "/" + task.path().filename().string());
  }
  std::sort(threads.rbegin(), threads.rend());
  std::string out;
  if (threads.size() > 12) threads.resize(12);
  for (const auto& [seconds, name] : threads) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-28s %7.2f s\n", name.c_str(), seconds);
    out += line;
  }
  return out;
}

// Plays `url` to the end of its pictures; prints "frames <n> dropped <n> first-ms <n>
// audio-bytes <n> lent <n>" (the first picture's time from the program's start). 0 on success.
int play(const std::string& url, const std::string& plugin, const std::string& md5Path,
         bool byThread, bool multithreaded, bool copy) {
  PlayState state;
  state.start = std::chrono::steady_clock::now();
  g_mutex_init(&state.lock);
  g_cond_init(&state.moved);
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  GstPlugin* loaded = gst_plugin_load_file(plugin.c_str(), &error);
  if (!loaded) {
    std::fprintf(stderr, "cannot load %s: %s\n", plugin.c_str(), error ? error->message : "?");
    g_clear_error(&error);
    return 1;
  }
  gst_object_unref(loaded);
  if (!md5Path.empty() && !(state.md5 = std::fopen(md5Path.c_str(), "w"))) {
    std::fprintf(stderr, "cannot write %s\n", md5Path.c_str());
    return 1;
  }
  GstElement* pipeline = gst_pipeline_new("playback-bench");
  GstElement* tsp = gst_element_factory_make("TSP", "demux");
  if (!tsp) {
    std::fprintf(stderr, "the plug-in has no element TSP\n");
    return 1;
  }
  g_object_set(tsp, "colorspace_output", kColourspaceI420, "using_multithreaded_decoder",
               multithreaded ? TRUE : FALSE, nullptr);
  gst_bin_add(GST_BIN(pipeline), tsp);
  GstElement* video = nullSink(pipeline, tsp, "src", true);
  GstElement* audio = nullSink(pipeline, tsp, "src2", true);
  GstElement* captions = nullSink(pipeline, tsp, "src3", false);
  auto* entries =
      static_cast<TspEntryTable*>(g_object_get_data(G_OBJECT(tsp), TSP_ENTRY_TABLE_KEY));
  if (!video || !audio || !captions || !entries || entries->setUrl(tsp, url.c_str()) != 1) {
    std::fprintf(stderr, "cannot build the pipeline for %s\n", url.c_str());
    return 1;
  }
  state.pipeline = pipeline;
  GstPad* pictures = gst_element_get_static_pad(video, "sink");
  gst_pad_add_probe(pictures, GST_PAD_PROBE_TYPE_BUFFER, onPicture, &state, nullptr);
  gst_pad_add_probe(pictures, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onVideoEvent, &state, nullptr);
  if (!copy)
    gst_pad_add_probe(pictures, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, takeVideoMeta, nullptr, nullptr);
  gst_object_unref(pictures);
  GstPad* sound = gst_element_get_static_pad(audio, "sink");
  gst_pad_add_probe(sound, GST_PAD_PROBE_TYPE_BUFFER, onSound, &state, nullptr);
  gst_object_unref(sound);

  int result = 0;
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::fprintf(stderr, "the pipeline did not start\n");
    result = 1;
  }
  GstBus* bus = gst_element_get_bus(pipeline);
  // Bounded: ten minutes without an end or an error is a failure.
  while (result == 0) {
    GstMessage* m = gst_bus_timed_pop_filtered(
        bus, 600 * GST_SECOND,
        GstMessageType(GST_MESSAGE_APPLICATION | GST_MESSAGE_EOS | GST_MESSAGE_ERROR |
                       GST_MESSAGE_ELEMENT));
    if (!m) {
      std::fprintf(stderr, "no end of stream within 600 s\n");
      result = 1;
      break;
    }
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ELEMENT) {
      // The element found no unit to read (once for each time it runs dry): the downloads
      // fell behind the reading, so the pictures waited for the network, not the decoding.
      const GstStructure* what = gst_message_get_structure(m);
      if (what && gst_structure_has_name(what, "tsp-starvation") && state.firstFrameMs.load() >= 0)
        ++state.starved;
      gst_message_unref(m);
      continue;
    }
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
      GError* e = nullptr;
      gst_message_parse_error(m, &e, nullptr);
      std::fprintf(stderr, "pipeline error: %s\n", e ? e->message : "?");
      g_clear_error(&e);
      result = 1;
    }
    const bool end = GST_MESSAGE_TYPE(m) != GST_MESSAGE_ERROR;
    gst_message_unref(m);
    if (end) break;
  }
  gint dropped = 0;
  g_object_get(tsp, "dropped_frames", &dropped, nullptr);
  const std::string threads = byThread ? threadTimes() : std::string();
  // Down as the player takes it down: the pads stop, every pad ends, then the states.
  advancePictures(&state, GST_CLOCK_TIME_NONE, true);  // no sound waits any more
  entries->halt(tsp);
  entries->setEndOfStream(tsp, 1);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  if (state.md5 && std::fclose(state.md5) != 0) result = 1;
  if (state.md5Failed) {
    std::fprintf(stderr, "a picture was not I420 or could not be mapped\n");
    result = 1;
  }
  std::printf("frames %ld dropped %d first-ms %ld audio-bytes %ld lent %ld starved %ld\n",
              state.frames.load(), dropped, state.firstFrameMs.load(), state.audioBytes.load(),
              state.lent.load(), state.starved);
  std::printf("%s", threads.c_str());
  return result;
}

// ---- the driver ---------------------------------------------------------------------------

bool run(const std::vector<std::string>& argv, std::string* output = nullptr) {
  ChildResult r = runChild(argv);
  if (output) *output = r.output;
  if (r.exitCode != 0) {
    std::fprintf(stderr, "failed (%d):", r.exitCode);
    for (const std::string& a : argv) std::fprintf(stderr, " %s", a.c_str());
    std::fprintf(stderr, "\n");
  }
  return r.exitCode == 0;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The hashes of ffmpeg's framemd5 output (its last field of each picture line).
std::vector<std::string> framemd5Hashes(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& line : lines(text)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    std::string hash = line.substr(comma == std::string::npos ? 0 : comma + 1);
    hash.erase(0, hash.find_first_not_of(' '));
    out.push_back(hash);
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// ffmpeg's variant: 1080p25 in 2 s segments (a key frame at each segment's
// start), x264 High with three B-frames at a capped 5 Mbit/s over a moving test picture with
// grain, AAC-LC stereo 48 kHz at 128 kbit/s.
bool makePresentation(const std::string& folder, int seconds) {
  const std::string hls = folder + "/hls";
  if (mkdir(hls.c_str(), 0755) != 0) return false;
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  return run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "testsrc2=size=" + size + ":rate=" + std::to_string(kFrameRate), "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000", "-t", std::to_string(seconds), "-vf",
              "noise=alls=6:allf=t", "-c:v", "libx264", "-profile:v", "high", "-pix_fmt",
              "yuv420p", "-preset", "fast", "-b:v", "5M", "-maxrate", "5M", "-bufsize", "10M",
              "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-bf", "3", "-c:a", "aac",
              "-profile:a", "aac_low", "-ac", "2", "-ar", "48000", "-b:a", "128k", "-f", "hls",
              "-hls_time", "2", "-hls_playlist_type", "vod", "-hls_segment_filename",
              hls + "/v0_%03d.ts", hls + "/v0.m3u8"});
}

// The variant as ffprobe sees it: "High,1920,1080,25/1" then "LC,48000,2".
bool probeVariant(const std::string& url) {
  std::string v, a;
  if (!run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
            "stream=profile,width,height,r_frame_rate", "-of", "csv=p=0", url},
           &v) ||
      !run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
            "stream=profile,sample_rate,channels", "-of", "csv=p=0", url},
           &a))
    return false;
  const std::string wantV = "High," + std::to_string(kWidth) + "," + std::to_string(kHeight) +
                            "," + std::to_string(kFrameRate) + "/1";
  const std::vector<std::string> vl = lines(v), al = lines(a);
  std::printf("variant: video %s, audio %s\n", vl.empty() ? "?" : vl[0].c_str(),
              al.empty() ? "?" : al[0].c_str());
  return !vl.empty() && vl[0] == wantV && !al.empty() && al[0] == "LC,48000,2";
}

struct OurRun {
  long frames = -1;
  int dropped = -1;
  long firstMs = -1;
  long audioBytes = -1;
  long lent = -1;
  long starved = -1;
};

OurRun parseOurs(const std::string& output) {
  OurRun r;
  std::sscanf(output.c_str(),
              "frames %ld dropped %d first-ms %ld audio-bytes %ld lent %ld starved %ld",
              &r.frames, &r.dropped, &r.firstMs, &r.audioBytes, &r.lent, &r.starved);
  return r;
}

struct Options {
  int seconds = 60;
  int runs = 5;
  int threads = 1;  // 1: the element's option off against ffmpeg -threads 1
  bool copy = false;  // the video sink takes packed pictures only: every picture copied
  std::string plugin = PLAYBACK_BENCH_PLUGIN;
  std::string origin = PLAYBACK_BENCH_ORIGIN;
  std::string keep;
};

int bench(const std::string& self, const Options& o) {
  std::string folder = o.keep;
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/playback-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) return 1;
    folder = pattern;
  } else {
    mkdir(folder.c_str(), 0755);
  }
  // Removes the folder made here at every return (after the origin, declared below, stops).
  struct Removal {
    std::string path;
    ~Removal() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  } removal{o.keep.empty() ? folder : std::string()};
  // A GStreamer registry of the benchmark's own, made by the check run, so the timed runs
  // read a warm one and the user's is left alone.
  setenv("GST_REGISTRY", (folder + "/gst-registry.bin").c_str(), 1);
  struct stat st;
  if (stat((folder + "/hls/v0.m3u8").c_str(), &st) != 0) {
    std::printf("making a %d s 1080p25 HLS variant with ffmpeg in %s ...\n", o.seconds,
                folder.c_str());
    std::fflush(stdout);
    if (!makePresentation(folder, o.seconds)) return 1;
  }
  sentrava::bench::Helper origin;
  // The origin's own messages (clients that close kept-alive connections, say) go to a file.
  if (!origin.start({"python3", o.origin, folder}, folder + "/origin.log")) return 1;
  const std::string portLine = origin.readLine();
  if (portLine.rfind("PORT ", 0) != 0) {
    std::fprintf(stderr, "the origin did not start: %s\n", portLine.c_str());
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + portLine.substr(5) + "/hls/";
  const std::string variant = base + "v0.m3u8";
  const std::string ours = variant + "?abrmode=vod";
  if (!probeVariant(variant)) {
    std::fprintf(stderr, "the variant is not 1080p25 H.264 High + AAC-LC stereo 48 kHz\n");
    return 1;
  }

  // The same pictures: ours against ffmpeg's framemd5, frame for frame.
  std::string reference;
  if (!run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i",
            variant, "-map", "0:v", "-pix_fmt", "yuv420p", "-f", "framemd5", "-"},
           &reference))
    return 1;
  const std::vector<std::string> expected = framemd5Hashes(reference);
  const std::string md5Path = folder + "/ours.md5";
  // The element's option with threads, ffmpeg's as many threads.
  std::vector<std::string> oursCommand = {self, "--play", ours, "--plugin", o.plugin};
  if (o.threads > 1) oursCommand.push_back("--multithreaded");
  if (o.copy) oursCommand.push_back("--copy");
  std::vector<std::string> checkCommand = oursCommand;
  checkCommand.insert(checkCommand.end(), {"--md5", md5Path});
  std::string output;
  if (!run(checkCommand, &output)) return 1;
  const OurRun check = parseOurs(output);
  const std::vector<std::string> got = lines(readFile(md5Path));
  size_t firstDifference = 0;
  while (firstDifference < got.size() && firstDifference < expected.size() &&
         got[firstDifference] == expected[firstDifference])
    ++firstDifference;
  std::printf("pictures: ours %zu (dropped %d, lent %ld), ffmpeg %zu; equal MD5s up to picture "
              "%zu\n",
              got.size(), check.dropped, check.lent, expected.size(), firstDifference);
  // The sound, for the record (the pictures are what is checked): the seconds each side
  // decoded, stereo 48 kHz s16.
  std::string pcm;
  if (run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", variant, "-map",
           "0:a", "-f", "s16le", "-"},
          &pcm))
    std::printf("sound: ours %.3f s, ffmpeg %.3f s\n", double(check.audioBytes) / (48000 * 4),
                double(pcm.size()) / (48000 * 4));
  if (expected.empty() || got != expected || check.dropped != 0 ||
      check.frames != long(expected.size())) {
    std::printf("the decodes differ: no timing\n");
    return 1;
  }
  const long frames = long(expected.size());
  const double played = double(frames) / kFrameRate;

  const std::string threads = std::to_string(o.threads);
  std::vector<std::string> ffmpegCommand = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                            "error",  "-threads", threads,        "-i",
                                            variant,  "-f",       "null",         "-"};
  // With the option on our decoding runs on the decoder host's workers, which take the nice
  // value -5 where the process may lower it (a privileged one): ffmpeg's threads then run at
  // that value too, or on a loaded machine ours would take the larger share of the cores.
  if (o.threads > 1 && workersRaised())
    ffmpegCommand.insert(ffmpegCommand.begin(), {"nice", "-n", "-5"});
  std::vector<double> oursWall, oursCpu, refWall, refCpu, firstMs, starved;
  bool same = true;
  const auto timeOurs = [&](bool keep) {
    const ChildResult r = runChild(oursCommand);
    const OurRun p = parseOurs(r.output);
    if (r.exitCode != 0 || p.frames != frames || p.dropped != 0) {
      std::fprintf(stderr, "a run of ours: exit %d, %ld pictures, %d dropped\n", r.exitCode,
                   p.frames, p.dropped);
      same = false;
    }
    if (!keep) return;
    oursWall.push_back(r.wallSeconds);
    oursCpu.push_back(r.cpuSeconds);
    firstMs.push_back(double(p.firstMs));
    starved.push_back(double(p.starved));
  };
  const auto timeReference = [&](bool keep) {
    const ChildResult r = runChild(ffmpegCommand);
    if (r.exitCode != 0) same = false;
    if (!keep) return;
    refWall.push_back(r.wallSeconds);
    refCpu.push_back(r.cpuSeconds);
  };
  timeOurs(false);
  timeReference(false);
  for (int i = 0; i < o.runs; ++i) {
    if (i % 2 == 0) {
      timeOurs(true);
      timeReference(true);
    } else {
      timeReference(true);
      timeOurs(true);
    }
  }
  // Where our CPU goes: one more run, its threads' times at the end of the pictures.
  std::vector<std::string> byThreadCommand = oursCommand;
  byThreadCommand.push_back("--by-thread");
  ChildResult byThread = runChild(byThreadCommand);
  origin.stop();
  if (!same) {
    std::printf("a timed run failed or lost pictures: no ratio\n");
    return 1;
  }
  const double ow = median(oursWall), oc = median(oursCpu);
  const double rw = median(refWall), rc = median(refCpu);
  const double first = median(firstMs) / 1000;
  std::printf("%ld frames (%.1f s played), %d timed runs of each, alternating\n", frames, played,
              o.runs);
  std::string oursName = o.threads > 1 ? "ours (TSP, multithreaded decoder, fakesink"
                                       : "ours (TSP element, fakesink sync=false";
  oursName += o.copy ? ", copied):" : ", lent):";
  const std::string refName = "ffmpeg -threads " + threads + " -i <variant> -f null -:";
  std::printf("%-46s %8.1f frames/s  wall %7.3f s  CPU %7.3f s  %.3f CPU s per played s\n",
              oursName.c_str(), frames / ow, ow, oc, oc / played);
  std::printf("%-46s %8.1f frames/s  wall %7.3f s  CPU %7.3f s  %.3f CPU s per played s\n",
              refName.c_str(), frames / rw, rw, rc, rc / played);
  std::printf("ratio ours / ffmpeg: wall %.2f, CPU %.2f\n", ow / rw, oc / rc);
  std::printf("ours: first picture after %.3f s, %.1f%% of the run\n", first, 100 * first / ow);
  // The engine paces its downloads for a reader at the presentation's own speed: above its
  // buffer maximum (30 s) it waits for the level to fall in real time, so a presentation longer
  // than that, read many times faster, runs dry and the pictures wait for the downloads.
  std::printf("ours: out of input %.0f times after its first picture (median of the runs; "
              "each time the pictures wait for the downloads)\n",
              median(starved));
  const size_t threadsAt = byThread.output.find('\n');
  if (byThread.exitCode == 0 && threadsAt != std::string::npos)
    std::printf("ours, CPU by thread in one more run:\n%s", byThread.output.c_str() + threadsAt + 1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string url, md5;
  bool byThread = false, multithreaded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--play" && value) {
      url = argv[++i];
    } else if (a == "--by-thread") {
      byThread = true;
    } else if (a == "--multithreaded") {
      multithreaded = true;
    } else if (a == "--copy") {
      o.copy = true;
    } else if (a == "--threads" && value) {
      o.threads = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--md5" && value) {
      md5 = argv[++i];
    } else if (a == "--plugin" && value) {
      o.plugin = argv[++i];
    } else if (a == "--origin" && value) {
      o.origin = argv[++i];
    } else if (a == "--keep" && value) {
      o.keep = argv[++i];
    } else if (a == "--seconds" && value) {
      o.seconds = std::atoi(argv[++i]);
    } else if (a == "--runs" && value) {
      o.runs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--seconds N] [--runs N] [--threads N] [--plugin PATH] "
                   "[--origin PATH] [--keep DIR] [--copy]\n       %s --play URL [--plugin PATH] "
                   "[--md5 FILE] [--by-thread] [--multithreaded] [--copy]\n",
                   argv[0], argv[0]);
      return 2;
    }
  }
  if (!url.empty()) return play(url, o.plugin, md5, byThread, multithreaded, o.copy);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, into a file too
  if (o.seconds < 10 || o.runs < 1) {
    std::fprintf(stderr, "--seconds must be at least 10 and --runs at least 1\n");
    return 2;
  }
  // The program itself by its path, for the runs of ours.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  return bench(self, o);
}
