// The H.264 wrapper against a scripted decoder (sizes, captions, refusals, the control
// sequence) and against the real decoder on x264 streams, whose pictures must equal ffmpeg's
// decode byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "Fixtures.h"
#include "common/TspAllocationProbe.h"
#include "convert/VideoPictureDesc.h"
#include "h264/H264Decoder.h"
#include "host/TspFrameLending.h"
#include "host/TspOs.h"
#include "tsp/DecoderWrappers.h"
#include "tsp/EsHeaders.h"

namespace {

using namespace orbel::tsp;

// Tells a decoder of the wrapper of a frame-only sequence, as the demux reports one on the
// element's road; the wrapper's answer.
// Feeds the stream in units of 4096 bytes, `readAll` after each; then units without bytes
// (at most 32) until `done`, to let the last pictures out.
void feedInUnits(const DecoderOps& ops, DecoderInstance instance, const std::vector<uint8_t>& stream,
                 const std::function<void()>& readAll, const std::function<bool()>& done) {
  const uint8_t endOfStream[1] = {0};
  for (size_t at = 0; at < stream.size(); at += 4096) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(4096, stream.size() - at));
    ASSERT_EQ(ops.decode(instance, stream.data() + at, n, DecodeUnitInfo{}, 0), 0);
    readAll();
  }
  for (int i = 0; i < 32 && !done(); ++i) {
    ops.decode(instance, endOfStream, 0, DecodeUnitInfo{}, 0);
    readAll();
  }
}

int32_t tellFrameOnlySequence(const DecoderOps& ops, DecoderInstance instance) {
  H264SequenceInfo sps;
  sps.frameMbsOnly = 1;
  ProgramEvent event;
  event.kind = ProgramEventKind::H264SequenceParameters;
  event.reader = &sps;
  return ops.control(instance, &event);
}

// The scripted decoder: takes every byte it is given unless told otherwise, reports the
// queued status words one per read, and answers the picture queries from its fields.
struct H264Script {
  std::deque<int32_t> takes;      // bytes taken per decode call (front first); empty: all
  std::vector<uint32_t> offered;  // the bytes offered to each decode call
  std::deque<uint32_t> statuses;  // one per status read; empty: 0
  int32_t info[11] = {320, 240};
  int32_t convertResult = 0;
  std::vector<VideoPictureDesc> converts;
  std::vector<uint32_t> codes;
  std::vector<int32_t> values;  // the value of each control call
  std::vector<std::vector<uint8_t>> seiPayloads;
  std::vector<int32_t> seiTypes;
  H264SeiList sei{};
  DecodeUnitSideRecord attached{};
  bool hasAttached = false;
  std::vector<uint8_t> luma, cr, cb;
};

H264Script& script() {
  static H264Script s;
  return s;
}

int32_t scriptedDecode(H264Decoder*, const uint8_t*, uint32_t length) {
  auto& s = script();
  s.offered.push_back(length);
  if (s.takes.empty()) return static_cast<int32_t>(length);
  const int32_t take = s.takes.front();
  s.takes.pop_front();
  return take;
}

int32_t scriptedControl(H264Decoder*, int32_t value, uint32_t code, void* pointer, uint32_t size) {
  auto& s = script();
  s.codes.push_back(code);
  s.values.push_back(value);
  switch (code) {
    case kH264CtlTakeEvents: {
      if (s.statuses.empty()) return 0;
      const uint32_t status = s.statuses.front();
      s.statuses.pop_front();
      return static_cast<int32_t>(status);
    }
    case kH264CtlAttachUserData:
      if (size == sizeof(DecodeUnitSideRecord)) {
        std::memcpy(&s.attached, pointer, size);
        s.hasAttached = true;
      }
      return 0;
    case kH264CtlUserData:
      *static_cast<const DecodeUnitSideRecord**>(pointer) = s.hasAttached ? &s.attached : nullptr;
      return s.hasAttached ? 0 : -1;
    case kH264CtlSequenceInfo: *static_cast<const int32_t**>(pointer) = s.info; return 0;
    case kH264CtlPictureOutput: {
      auto* desc = static_cast<VideoPictureDesc*>(pointer);
      s.converts.push_back(*desc);
      if (s.convertResult == 0 && desc->fourcc == 0) {
        // In place: YV12 planes of luma 1, Cr 2 and Cb 3.
        const int32_t w = s.info[0], h = s.info[1];
        s.luma.assign(static_cast<size_t>(w * h), 1);
        s.cr.assign(static_cast<size_t>(w * h / 4), 2);
        s.cb.assign(static_cast<size_t>(w * h / 4), 3);
        desc->fourcc = colconv_fourcc('Y', 'V', '1', '2');
        desc->width = static_cast<uint32_t>(w);
        desc->height = h;
        desc->plane[0] = s.luma.data();
        desc->plane[1] = s.cr.data();
        desc->plane[2] = s.cb.data();
        desc->stride[0] = w;
        desc->stride[1] = desc->stride[2] = w / 2;
      }
      return s.convertResult;
    }
    case kH264CtlSeiPayloads: {
      s.sei.count = static_cast<int32_t>(s.seiPayloads.size());
      for (size_t i = 0; i < s.seiPayloads.size(); ++i)
        s.sei.storage[i] = {s.seiPayloads[i].data(), s.seiTypes[i],
                            static_cast<int32_t>(s.seiPayloads[i].size())};
      s.sei.entries = s.sei.storage;
      *static_cast<const H264SeiList**>(pointer) = &s.sei;
      return 0;
    }
    default: return 0;
  }
}

