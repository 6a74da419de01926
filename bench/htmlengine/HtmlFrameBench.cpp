// The HTML engine's work per 1300x700 frame, in two parts, each against its floor or rival in
// the same process, one thread, runs alternating:
//   paint to present  the host window's paint (`HtmlOverlayWindow::OnPaint` of a delivered BGRA
//                     view picture: the painter's copy with the alpha bit, then the surface
//                     presented through the window's sink, an own window in memory) against a
//                     memcpy of the same 1300x700x4 bytes;
//   PNG decode        `platform::readPng` (memory form, premultiplied BGRA words) on PNG frames
//                     Chromium made of the test page, against libpng's classic reader into the
//                     same words: BGR order set, rows read straight into the output, each row
//                     then multiplied by its alpha with libpng's own `png_composite` over black
//                     (c x a / 255 rounded, the rounding ours uses), the output not cleared.
// The frames are made once at the start: headless Chromium (`--screenshot`, the encoder of
// `Page.captureScreenshot`) takes a transparent page of panels, text and gradients, a few
// layouts of it. Both decodes must give the same words, and every presented picture must be
// the painted one with the alpha bit set, before any ratio is printed.
//   bench_htmlengine [runs] [frames per run]
#include "htmlengine/HtmlOverlayWindow.h"
#include "platform/OwnWindow.h"
#include "platform/Png.h"
#include "platform/Spawn.h"

#include "AlternatingRuns.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sp = sentrava::platform;

namespace {

constexpr int kWidth = 1300, kHeight = 700;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;
constexpr int kLayouts = 3;
constexpr uint32_t kAlphaBit = 1u << 24;

// An overlay page on a transparent background: a translucent panel of text with a shadow,
// a bar fading in at the bottom, an opaque logo; the hash (0, 1, 2) moves the panel.
constexpr char kPage[] = R"(<!doctype html><html><head><meta charset="utf-8"><style>
html,body{margin:0;background:transparent;overflow:hidden;font:20px "Liberation Sans",sans-serif}
#panel{position:absolute;width:600px;height:250px;padding:24px;border-radius:28px;color:#fff;
  background:rgba(16,24,64,.72);box-shadow:0 8px 32px rgba(0,0,0,.5)}
#panel h1{margin:0 0 12px;font-size:34px}
#bar{position:absolute;left:0;right:0;bottom:0;height:140px;
  background:linear-gradient(rgba(0,0,0,0),rgba(0,0,0,.85))}
