// The conversion entry: refusals, SIMD level, mode, plane order, job, scratch and bands. The
// context's kernel table is replaced by probes that record every call; the probes of the BGR4
// slots also convert the rows with the BGR4 row of their level, so banded and whole-picture
// conversions can be compared pixel for pixel.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "ConverterContext.h"
#include "RowTestSupport.h"
#include "rows/RowPrimitives.h"
#include "host/TspOs.h"

namespace colconv_test {
namespace {

uint32_t fcc(const char* s) { return colconv_fourcc(s[0], s[1], s[2], s[3]); }

struct KernelCall {
  int index;
  ConvertJob job;
  std::thread::id thread;
  int level() const { return index / 322; }
  int srcClass() const { return index % 322 / 161; }
  int dstIndex() const { return index % 161 / 7; }
  int mode() const { return index % 7; }
};

std::mutex g_callsMutex;
std::vector<KernelCall> g_calls;
bool g_touchScratch = false;

std::vector<KernelCall> takeCalls() {
  std::lock_guard<std::mutex> lock(g_callsMutex);
  return std::exchange(g_calls, {});
}

// Writes every byte of the job's scratch rows that its kernel may use: a band's job uses no
// row beyond tempRow[11]; tempRow[12] is the caller's.
void touchScratch(const ConvertJob& job, bool onCaller) {
  const size_t span = size_t(std::abs(int64_t{job.srcStride[0]}));
  for (uint8_t* row : job.mixRow) std::memset(row, 0x11, span);
  for (int i = 0; i < (onCaller ? 13 : 12); ++i) std::memset(job.tempRow[i], 0x22, 4 * span);
}

using Bgr4Row = void (*)(const ColconvRowArgs*);
constexpr Bgr4Row kBgr4Rows[4] = {colconv_row_to_bgr4_c, colconv_row_to_bgr4_mmx,
                                  colconv_row_to_bgr4_mmxext, colconv_row_to_bgr4_sse2};

std::thread::id g_callerThread;

template <int I>
void probe(ConvertJob* job) {
  constexpr int level = I / 322, srcClass = I % 322 / 161, dstIndex = I % 161 / 7;
  const bool onCaller = std::this_thread::get_id() == g_callerThread;
  {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.push_back({I, *job, std::this_thread::get_id()});
  }
  if (g_touchScratch) touchScratch(*job, onCaller);
  if constexpr (dstIndex == kColconvBGR4) {
    for (int32_t r = 0; r < job->height; ++r) {
      const int32_t c = srcClass == 0 ? r / 2 : r;
      const ColconvRowArgs args{job->srcPlane[0] + std::ptrdiff_t(r) * job->srcStride[0],
                                job->srcPlane[1] + std::ptrdiff_t(c) * job->srcStride[1],
                                job->srcPlane[2] + std::ptrdiff_t(c) * job->srcStride[2],
                                job->dstPlane[0] + std::ptrdiff_t(r) * job->dstStride[0],
                                job->width};
      kBgr4Rows[level](&args);
    }
  }
}

template <int... I>
constexpr std::array<ConvertKernel, kColconvKernelCount> probeTable(
    std::integer_sequence<int, I...>) {
  return {&probe<I>...};
}
const std::array<ConvertKernel, kColconvKernelCount> kProbes =
    probeTable(std::make_integer_sequence<int, kColconvKernelCount>{});

// A picture with its own planes. Planes start 16-byte aligned plus `offset[k]` bytes.
struct Picture {
  VideoPictureDesc desc;
  std::vector<std::unique_ptr<AlignedBuffer>> storage;