const H264EntryPointSet kScripted = {scriptedDecode, scriptedDecode, scriptedControl,
                                     scriptedControl};

struct ScriptedWrapper {
  DecoderInstance instance = nullptr;
  const DecoderOps& ops = h264DecoderOps();
  ScriptedWrapper() {
    script() = H264Script{};
    EXPECT_EQ(createH264Wrapper(&instance, nullptr, kScripted), 0);
    script().codes.clear();
  }
  ~ScriptedWrapper() { ops.destroy(instance); }
  void decodeUnit(int64_t videoPts, uint32_t status) {
    script().statuses.push_back(status);
    DecodeUnitInfo info;
    info.side.videoPts = videoPts;
    const uint8_t bytes[8] = {0, 0, 0, 1, 0x65, 1, 2, 3};
    EXPECT_EQ(ops.decode(instance, bytes, sizeof bytes, info, 0), 0);
  }
  int32_t read(std::vector<uint8_t>& frame, int32_t size, int32_t format, int32_t rowWidth,
               DecodeUnitInfo* description = nullptr, uint8_t* captions = nullptr,
               int32_t* captionLength = nullptr) {
    frame.assign(static_cast<size_t>(size > 0 ? size : 1), 0);
    int32_t n = size;
    return ops.readPicture(instance, frame.data(), &n, description, format, 0, rowWidth, captions,
                           captionLength);
  }
};

TEST(H264DecoderWrapper, CreateConfiguresTheDecoderInOrder) {
  script() = H264Script{};
  DecoderInstance instance = nullptr;
  ASSERT_EQ(createH264Wrapper(&instance, nullptr, kScripted), 0);
  EXPECT_EQ(script().codes, (std::vector<uint32_t>{0x10000, 0x10002, 0x101B7, 0x10085, 0x1008D,
                                                   0x1008A, 0x10089, 0x101B3, 0x10001}));
  h264DecoderOps().destroy(instance);
}

// With the multithreading word the decoder is told to run its picture jobs on the decoder
// host's threads, as many as the host gives video decoders.
TEST(H264DecoderWrapper, TheMultithreadingWordTurnsThreadsOnWithTheHostsCount) {
  const int32_t threads = TspOs::decoderThreadCount();
  for (uint32_t word : {0u, 1u}) {
    script() = H264Script{};
    DecoderCreateParams params;
    params.multithreading = word;
    DecoderInstance instance = nullptr;
    ASSERT_EQ(createH264Wrapper(&instance, &params, kScripted), 0);
    std::vector<uint32_t> codes = {0x10000, 0x10002, 0x101B7};
    std::vector<int32_t> values = {0, 0xF10, word && threads != 1 ? 1 : 0};
    if (word && threads != 1) {
      codes.push_back(0x101B5);
      values.push_back(threads);
    }
    for (uint32_t code : {0x10085, 0x1008D, 0x1008A, 0x10089, 0x101B3, 0x10001}) {
      codes.push_back(code);
      values.push_back(code == 0x10085 ? 1 : 0);
    }
    EXPECT_EQ(script().codes, codes) << "word " << word;
    EXPECT_EQ(script().values, values) << "word " << word;
    h264DecoderOps().destroy(instance);
  }
}