#bar div{position:absolute;left:40px;bottom:30px;width:1220px;height:8px;border-radius:4px;
  background:linear-gradient(90deg,#e23,#fc3 60%,rgba(255,255,255,.25) 60%)}
#logo{position:absolute;right:40px;top:40px;width:180px;height:100px;border-radius:14px;
  background:linear-gradient(135deg,#d02,#fb0)}
</style></head><body>
<div id="panel"><h1 id="title"></h1><p>Tonight at nine: the news, the weather and a look at the
week's sport, followed by the late film.</p><p>Press OK for the guide, the red key to record.</p></div>
<div id="bar"><div></div></div><div id="logo"></div>
<script>
var n = Number(location.hash.slice(1)) || 0, p = document.getElementById("panel");
p.style.left = 40 + 160 * n + "px"; p.style.top = 60 + 70 * n + "px";
document.getElementById("title").textContent = "Programme " + (n + 1) + " of the evening";
</script></body></html>
)";

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs Chromium headless on the page at layout `n`, its screenshot into `png`; false when it
// failed or took more than a minute.
bool takeScreenshot(const std::string& folder, int n, const std::string& png) {
  const char* program = std::getenv("SENTRAVA_BENCH_CHROMIUM");
  sp::SpawnRequest request;
  request.program = program && *program ? program : "/usr/bin/chromium";
  request.passParentId = false;
  request.arguments = {"--headless",
                       "--disable-gpu",
                       "--no-first-run",
                       "--disable-background-networking",
                       "--disable-logging",
                       "--log-level=3",
                       "--hide-scrollbars",
                       "--user-data-dir=" + folder + "/profile",
                       "--window-size=" + std::to_string(kWidth) + "," + std::to_string(kHeight),
                       "--default-background-color=00000000",
                       "--screenshot=" + png};
  if (geteuid() == 0) request.arguments.push_back("--no-sandbox");
  request.arguments.push_back("file://" + folder + "/page.html#" + std::to_string(n));
  pid_t pid = -1;
  if (int error = sp::spawnProcess(request, pid); error != 0) {
    std::fprintf(stderr, "%s did not start: %s\n", request.program.c_str(), std::strerror(error));
    return false;
  }
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 20) {
    if (waited > 60000) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// libpng's classic reader from memory into premultiplied BGRA words (see the head comment).
// 8-bit RGBA or RGB only (what Chromium writes); false otherwise.
struct MemoryInput {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

void readInput(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (n > in->size - in->at) png_error(png, "truncated");
  std::memcpy(out, in->data + in->at, n);
  in->at += n;
}

bool libpngDecode(const std::vector<uint8_t>& file, std::unique_ptr<uint32_t[]>& words, int& width,
                  int& height) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  MemoryInput input{file.data(), file.size()};
  bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &input, readInput);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) == 8 &&
        png_get_interlace_type(png, info) == PNG_INTERLACE_NONE &&
        (type == PNG_COLOR_TYPE_RGBA || type == PNG_COLOR_TYPE_RGB)) {
      if (type == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
      png_set_bgr(png);
      png_read_update_info(png, info);
      width = static_cast<int>(png_get_image_width(png, info));
      height = static_cast<int>(png_get_image_height(png, info));
      words.reset(new uint32_t[static_cast<size_t>(width) * height]);
      for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<png_bytep>(words.get() + static_cast<size_t>(y) * width);
        png_read_row(png, row, nullptr);
        for (int x = 0; x < width; ++x) {
          png_bytep p = row + 4 * x;
          const png_byte a = p[3];
          png_composite(p[0], p[0], a, 0);
          png_composite(p[1], p[1], a, 0);
          png_composite(p[2], p[2], a, 0);
        }
      }
      png_read_end(png, nullptr);
      ok = true;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

// The two decode sides, `repeat` passes over all frames a run; a run answers its pixel count.
struct OurDecode {
  const std::vector<std::vector<uint8_t>>& frames;
  int repeat;
  uint32_t seen = 0;
  int open() { return 0; }
  long run() {
    long count = 0;
    for (int r = 0; r < repeat; ++r)
      for (const auto& frame : frames) {
        std::vector<uint32_t> pixels;
        int w = 0, h = 0;
        if (!sp::readPng(frame.data(), frame.size(), pixels, w, h)) return -1;
        seen += pixels[pixels.size() / 2];
        count += static_cast<long>(pixels.size());
      }
    return count;
  }
};

struct LibpngDecode {
  const std::vector<std::vector<uint8_t>>& frames;
  int repeat;
  uint32_t seen = 0;
  int open() { return 0; }
  long run() {
    long count = 0;
    for (int r = 0; r < repeat; ++r)
      for (const auto& frame : frames) {
        std::unique_ptr<uint32_t[]> words;
        int w = 0, h = 0;
        if (!libpngDecode(frame, words, w, h)) return -1;
        seen += words[static_cast<size_t>(w) * h / 2];
        count += static_cast<long>(w) * h;
      }
    return count;
  }
};

// The host window's paint of each view picture in turn; a run answers the pictures presented.
struct Paint {
  htmlengine::HtmlOverlayWindow& host;
  const std::vector<std::vector<uint32_t>>& views;
  int repeat;
  int open() { return 0; }
  long run() {
    const int before = host.window()->presentedCount();
    const cef::RectList whole{cef::CefRect(0, 0, kWidth, kHeight)};
    for (int r = 0; r < repeat; ++r)
      for (const auto& view : views)
        host.OnPaint(nullptr, cef::PET_VIEW, whole, view.data(), kWidth, kHeight);
    return host.window()->presentedCount() - before;
  }
};

struct Copy {
  const std::vector<std::vector<uint32_t>>& views;
  int repeat;
  std::unique_ptr<uint32_t[]> to{new uint32_t[kPixels]};
  uint32_t seen = 0;
  int open() { return 0; }
  long run() {
    long count = 0;
    for (int r = 0; r < repeat; ++r)
      for (const auto& view : views) {
        std::memcpy(to.get(), view.data(), kPixels * 4);
        seen += to[kPixels / 2];
        ++count;
      }
    return count;
  }
};

// The presented picture is the view picture with the alpha bit in every pixel.
bool presentedIsPainted(const sp::OwnWindow& window, const std::vector<uint32_t>& view) {
  const sp::ConstPixelView shown = window.picture();
  if (shown.width != kWidth || shown.height != kHeight) {
    std::printf("  presented %dx%d, painted %dx%d\n", shown.width, shown.height, kWidth, kHeight);
    return false;
  }
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t got = shown.pixels[static_cast<size_t>(y) * shown.stride + x];
      const uint32_t want = view[static_cast<size_t>(y) * kWidth + x] | kAlphaBit;
      if (got != want) {
        std::printf("  presented pixel %d,%d is %08x, painted %08x\n", x, y, got, want);
        return false;
      }
    }
  return true;
}