  void addPlane(int k, size_t rows, int32_t stride, size_t offset, bool bottomUp) {
    const size_t span = size_t(std::abs(stride));
    storage.push_back(std::make_unique<AlignedBuffer>(rows * span + offset + 16));
    uint8_t* first = storage.back()->data() + offset;
    desc.plane[k] = bottomUp ? first + (rows - 1) * span : first;
    desc.stride[k] = bottomUp ? -stride : stride;
  }
};

// A three-plane source or destination: 4:2:0 or 4:2:2 by `is420`, `sampleBytes` 1 or 2.
Picture planar(const char* fourcc, uint32_t width, int32_t height, bool is420, int sampleBytes,
               int32_t lumaStride = 0, int32_t chromaStride = 0, std::array<size_t, 3> offset = {},
               bool bottomUp = false) {
  Picture p;
  p.desc.fourcc = fcc(fourcc);
  p.desc.width = width;
  p.desc.height = height;
  if (!lumaStride) lumaStride = int32_t((width * sampleBytes + 31) / 32 * 32);
  if (!chromaStride) chromaStride = lumaStride / 2;
  const size_t chromaRows = is420 ? size_t(height + 1) / 2 : size_t(height);
  p.addPlane(0, size_t(height), lumaStride, offset[0], bottomUp);
  p.addPlane(1, chromaRows, chromaStride, offset[1], bottomUp);
  p.addPlane(2, chromaRows, chromaStride, offset[2], bottomUp);
  return p;
}

Picture packed(const char* fourcc, uint32_t width, int32_t height, int bytesPerPixel,
               int32_t stride = 0, size_t offset = 0, bool bottomUp = false) {
  Picture p;
  p.desc.fourcc = fcc(fourcc);
  p.desc.width = width;
  p.desc.height = height;
  if (!stride) stride = int32_t((width * bytesPerPixel + 31) / 32 * 32);
  p.addPlane(0, size_t(height), stride, offset, bottomUp);
  return p;
}

void randomise(Picture& p, uint32_t seed) {
  std::mt19937 rng(seed);
  for (auto& b : p.storage) fill(b->data(), b->size(), Fill::kRandom, rng);
}

std::vector<uint8_t> rowsOf(const Picture& p, int bytesPerPixel) {
  std::vector<uint8_t> out;
  for (int32_t r = 0; r < p.desc.height; ++r) {
    const uint8_t* row = p.desc.plane[0] + std::ptrdiff_t(r) * p.desc.stride[0];
    out.insert(out.end(), row, row + p.desc.width * bytesPerPixel);
  }
  return out;
}

int32_t convert(ColourConverter* context, const Picture& dst, const Picture& src,
                uint32_t flags = 0) {
  return colconv_convert(context, &dst.desc, &src.desc, flags);
}

class ConvertEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    g_callerThread = std::this_thread::get_id();
    g_touchScratch = false;
    takeCalls();
    context_ = makeContext(0);
  }
  void TearDown() override {
    for (ColourConverter* c : contexts_) colconv_destroy(c);
  }

  ColourConverter* makeContext(int32_t workers) {
    ColourConverter* c = colconv_create(workers);
    c->kernels = kProbes.data();
    contexts_.push_back(c);
    return c;
  }

  // Converts and returns the one kernel call of a whole-picture conversion.
  KernelCall convertOnce(const Picture& dst, const Picture& src, uint32_t flags = 0,
                         ColourConverter* context = nullptr) {
    EXPECT_EQ(colconv_convert(context ? context : context_, &dst.desc, &src.desc, flags), 1);
    std::vector<KernelCall> calls = takeCalls();
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? KernelCall{-1, {}, {}} : calls[0];
  }

  ColourConverter* context_ = nullptr;
  std::vector<ColourConverter*> contexts_;
};

TEST_F(ConvertEntry, RefusesWhatItCannotConvert) {
  struct Case {
    const char* what;
    Picture dst, src;
  };
  Case cases[] = {
      {"unknown source FourCC", packed("YUY2", 64, 4, 2), planar("NV12", 64, 4, true, 1)},
      {"unknown destination FourCC", packed("EXTP", 64, 4, 2), planar("YV12", 64, 4, true, 1)},
      {"packed source", packed("BGR4", 64, 4, 4), packed("YUY2", 64, 4, 2)},
      {"semi-planar source", packed("BGR4", 64, 4, 4), planar("P010", 64, 4, true, 2)},
      {"destination index above 22", planar("W210", 64, 4, false, 2),
       planar("YV16", 64, 4, false, 1)},
      {"width below 16", packed("BGR4", 15, 4, 4), planar("YV12", 15, 4, true, 1)},
      {"destination narrower", packed("BGR4", 63, 4, 4), planar("YV12", 64, 4, true, 1)},
      {"destination lower", packed("BGR4", 64, 3, 4), planar("YV12", 64, 4, true, 1)},
      {"luma stride below a row", packed("BGR4", 64, 4, 4), planar("YV12", 64, 4, true, 1, 32, 32)},
      {"deep luma stride below a row", packed("BGR4", 64, 4, 4),
       planar("W210", 64, 4, false, 1, 64, 64)},
  };
  for (Case& c : cases) {
    EXPECT_EQ(colconv_convert(context_, &c.dst.desc, &c.src.desc, 0), 0) << c.what;
    EXPECT_EQ(context_->scratch, nullptr) << c.what;
  }
  EXPECT_TRUE(takeCalls().empty());
  // The smallest accepted picture, and a destination larger than the source.
  convertOnce(packed("BGR4", 16, 1, 4), planar("YV12", 16, 1, true, 1));
  convertOnce(packed("BGR4", 100, 9, 4), planar("W210", 64, 4, false, 2));
}