TEST(H264DecoderWrapper, ADestinationOneByteShortReturnsMinusTwoThenThePictureIsRead) {
  ScriptedWrapper w;
  std::vector<uint8_t> frame;
  EXPECT_EQ(w.read(frame, 320 * 240 * 3 / 2, 3, 320), -1);  // nothing ready
  w.decodeUnit(9000, 0x400000);
  EXPECT_EQ(w.read(frame, 320 * 240 * 3 / 2 - 1, 3, 320), -2);
  EXPECT_TRUE(script().converts.empty());
  DecodeUnitInfo description;
  ASSERT_EQ(w.read(frame, 320 * 240 * 3 / 2, 3, 320, &description), 0);
  ASSERT_EQ(script().converts.size(), 1u);
  // I420 from the decoder's own planes: luma, then Cb at w*h, then Cr at w*h + (w/2)*(h/2).
  std::vector<uint8_t> expected(320 * 240, 1);
  expected.resize(320 * 240 + 160 * 120, 3);
  expected.resize(320 * 240 * 3 / 2, 2);
  EXPECT_EQ(frame, expected);
  EXPECT_EQ(description.hasDescription, 1);
  EXPECT_EQ(description.side.videoPts, 9000);  // the unit's side record came back
  EXPECT_EQ(w.read(frame, 320 * 240 * 3 / 2, 3, 320), -1);  // read once
}

TEST(H264DecoderWrapper, PackedFormatsTakeTheirSizesAndOtherFormatsAreRefused) {
  struct Case {
    int32_t format;
    int32_t size;
    uint32_t fourcc;
    int32_t stride;
  };
  const Case cases[] = {{2, 2 * 320 * 240, colconv_fourcc('Y', 'U', 'Y', '2'), 640},
                        {6, 4 * 320 * 240, colconv_fourcc('B', 'G', 'R', 'A'), 1280}};
  for (const Case& c : cases) {
    ScriptedWrapper w;
    w.decodeUnit(0, 0x400000);
    std::vector<uint8_t> frame;
    EXPECT_EQ(w.read(frame, c.size, 5, 320), -1) << "an unprepared format";
    EXPECT_EQ(w.read(frame, c.size + 4, c.format, 320), -2);
    ASSERT_EQ(w.read(frame, c.size, c.format, 320), 0);
    ASSERT_EQ(script().converts.size(), 1u);
    EXPECT_EQ(script().converts[0].fourcc, c.fourcc);
    EXPECT_EQ(script().converts[0].stride[0], c.stride);
  }
}

TEST(H264DecoderWrapper, AnUnconvertiblePictureIsDroppedAfterOneTry) {
  ScriptedWrapper w;
  script().convertResult = -1;
  w.decodeUnit(0, 0x400000);
  std::vector<uint8_t> frame;
  EXPECT_EQ(w.read(frame, 320 * 240 * 3 / 2, 3, 320), -1);
  EXPECT_EQ(script().converts.size(), 1u);
  EXPECT_EQ(w.read(frame, 320 * 240 * 3 / 2, 3, 320), -1);  // dropped, not retried
  EXPECT_EQ(script().converts.size(), 1u);
}