void printLoad(const char* when) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3)
    std::printf("load %s: %.2f %.2f %.2f of %u cores\n", when, load[0], load[1], load[2],
                std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const int perRun = argc > 2 ? std::max(1, std::atoi(argv[2])) : 12;
  const int repeat = std::max(1, perRun / kLayouts);

  char folderTemplate[] = "/tmp/sentrava-htmlbench-XXXXXX";
  if (!mkdtemp(folderTemplate)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = folderTemplate;
  std::vector<std::vector<uint8_t>> frames;
  bool made = writeFile(folder + "/page.html", kPage);
  for (int n = 0; made && n < kLayouts; ++n) {
    const std::string png = folder + "/frame" + std::to_string(n) + ".png";
    made = takeScreenshot(folder, n, png);
    if (made) frames.push_back(readFile(png));
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (!made) {
    std::fprintf(stderr, "Chromium made no frames of the page\n");
    return 1;
  }

  // Both decodes of every frame, compared word for word.
  std::vector<std::vector<uint32_t>> views;
  bool sameDecode = true;
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<uint32_t> ours;
    std::unique_ptr<uint32_t[]> theirs;
    int w = 0, h = 0, lw = 0, lh = 0;
    if (!sp::readPng(frames[i].data(), frames[i].size(), ours, w, h) ||
        !libpngDecode(frames[i], theirs, lw, lh) || w != kWidth || h != kHeight || lw != w ||
        lh != h) {
      std::fprintf(stderr, "frame %zu: not a %dx%d picture both decoders read\n", i, kWidth,
                   kHeight);
      return 1;
    }
    size_t clear = 0, partial = 0;
    for (uint32_t p : ours) {
      clear += (p >> 24) == 0;
      partial += (p >> 24) != 0 && (p >> 24) != 255;
    }
    std::printf("frame %zu: %zu bytes of PNG, %.1f %% clear, %.1f %% translucent, %.1f %% opaque\n",
                i, frames[i].size(), 100.0 * clear / kPixels, 100.0 * partial / kPixels,
                100.0 * (kPixels - clear - partial) / kPixels);
    for (size_t p = 0; p < kPixels; ++p)
      if (ours[p] != theirs[p]) {
        std::printf("  decoded pixel %zu,%zu: ours %08x, libpng %08x\n", p % kWidth, p / kWidth,
                    ours[p], theirs[p]);
        sameDecode = false;
        break;
      }
    views.push_back(std::move(ours));
  }

  // The host window, in memory, and each painted view checked against what it presented.
  htmlengine::HtmlOverlayWindow host(nullptr);
  if (!host.create(0, sp::WindowRect{0, 0, kWidth, kHeight}, "ARVENCO-HTML-OVERLAY", true)) {
    std::fprintf(stderr, "no host window\n");
    return 1;
  }
  bool samePresented = true;
  for (const auto& view : views) {
    host.OnPaint(nullptr, cef::PET_VIEW, {cef::CefRect(0, 0, kWidth, kHeight)}, view.data(), kWidth,
                 kHeight);
    samePresented = presentedIsPainted(*host.window(), view) && samePresented;
  }

  printLoad("before");
  std::printf("%dx%d, %zu frames, %d runs of %d frames each side\n", kWidth, kHeight, frames.size(),
              runs, repeat * kLayouts);
  const long frameCount = static_cast<long>(repeat) * kLayouts;
  const double perFrame = 1000.0 / static_cast<double>(frameCount);

  Paint paint{host, views, repeat};
  Copy copy{views, repeat};
  const auto painted = sentrava::bench::timeAlternating(paint, frameCount, copy, frameCount, runs);
  const double paintMs = painted.ours * perFrame, copyMs = painted.reference * perFrame;
  if (samePresented && painted.same)
    std::printf("paint to present %8.3f ms   memcpy %8.3f ms   ratio %.2f\n", paintMs, copyMs,
                paintMs / copyMs);
  else
    std::printf(
        "paint to present %8.3f ms   memcpy %8.3f ms   (presented pictures wrong: no ratio)\n",
        paintMs, copyMs);

  OurDecode ours{frames, repeat};
  LibpngDecode theirs{frames, repeat};
  const long pixelCount = frameCount * static_cast<long>(kPixels);
  const auto decoded = sentrava::bench::timeAlternating(ours, pixelCount, theirs, pixelCount, runs);
  const double oursMs = decoded.ours * perFrame, libpngMs = decoded.reference * perFrame;
  if (sameDecode && decoded.same)
    std::printf(
        "PNG decode       %8.3f ms   libpng %8.3f ms   ratio %.2f   (%.0f %% of the frame's "
        "decode + paint)\n",
        oursMs, libpngMs, oursMs / libpngMs, 100.0 * oursMs / (oursMs + paintMs));
  else
    std::printf("PNG decode       %8.3f ms   libpng %8.3f ms   (decoded pixels differ: no ratio)\n",
                oursMs, libpngMs);
  printLoad("after");
  return samePresented && sameDecode && painted.same && decoded.same ? 0 : 1;
}