TEST_F(ConvertEntry, RefusesAPairWhoseKernelIsMissing) {
  std::array<ConvertKernel, kColconvKernelCount> holes = kProbes;
  holes[colconv_kernel_index(kLevelSse2, 1, kColconvBGR4, kModeProgressive)] = nullptr;
  context_->kernels = holes.data();
  EXPECT_EQ(convert(context_, packed("BGR4", 64, 4, 4), planar("YV16", 64, 4, false, 1), 0), 0);
  EXPECT_EQ(convert(context_, packed("BGR4", 64, 4, 4), planar("YV12", 64, 4, true, 1), 0), 1);
}

TEST_F(ConvertEntry, ChoosesTheWidestLevelThePicturesAllow) {
  struct Case {
    const char* what;
    Picture dst, src;
    int level;
  };
  Case cases[] = {
      {"width 24", packed("BGR4", 24, 2, 4, 128), planar("YV12", 24, 2, true, 1, 64, 32),
       kLevelMmx},
      {"width 48", packed("BGR4", 48, 2, 4, 256), planar("YV12", 48, 2, true, 1, 64, 32),
       kLevelMmxExt},
      {"width 64, aligned", packed("BGR4", 64, 2, 4), planar("YV12", 64, 2, true, 1), kLevelSse2},
      {"width 64, a chroma plane off by 4", packed("BGR4", 64, 2, 4),
       planar("YV12", 64, 2, true, 1, 64, 32, {0, 0, 4}), kLevelPlain},
      {"width 64, a chroma plane off by 8", packed("BGR4", 64, 2, 4),
       planar("YV12", 64, 2, true, 1, 64, 32, {0, 8, 0}), kLevelMmxExt},
      {"width 64, chroma stride 48", packed("BGR4", 64, 2, 4),
       planar("YV12", 64, 2, true, 1, 64, 48), kLevelMmxExt},
      {"width 64, chroma stride 40", packed("BGR4", 64, 2, 4),
       planar("YV12", 64, 2, true, 1, 64, 40), kLevelMmx},
      {"destination stride 264", packed("BGR4", 64, 2, 4, 264), planar("YV12", 64, 2, true, 1),
       kLevelMmx},
      {"destination off by 8", packed("BGR4", 64, 2, 4, 256, 8), planar("YV12", 64, 2, true, 1),
       kLevelMmxExt},
      {"width 20", packed("BGR4", 20, 2, 4), planar("YV12", 20, 2, true, 1), kLevelPlain},
      {"R24C at width 64", packed("R24C", 64, 2, 3, 192), planar("YV12", 64, 2, true, 1),
       kLevelSse2},
      {"R24C at width 48", packed("R24C", 48, 2, 3, 192), planar("YV12", 48, 2, true, 1),
       kLevelPlain},
      {"R32C at width 24", packed("R32C", 24, 2, 4, 128), planar("YV12", 24, 2, true, 1),
       kLevelPlain},
      // Only plane 0 of a packed picture counts.
      {"negative strides", packed("YUY2", 64, 2, 2, 128, 0, true),
       planar("YV16", 64, 2, false, 1, 64, 32, {}, true), kLevelSse2},
  };
  for (const Case& c : cases) EXPECT_EQ(convertOnce(c.dst, c.src).level(), c.level) << c.what;

  const Picture dst = packed("BGR4", 64, 2, 4), src = planar("YV12", 64, 2, true, 1);
  const std::pair<uint32_t, int> features[] = {{0x0001 | 0x0020 | 0x0200, kLevelMmxExt},
                                               {0x0001 | 0x0020, kLevelMmx},
                                               {0x0001, kLevelPlain},
                                               {0, kLevelPlain}};
  for (const auto& [word, level] : features) {
    context_->cpuFeatures = word;
    EXPECT_EQ(convertOnce(dst, src).level(), level) << std::hex << word;
  }
}