std::vector<uint8_t> t35(const char* provider, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> p = {0xB5, 0x00, 0x31};
  p.insert(p.end(), provider, provider + 4);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

TEST(H264DecoderWrapper, GaNinetyFourPayloadsAreAppendedUpToTheCaptionCapacity) {
  ScriptedWrapper w;
  script().seiPayloads = {t35("GA94", {1, 2, 3}), {0x05, 0, 0, 0, 0, 0}, t35("XXXX", {9, 9}),
                          t35("GA94", {4, 5})};
  script().seiTypes = {4, 5, 4, 4};
  w.decodeUnit(0, 0x400000);
  std::vector<uint8_t> frame;
  uint8_t captions[kCaptionBufferBytes];
  int32_t length = kCaptionBufferBytes;
  ASSERT_EQ(w.read(frame, 320 * 240 * 3 / 2, 3, 320, nullptr, captions, &length), 0);
  const std::vector<uint8_t> expected = {'G', 'A', '9', '4', 1, 2, 3, 'G', 'A', '9', '4', 4, 5};
  ASSERT_EQ(length, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(std::vector<uint8_t>(captions, captions + length), expected);
  // A smaller side buffer takes what fits.
  w.decodeUnit(0, 0x400000);
  length = 9;
  ASSERT_EQ(w.read(frame, 320 * 240 * 3 / 2, 3, 320, nullptr, captions, &length), 0);
  EXPECT_EQ(length, 9);
  EXPECT_EQ(std::vector<uint8_t>(captions, captions + 9),
            std::vector<uint8_t>(expected.begin(), expected.begin() + 9));
}

TEST(H264DecoderWrapper, AMarkedPictureCarriesTheMarkAndTheRestOfItsUnitWaits) {
  ScriptedWrapper w;
  script().takes = {4};  // the picture comes out after four of the eight bytes
  w.decodeUnit(0, 0x1400000);
  EXPECT_EQ(script().offered, (std::vector<uint32_t>{8}));  // the picture first
  std::vector<uint8_t> frame;
  DecodeUnitInfo description;
  ASSERT_EQ(w.read(frame, 320 * 240 * 3 / 2, 3, 320, &description), 0);
  EXPECT_EQ(description.pictureMark, 1);
  // The unit's other four bytes are fed with the next call, before the next unit's eight.
  script().offered.clear();
  w.decodeUnit(0, 0);
  EXPECT_EQ(script().offered, (std::vector<uint32_t>{4, 8}));
  EXPECT_EQ(w.read(frame, 320 * 240 * 3 / 2, 3, 320, &description), -1);  // no picture came
}

TEST(H264DecoderWrapper, UntakenBytesWaitForTheNextCall) {
  ScriptedWrapper w;
  script().takes = {3, 0};  // three bytes, then nothing: the call ends instead of spinning
  w.decodeUnit(0, 0);
  script().takes = {5, 8};  // the next call first finishes the held unit
  script().codes.clear();
  w.decodeUnit(0, 0);
  int decodes = 0;
  for (uint32_t c : script().codes) decodes += c == kH264CtlAttachUserData;
  EXPECT_EQ(decodes, 2);
}

TEST(H264DecoderWrapper, ANullUnitDoesNothingAndAFrameOnlySequenceSwitchesOnce) {
  ScriptedWrapper w;
  DecodeUnitInfo info;
  EXPECT_EQ(w.ops.decode(w.instance, nullptr, 0, info, 1), 0);
  EXPECT_TRUE(script().codes.empty());
  EXPECT_EQ(tellFrameOnlySequence(w.ops, w.instance), 0);
  EXPECT_EQ(script().codes, (std::vector<uint32_t>{0x10002, 0x101B3, 0x10001}));
  EXPECT_EQ(tellFrameOnlySequence(w.ops, w.instance), 0);
  EXPECT_EQ(script().codes.size(), 3u);
}

// The real decoder: every picture of the stream, fed in units of 4096 bytes, equals ffmpeg's
// yuv420p decode; units without bytes at the end let the last pictures out.
void expectFfmpegPictures(const std::string& stem, int32_t width, int32_t height,
                          uint32_t multithreading = 0) {
  TSP_REQUIRE_FIXTURE(stem + ".h264");
  TSP_REQUIRE_FIXTURE(stem + ".yuv");
  std::vector<uint8_t> stream = tsp_test::readFile(tsp_test::fixturePath(stem + ".h264"));
  const std::vector<uint8_t> expected = tsp_test::readFile(tsp_test::fixturePath(stem + ".yuv"));
  const size_t frameBytes = static_cast<size_t>(width) * height * 3 / 2;
  ASSERT_EQ(expected.size() % frameBytes, 0u);
  const size_t count = expected.size() / frameBytes;
  const DecoderOps& ops = h264DecoderOps();
  DecoderInstance instance = nullptr;
  DecoderCreateParams params;
  params.multithreading = multithreading;
  ASSERT_EQ(ops.create(&instance, &params), 0);
  tellFrameOnlySequence(ops, instance);
  std::vector<uint8_t> picture(frameBytes);
  size_t got = 0;
  auto readAll = [&] {
    int32_t size = static_cast<int32_t>(frameBytes);
    DecodeUnitInfo description;
    while (ops.readPicture(instance, picture.data(), &size, &description, 3, 0, width, nullptr,
                           nullptr) == 0) {
      ASSERT_LT(got, count);
      EXPECT_TRUE(std::equal(picture.begin(), picture.end(), expected.begin() + got * frameBytes))
          << stem << " picture " << got;
      ++got;
    }
  };
  ASSERT_NO_FATAL_FAILURE(feedInUnits(ops, instance, stream, readAll, [&] { return got >= count; }));
  EXPECT_EQ(got, count);
  ops.destroy(instance);
}

TEST(H264DecoderWrapper, PicturesEqualFfmpegsDecode) {
  expectFfmpegPictures("h264_baseline", 320, 240);
  expectFfmpegPictures("h264_crop_1080", 1920, 1080);
}

// Created with the multithreading word, the decoder runs picture jobs: the same pictures, in
// the same order.
TEST(H264DecoderWrapper, PicturesAsPictureJobsEqualFfmpegsDecode) {
  expectFfmpegPictures("h264_baseline", 320, 240, 1);
  expectFfmpegPictures("h264_crop_1080", 1920, 1080, 1);
  expectFfmpegPictures("h264_bframes", 320, 240, 1);
}

// Whether a lent picture's planes equal the packed I420 picture at `expected`.
bool lentPictureEquals(const TspLentPicture& loan, const uint8_t* expected, int32_t width,
                       int32_t height) {
  if (loan.width != width || loan.height != height) return false;
  for (int i = 0; i < 3; ++i) {
    const int32_t w = i == 0 ? width : width / 2, rows = i == 0 ? height : height / 2;
    for (int32_t r = 0; r < rows; ++r, expected += w) {
      if (std::memcmp(loan.plane[i] + static_cast<ptrdiff_t>(r) * loan.stride[i], expected,
                      static_cast<size_t>(w)) != 0)
        return false;
    }
  }
  return true;
}

// Pictures lent while the reader holds the last `hold` of them: a held picture, checked when
// it is given back (`hold` pictures later) and after the decoder is gone, still equals ffmpeg's
// decode, so the decoder wrote no store it had lent. Beyond the limit of eight loans at once
// the pictures are copied instead, and equal ffmpeg's too; none is lost. Once the decoder and
// its last loan are gone, the shelf of released blocks is empty.
// With `allocations`, the decode counts the decoder host's blocks into it; without `lend`
// every picture is read as a copy.
void expectLentPictures(const std::string& stem, int32_t width, int32_t height, size_t hold,
                        uint32_t multithreading = 0, long* allocations = nullptr,
                        bool lend = true) {
  TSP_REQUIRE_FIXTURE(stem + ".h264");
  TSP_REQUIRE_FIXTURE(stem + ".yuv");
  std::vector<uint8_t> stream = tsp_test::readFile(tsp_test::fixturePath(stem + ".h264"));
  const std::vector<uint8_t> expected = tsp_test::readFile(tsp_test::fixturePath(stem + ".yuv"));
  const size_t frameBytes = static_cast<size_t>(width) * height * 3 / 2;
  ASSERT_EQ(expected.size() % frameBytes, 0u);
  const size_t count = expected.size() / frameBytes;
  const DecoderOps& ops = h264DecoderOps();
  ASSERT_NE(ops.lendPicture, nullptr);
  tspSharedBlocksEmptyShelf();  // every decode starts without blocks to take back
  TspAllocationProbe probe;
  DecoderInstance instance = nullptr;
  DecoderCreateParams params;
  params.multithreading = multithreading;
  ASSERT_EQ(ops.create(&instance, &params), 0);
  tellFrameOnlySequence(ops, instance);
  std::vector<uint8_t> picture(frameBytes);
  std::deque<std::pair<size_t, TspLentPicture>> held;
  size_t got = 0, lent = 0, copied = 0, mostHeld = 0;
  auto giveBackOldest = [&] {
    auto& [index, loan] = held.front();
    EXPECT_TRUE(lentPictureEquals(loan, expected.data() + index * frameBytes, width, height))
        << stem << " lent picture " << index;
    tspGiveBack(loan);
    held.pop_front();
  };
  auto readAll = [&] {
    for (;;) {
      int32_t size = static_cast<int32_t>(frameBytes);
      DecodeUnitInfo description;
      TspLentPicture loan;
      const int32_t read =
          lend ? ops.lendPicture(instance, picture.data(), &size, &description, 3, 0, width,
                                 nullptr, nullptr, &loan)
               : ops.readPicture(instance, picture.data(), &size, &description, 3, 0, width,
                                 nullptr, nullptr);
      if (read != 0) return;
      ASSERT_LT(got, count);
      if (loan.block) {
        ++lent;
        held.emplace_back(got, std::move(loan));
        mostHeld = std::max(mostHeld, held.size());
        if (held.size() > hold) giveBackOldest();
      } else {
        ++copied;
        EXPECT_TRUE(std::equal(picture.begin(), picture.end(), expected.begin() + got * frameBytes))
            << stem << " copied picture " << got;
      }
      ++got;
    }
  };
  ASSERT_NO_FATAL_FAILURE(feedInUnits(ops, instance, stream, readAll, [&] { return got >= count; }));
  EXPECT_EQ(got, count);
  if (allocations) *allocations = probe.allocations();
  ops.destroy(instance);  // the loans still out keep their stores
  while (!held.empty()) giveBackOldest();
  // The decoder and its readers gone, no block is in use: none waits on the shelf either.
  EXPECT_EQ(tspSharedBlocksShelved(), 0) << stem;
  if (!lend) return;
  EXPECT_GT(lent, 0u);
  EXPECT_LE(mostHeld, 8u);
  if (hold < 8) EXPECT_EQ(copied, 0u) << stem;
  if (hold > 8 && count > 8) EXPECT_GT(copied, 0u) << stem;
}

TEST(H264DecoderWrapper, HeldLoansAreNeverOverwrittenAndOutliveTheDecoder) {
  expectLentPictures("h264_baseline", 320, 240, 1);
  expectLentPictures("h264_baseline", 320, 240, 5);
  expectLentPictures("h264_bframes", 320, 240, 5);
  expectLentPictures("h264_crop_1080", 1920, 1080, 3);
}

TEST(H264DecoderWrapper, HeldLoansAsPictureJobsAreNeverOverwritten) {
  expectLentPictures("h264_bframes", 320, 240, 6, 1);
  expectLentPictures("h264_crop_1080", 1920, 1080, 3, 1);
}

// A reader that keeps the last picture it got (as a sink keeps its last buffer) costs the
// decoder no fresh frame store per picture: it takes a store whose picture is not lent while
// one is free, and a store it must give a fresh block takes the reader's last one back from
// the shelf, so it makes at most one block more than when every picture is copied (thirty
// more on this stream without the two).
TEST(H264DecoderWrapper, AReaderKeepingItsLastPictureCostsTheDecoderNoFreshStore) {
  for (uint32_t multithreading : {0u, 1u}) {
    long copying = -1, lending = -2;
    expectLentPictures("h264_bframes", 320, 240, 0, multithreading, &copying, false);
    expectLentPictures("h264_bframes", 320, 240, 1, multithreading, &lending);
    EXPECT_LE(lending, copying + 1) << "multithreading " << multithreading;
  }
}

TEST(H264DecoderWrapper, PicturesBeyondTheLendLimitAreCopied) {
  expectLentPictures("h264_bframes", 320, 240, 100);
  expectLentPictures("h264_bframes", 320, 240, 100, 1);
}

// The stream's access units: each begins at its delimiter (00 00 00 01 09).
std::vector<std::vector<uint8_t>> accessUnits(const std::vector<uint8_t>& stream) {
  static const uint8_t kDelimiter[5] = {0, 0, 0, 1, 9};
  std::vector<size_t> starts;
  for (auto at = stream.begin();
       (at = std::search(at, stream.end(), kDelimiter, kDelimiter + 5)) != stream.end(); ++at)
    starts.push_back(static_cast<size_t>(at - stream.begin()));
  starts.push_back(stream.size());
  std::vector<std::vector<uint8_t>> units;
  for (size_t i = 0; i + 1 < starts.size(); ++i)
    units.emplace_back(stream.begin() + starts[i], stream.begin() + starts[i + 1]);
  return units;
}

// A damaged picture is handed out in display order, so its mark comes while the decoder takes
// a later unit: the rest of that unit is another picture's and is still fed. Two groups of
// twelve pictures with B pictures, one access unit per unit as the demux hands them over; the
// last unit of the first group (a B picture) is cut short: every picture comes, the damaged
// one with the mark, every other one equal to ffmpeg's decode.
TEST(H264DecoderWrapper, AMarkedPictureLosesNoLaterPicture) {
  TSP_REQUIRE_FIXTURE("h264_bframes.h264");
  TSP_REQUIRE_FIXTURE("h264_bframes.yuv");
  const auto units = accessUnits(tsp_test::readFile(tsp_test::fixturePath("h264_bframes.h264")));
  const std::vector<uint8_t> expected = tsp_test::readFile(tsp_test::fixturePath("h264_bframes.yuv"));
  constexpr size_t kFrameBytes = 320 * 240 * 3 / 2;
  ASSERT_EQ(units.size(), 24u);
  ASSERT_EQ(expected.size(), 24 * kFrameBytes);
  const DecoderOps& ops = h264DecoderOps();
  DecoderInstance instance = nullptr;
  ASSERT_EQ(ops.create(&instance, nullptr), 0);
  tellFrameOnlySequence(ops, instance);
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<int> marked;
  auto readAll = [&] {
    std::vector<uint8_t> picture(kFrameBytes);
    int32_t size = static_cast<int32_t>(kFrameBytes);
    DecodeUnitInfo description;
    while (ops.readPicture(instance, picture.data(), &size, &description, 3, 0, 320, nullptr,
                           nullptr) == 0) {
      if (description.pictureMark) marked.push_back(static_cast<int>(pictures.size()));
      pictures.push_back(picture);
    }
  };
  for (size_t i = 0; i < units.size(); ++i) {
    const size_t length = i == 11 ? units[i].size() / 2 : units[i].size();
    ASSERT_EQ(ops.decode(instance, units[i].data(), static_cast<int32_t>(length), DecodeUnitInfo{}, 0), 0);
    readAll();
  }
  const uint8_t endOfStream[1] = {0};
  for (int i = 0; i < 32 && pictures.size() < 24; ++i) {
    ops.decode(instance, endOfStream, 0, DecodeUnitInfo{}, 0);
    readAll();
  }
  ops.destroy(instance);
  ASSERT_EQ(pictures.size(), 24u);
  ASSERT_EQ(marked.size(), 1u);
  for (size_t n = 0; n < pictures.size(); ++n) {
    if (static_cast<int>(n) == marked[0]) continue;
    EXPECT_TRUE(std::equal(pictures[n].begin(), pictures[n].end(), expected.begin() + n * kFrameBytes))
        << "picture " << n;
  }
}

}  // namespace

namespace {

// Bit-flipped and cut H.264 through the real decoder: every call ends and nothing is read
// outside its buffers.
TEST(H264DecoderWrapper, DamagedStreamsEndEveryCall) {
  TSP_REQUIRE_FIXTURE("h264_baseline.h264");
  auto stream = tsp_test::readFile(tsp_test::fixturePath("h264_baseline.h264"));
  uint32_t x = 777;
  for (size_t i = 64; i < stream.size(); i += 53) {
    x = x * 1103515245u + 12345u;
    stream[i] ^= static_cast<uint8_t>(1u << (x >> 29));
  }
  stream.resize(stream.size() * 3 / 4);
  const DecoderOps& ops = h264DecoderOps();
  DecoderInstance instance = nullptr;
  ASSERT_EQ(ops.create(&instance, nullptr), 0);
  std::vector<uint8_t> picture(320 * 240 * 3 / 2);
  int pictures = 0;
  for (size_t at = 0; at < stream.size(); at += 1000) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(1000, stream.size() - at));
    EXPECT_EQ(ops.decode(instance, stream.data() + at, n, DecodeUnitInfo{}, 0), 0);
    int32_t size = static_cast<int32_t>(picture.size());
    DecodeUnitInfo d;
    if (ops.readPicture(instance, picture.data(), &size, &d, 3, 2, 320, nullptr, nullptr) == 0)
      ++pictures;
  }
  const uint8_t none[1] = {0};
  for (int i = 0; i < 8; ++i) {
    ops.decode(instance, none, 0, DecodeUnitInfo{}, 0);
    int32_t size = static_cast<int32_t>(picture.size());
    DecodeUnitInfo d;
    if (ops.readPicture(instance, picture.data(), &size, &d, 3, 2, 320, nullptr, nullptr) == 0)
      ++pictures;
  }
  EXPECT_EQ(ops.destroy(instance), 0);
  SUCCEED() << pictures << " pictures";
}

}  // namespace