TEST_F(ConvertEntry, ModesFromFlags) {
  const std::tuple<uint32_t, int, uint32_t> cases[] = {
      {0x000, 0, 0}, {0x100, 1, 0}, {0x101, 2, 0}, {0x401, 2, 1}, {0x400, 0, 0},
      {0x300, 5, 0}, {0x200, 4, 0}, {0xA00, 4, 0}, {0x900, 6, 0}, {0x800, 6, 0},
      {0x102, 3, 0}, {0x003, 0, 0}, {0x103, 1, 0}, {0x1000, 0, 0}};
  const Picture dst = packed("YUY2", 64, 4, 2), src = planar("YV12", 64, 4, true, 1);
  for (const auto& [flags, mode, parity] : cases) {
    const KernelCall call = convertOnce(dst, src, flags);
    EXPECT_EQ(call.mode(), mode) << std::hex << flags;
    EXPECT_EQ(call.job.fieldParity, parity) << std::hex << flags;
  }
}

TEST_F(ConvertEntry, HandsTheChromaPlanesOverInTheDestinationsOrder) {
  // Distinct chroma strides show that each stride stays with its plane.
  const Picture yv12 = planar("YV12", 64, 4, true, 1, 64, 96);
  Picture i420 = planar("I420", 64, 4, true, 1, 64, 96);
  i420.desc.stride[2] = 128;
  const uint8_t* cr = yv12.desc.plane[1];
  const uint8_t* cb = yv12.desc.plane[2];

  KernelCall call = convertOnce(planar("YV12", 64, 4, true, 1), yv12);
  EXPECT_EQ(call.job.srcPlane[1], cr);
  EXPECT_EQ(call.job.srcPlane[2], cb);
  call = convertOnce(planar("I420", 64, 4, true, 1), yv12);
  EXPECT_EQ(call.job.srcPlane[1], cb);
  EXPECT_EQ(call.job.srcPlane[2], cr);
  call = convertOnce(packed("BGR4", 64, 4, 4), yv12);
  EXPECT_EQ(call.job.srcPlane[1], cb);
  EXPECT_EQ(call.job.srcPlane[2], cr);

  // An I420 source is read in its own order: Cb in plane 1.
  call = convertOnce(packed("BGR4", 64, 4, 4), i420);
  EXPECT_EQ(call.job.srcPlane[1], i420.desc.plane[1]);
  EXPECT_EQ(call.job.srcStride[1], 96);
  EXPECT_EQ(call.job.srcPlane[2], i420.desc.plane[2]);
  EXPECT_EQ(call.job.srcStride[2], 128);
  call = convertOnce(planar("YV12", 64, 4, true, 1), i420);
  EXPECT_EQ(call.job.srcPlane[1], i420.desc.plane[2]);
  EXPECT_EQ(call.job.srcStride[1], 128);
}

TEST_F(ConvertEntry, FillsTheJob) {
  const Picture src = planar("W210", 64, 6, false, 2);
  const Picture dst = packed("v210", 64, 6, 4, 256);
  const KernelCall call = convertOnce(dst, src, 0x401);
  EXPECT_EQ(call.srcClass(), 1);
  EXPECT_EQ(call.dstIndex(), kColconvV210);
  const ConvertJob& job = call.job;
  EXPECT_EQ(job.width, 64);
  EXPECT_EQ(job.height, 6);
  EXPECT_EQ(job.srcPlane[0], src.desc.plane[0]);
  EXPECT_EQ(job.dstPlane[0], dst.desc.plane[0]);
  EXPECT_EQ(job.dstStride[0], 256);
  EXPECT_EQ(job.srcDepth, 10);
  EXPECT_EQ(job.dstDepth, 10);
  EXPECT_EQ(job.dstBitsPerPixel, 32u);
  EXPECT_EQ(job.reserved, 0u);
  const int64_t span = src.desc.stride[0];
  for (int k = 0; k < 3; ++k) EXPECT_EQ(job.mixRow[k], context_->scratch + k * span);
  for (int i = 0; i < 13; ++i)
    EXPECT_EQ(job.tempRow[i], context_->scratch + 3 * span + 4 * i * span);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(context_->scratch) % 16, 0u);
  EXPECT_EQ(convertOnce(dst, planar("W010", 64, 6, true, 2)).srcClass(), 0);
  EXPECT_EQ(convertOnce(dst, planar("I420", 64, 6, true, 1)).srcClass(), 0);
  EXPECT_EQ(convertOnce(dst, planar("I422", 64, 6, false, 1)).srcClass(), 1);
}

// The scratch block follows the real row spacing: the same width with a longer luma stride
// gets a larger block (the probes write every scratch byte, which AddressSanitizer checks).
TEST_F(ConvertEntry, ScratchGrowsWithTheLumaStride) {
  g_touchScratch = true;
  const Picture dst = packed("YUY2", 64, 4, 2);
  convertOnce(dst, planar("YV12", 64, 4, true, 1, 64, 32));
  EXPECT_EQ(context_->scratchSize, 55u * 64);
  convertOnce(dst, planar("YV12", 64, 4, true, 1, 4096, 32));
  EXPECT_GE(context_->scratchSize, 55u * 4096);
  convertOnce(dst, planar("YV12", 64, 4, true, 1, -8192, 32));
  EXPECT_GE(context_->scratchSize, 55u * 8192);
  uint8_t* const block = context_->scratch;
  convertOnce(packed("YUY2", 640, 4, 2), planar("YV12", 640, 4, true, 1, 1024, 512));
  EXPECT_EQ(context_->scratch, block);  // a wider picture that fits keeps the block

  ColourConverter* banded = makeContext(4);
  const Picture bgr4 = packed("BGR4", 1024, 1024, 4);
  for (int32_t stride : {1024, 8192}) {
    ASSERT_EQ(convert(banded, bgr4, planar("YV16", 1024, 1024, false, 1, stride, 512)), 1);
    EXPECT_EQ(takeCalls().size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_GE(banded->slots[i].scratchSize, 51u * stride);
  }
}

TEST_F(ConvertEntry, AScratchBlockTooLargeForTheHostIsRefused) {
  const Picture dst = packed("YUY2", 64, 1, 2);
  Picture src = planar("YV12", 64, 1, true, 1);
  src.desc.stride[0] = INT32_MIN;  // the entry reads no row of it
  EXPECT_EQ(colconv_convert(context_, &dst.desc, &src.desc, 0), 0);
  EXPECT_EQ(context_->scratch, nullptr);
  EXPECT_EQ(context_->scratchSize, 0u);
  EXPECT_TRUE(takeCalls().empty());
  convertOnce(dst, planar("YV12", 64, 1, true, 1));
}

struct BandCase {
  int workers;
  int bands;
  int bandHeight;
  int remainder;
};

TEST_F(ConvertEntry, Bands1080pOverTheWorkers) {
  const BandCase cases[] = {{2, 2, 540, 0}, {3, 3, 360, 0}, {4, 4, 268, 8}, {64, 64, 16, 56}};
  Picture src = planar("YV12", 1920, 1080, true, 1);
  randomise(src, 1);
  Picture whole = packed("BGR4", 1920, 1080, 4);
  ASSERT_EQ(colconv_convert(context_, &whole.desc, &src.desc, 0), 1);
  ASSERT_EQ(takeCalls().size(), 1u);
  for (const BandCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers");
    ColourConverter* context = makeContext(c.workers);
    Picture dst = packed("BGR4", 1920, 1080, 4);
    ASSERT_EQ(colconv_convert(context, &dst.desc, &src.desc, 0), 1);
    std::vector<KernelCall> calls = takeCalls();
    ASSERT_EQ(calls.size(), size_t(c.bands + (c.remainder ? 1 : 0)));
    std::vector<bool> seen(c.bands, false);
    for (const KernelCall& call : calls) {
      const ConvertJob& job = call.job;
      const auto row = (job.srcPlane[0] - src.desc.plane[0]) / src.desc.stride[0];
      EXPECT_EQ(job.dstPlane[0], dst.desc.plane[0] + row * dst.desc.stride[0]);
      EXPECT_EQ(job.srcPlane[1], src.desc.plane[2] + row / 2 * src.desc.stride[2]);
      EXPECT_EQ(job.srcPlane[2], src.desc.plane[1] + row / 2 * src.desc.stride[1]);
      EXPECT_EQ(call.mode(), 0);
      if (call.thread == g_callerThread) {
        EXPECT_EQ(job.height, c.remainder);
        EXPECT_EQ(row, c.bands * c.bandHeight);
        EXPECT_EQ(job.mixRow[0], context->scratch);
      } else {
        EXPECT_EQ(job.height, c.bandHeight);
        ASSERT_EQ(row % c.bandHeight, 0);
        const auto band = row / c.bandHeight;
        ASSERT_LT(band, c.bands);
        seen[band] = true;
        EXPECT_EQ(job.mixRow[0], context->slots[band].scratch);
        EXPECT_EQ(job.tempRow[12], context->scratch + 3 * 1920 + 4 * 12 * 1920);
      }
    }
    for (bool b : seen) EXPECT_TRUE(b);
    for (const ConvertWorkerSlot& slot : context->slots) EXPECT_EQ(slot.completion, kTspNoHandle);
    EXPECT_EQ(rowsOf(dst, 4), rowsOf(whole, 4));
  }
}

TEST_F(ConvertEntry, BandsOfBottomUpPicturesWalkUpwards) {
  Picture src = planar("YV16", 1024, 1024, false, 1, 1024, 512, {}, true);
  randomise(src, 2);
  Picture whole = packed("BGR4", 1024, 1024, 4, 4096, 0, true);
  Picture banded = packed("BGR4", 1024, 1024, 4, 4096, 0, true);
  ASSERT_EQ(colconv_convert(context_, &whole.desc, &src.desc, 0), 1);
  ASSERT_EQ(colconv_convert(makeContext(3), &banded.desc, &src.desc, 0), 1);
  EXPECT_EQ(takeCalls().size(), 1u + 3 + 1);
  EXPECT_EQ(rowsOf(banded, 4), rowsOf(whole, 4));
}

TEST_F(ConvertEntry, ConversionsThatAreNotSplit) {
  ColourConverter* four = makeContext(4);
  struct Case {
    const char* what;
    Picture dst, src;
    uint32_t flags;
    ColourConverter* context;
  };
  Case cases[] = {
      {"height 512", packed("BGR4", 1024, 512, 4), planar("YV12", 1024, 512, true, 1), 0, four},
      {"height 514", packed("BGR4", 1024, 514, 4), planar("YV12", 1024, 514, true, 1), 0, four},
      {"height 1082", packed("BGR4", 1024, 1082, 4), planar("YV12", 1024, 1082, true, 1), 0, four},
      {"width 512", packed("BGR4", 512, 1024, 4), planar("YV12", 512, 1024, true, 1), 0, four},
      {"no workers", packed("BGR4", 1024, 1024, 4), planar("YV12", 1024, 1024, true, 1), 0,
       makeContext(0)},
      {"one worker", packed("BGR4", 1024, 1024, 4), planar("YV12", 1024, 1024, true, 1), 0,
       makeContext(1)},
      {"caller's thread", packed("BGR4", 1024, 1024, 4), planar("YV12", 1024, 1024, true, 1),
       0x1000, four},
      {"interlaced", packed("BGR4", 1024, 1024, 4), planar("YV12", 1024, 1024, true, 1), 0x100,
       four},
      {"YUY2", packed("YUY2", 1024, 1024, 2), planar("YV12", 1024, 1024, true, 1), 0, four},
      {"I420", planar("I420", 1024, 1024, true, 1), planar("YV12", 1024, 1024, true, 1), 0, four},
      {"P010", planar("P010", 1024, 1024, true, 2), planar("YV12", 1024, 1024, true, 1), 0, four},
  };
  for (Case& c : cases) {
    EXPECT_EQ(convertOnce(c.dst, c.src, c.flags, c.context).thread, g_callerThread) << c.what;
  }
  for (const char* name :
       {"BGR3", "R565", "R555", "ARGB", "argb", "R32C", "R24C", "BGRA", "v210"}) {
    ASSERT_EQ(convert(four, packed(name, 1024, 1024, 4), planar("W210", 1024, 1024, false, 2), 0),
              1);
    EXPECT_EQ(takeCalls().size(), 4u) << name;
  }
}

// Runs `convert` on a thread of its own and gives back that thread; stops the test program
// when the conversion does not return within a minute (a band nobody runs).
template <class Convert>
std::thread::id convertOrStop(Convert convert) {
  auto result = std::async(std::launch::async, [&] {
    EXPECT_EQ(convert(), 1);
    return std::this_thread::get_id();
  });
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "a banded conversion never returned";
    std::_Exit(1);
  }
  return result.get();
}

// Holds every thread of the decoder pool in a job of its own until it is opened. A job that
// the host runs on the posting thread (because it could not queue it) returns at once.
struct PoolGate {
  static constexpr int kDecoderWorkers = 5;  // the decoder pool's threads

  std::thread::id poster = std::this_thread::get_id();
  std::atomic<int> held{0};
  std::atomic<bool> open{false};
  bool ranOnPoster = false;
  std::vector<TspHandle> handles;

  static int body(void* record) {
    auto* gate = static_cast<PoolGate*>(record);
    if (std::this_thread::get_id() == gate->poster) {
      gate->ranOnPoster = true;
      return 0;
    }
    gate->held.fetch_add(1);
    gate->open.wait(false);
    return 0;
  }

  bool post() {
    TspHandle handle = kTspNoHandle;
    if (TspOs::startJob(body, this, &handle) != 0) return false;
    handles.push_back(handle);
    return true;
  }

  // Occupies every worker, then queues jobs until the host refuses one.
  bool fillPool() {
    for (int i = 0; i < kDecoderWorkers; ++i)
      if (!post()) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (held.load() < kDecoderWorkers) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    for (int i = 0; i < 100000 && !ranOnPoster; ++i)
      if (!post()) return false;
    return ranOnPoster;
  }

  ~PoolGate() {
    open.store(true);
    open.notify_all();
    for (TspHandle h : handles) {
      TspOs::waitInfinite(h);
      TspOs::closeHandle(h);
    }
  }
};

// A band the host cannot queue runs at once on the converting thread: nothing is lost and the
// entry's wait ends.
TEST_F(ConvertEntry, BandsThePoolRefusesRunOnTheConvertingThread) {
  Picture src = planar("YV12", 1920, 1080, true, 1);
  randomise(src, 3);
  Picture whole = packed("BGR4", 1920, 1080, 4), banded = packed("BGR4", 1920, 1080, 4);
  ColourConverter* context = makeContext(4);
  ASSERT_EQ(colconv_convert(context_, &whole.desc, &src.desc, 0), 1);
  takeCalls();
  PoolGate gate;
  ASSERT_TRUE(gate.fillPool()) << "the decoder pool never refused a job";
  const std::thread::id converter =
      convertOrStop([&] { return colconv_convert(context, &banded.desc, &src.desc, 0); });
  const std::vector<KernelCall> calls = takeCalls();
  EXPECT_EQ(calls.size(), 4u + 1);  // four bands and the remainder
  for (const KernelCall& call : calls) EXPECT_EQ(call.thread, converter);
  EXPECT_EQ(rowsOf(banded, 4), rowsOf(whole, 4));
  for (const ConvertWorkerSlot& slot : context->slots) EXPECT_EQ(slot.completion, kTspNoHandle);
}

// Eight converters of 64 bands each share the process-wide pool at once: every band runs
// exactly once, and every picture comes out whole.
TEST_F(ConvertEntry, BandsFromManyThreadsAreNeverLost) {
  constexpr int kThreads = 8, kRounds = 4;
  Picture src = planar("YV12", 640, 520, true, 1);
  randomise(src, 4);
  Picture whole = packed("BGR4", 640, 520, 4);
  ASSERT_EQ(colconv_convert(context_, &whole.desc, &src.desc, 0), 1);
  takeCalls();
  std::vector<ColourConverter*> contexts;
  std::vector<Picture> outputs;
  for (int t = 0; t < kThreads; ++t) {
    contexts.push_back(makeContext(64));
    outputs.push_back(packed("BGR4", 640, 520, 4));
  }
  convertOrStop([&] {
    std::vector<std::future<int32_t>> results;
    for (int t = 0; t < kThreads; ++t) {
      results.push_back(std::async(std::launch::async, [&, t] {
        int32_t ok = 1;
        for (int r = 0; r < kRounds; ++r)
          ok &= colconv_convert(contexts[t], &outputs[t].desc, &src.desc, 0);
        return ok;
      }));
    }
    int32_t ok = 1;
    for (auto& result : results) ok &= result.get();
    return ok;
  });
  // Each conversion: 64 bands of 8 rows and the remainder.
  EXPECT_EQ(takeCalls().size(), size_t(kThreads) * kRounds * (64 + 1));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(rowsOf(outputs[t], 4), rowsOf(whole, 4)) << "thread " << t;
    for (const ConvertWorkerSlot& slot : contexts[t]->slots)
      EXPECT_EQ(slot.completion, kTspNoHandle);
  }
}

}  // namespace
}  // namespace colconv_test
