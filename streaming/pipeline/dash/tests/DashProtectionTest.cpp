// The common-encryption signalling the DASH stream hands on with each sample: for the shared
// cenc samples, decrypting every sample with OpenSSL driven only by the per-sample maps (IV
// padded to 16, clear and protected ranges) as the frame assembler's records carry them gives
// the frames ffmpeg decodes with the published key.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

#include "dash/DashStream.h"
#include "enginetest/StreamFixtures.h"
#include "parsers/isobmff/IsoBmffDocument.h"
#include "parsers/isobmff/SampleRecord.h"
#include "parsers/samples/FrameAssembler.h"
#include "parsers/samples/TimelineRebaser.h"
#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/mp4/Mp4SampleSplitter.h"

namespace {

using namespace orbel::abr;
using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
  return b;
}

// The file's top-level boxes: the initialisation part (up to the first moof) and each
// moof + mdat pair.
struct Split {
  Bytes init;
  std::vector<Bytes> fragments;
};
Split split(const Bytes& file) {
  Split s;
  size_t at = 0;
  bool inFragments = false;
  while (at + 8 <= file.size()) {
    uint64_t size = (uint64_t(file[at]) << 24) | (uint64_t(file[at + 1]) << 16) |
                    (uint64_t(file[at + 2]) << 8) | file[at + 3];
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    if (size < 8 || at + size > file.size()) break;
    if (type == "moof") {
      inFragments = true;
      s.fragments.emplace_back();
    }
    Bytes& target = inFragments ? s.fragments.back() : s.init;
    if (inFragments || type != "mfra")
      target.insert(target.end(), file.begin() + at, file.begin() + at + size);
    at += size;
  }
  return s;
}

// AES-128-CTR over the protected ranges, the counter running on across them.
void decrypt(Bytes& sample, const SubsampleMap& map, const Bytes& key) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), map.protection.iv.data());
  size_t at = 0;
  int out = 0;
  for (const SubsampleRange& r : map.entries()) {
    at += r.clearBytes;
    ASSERT_LE(at + r.protectedBytes, sample.size());
    if (r.protectedBytes > 0)
      EVP_DecryptUpdate(ctx, sample.data() + at, &out, sample.data() + at, int(r.protectedBytes));
    at += r.protectedBytes;
  }
  EVP_CIPHER_CTX_free(ctx);
}

struct SharedSample {
  std::string dir, init, segment, kid, key;
};

// The shared common-encryption samples (cenc, AES-CTR) with their published keys.
const SharedSample kShared[] = {
    {"drm/cenc_multikey", "video_init.mp4", "video_1.m4s", "eb676abbcb345e96bbcf616630f1a3da",
     "100b6c20940f779a4589152b57d2dacb"},
    {"drm/cenc_multikey", "audio_init.mp4", "audio_1.m4s", "63cb5f7184dd4b689a5c5ff11ee6a328",
     "3bda3329158a4789880816a70e7e436d"},
    {"drm/sintel", "video-init.mp4", "video-segment.mp4", "26093af868d35e2cae9f1cd3d59932f1",
     "116865b98ce845655fcac0c4e062dfdd"},
    {"dash/drm", "video-H264-288-400k_init.mp4", "video-H264-288-400k_2.m4s",
     "4060a865887842679cbf91ae5bae1e72", "fc35340837310cc0fb53de97e22a69e0"},
};

// Each sample decrypted in place by OpenSSL from our map alone, through the frame assembler's
// records (the spans lie in the file's own bytes); the file's samples, read without a key, are
// then those ffmpeg's demuxer gives with the key, byte for byte (so they decode to its frames).
TEST(DashProtection, OurMapsDecryptTheSharedSamplesToFfmpegsDecryptedSamples) {
  for (const SharedSample& s : kShared) {
    const std::string label = s.dir + "/" + s.segment;
    SCOPED_TRACE(label);
    Bytes file = enginetest::readFile(enginetest::fixturePath(s.dir + "/" + s.init));
    ASSERT_FALSE(file.empty());
    const Bytes segment = enginetest::readFile(enginetest::fixturePath(s.dir + "/" + s.segment));
    ASSERT_FALSE(segment.empty());
    file.insert(file.end(), segment.begin(), segment.end());
    const std::string want = enginetest::demuxedSamples(file, s.key);
    ASSERT_GT(std::count(want.begin(), want.end(), '\n'), 20);
    EXPECT_NE(enginetest::demuxedSamples(file), want) << "the samples are encrypted";

    IsoBmffDocument doc(1);
    doc.append(file.data(), file.size());
    ASSERT_TRUE(doc.parse() && doc.runChecks());
    size_t samples = 0;
    for (SampleIterator it = doc.beginSamples(); it != doc.endSamples(); ++it) ++samples;
    const auto maps = sampleProtectionMaps(doc);
    ASSERT_EQ(maps.size(), samples);
    const Bytes kid = hex(s.kid);
    for (const auto& map : maps) {
      ASSERT_NE(map, nullptr);
      EXPECT_EQ(map->protection.marker, 1);
      EXPECT_TRUE(std::equal(kid.begin(), kid.end(), map->protection.kid.begin()));
    }
    FrameAssembler assembler;
    addDashSamples(doc, assembler);
    assembler.flush();
    ASSERT_EQ(assembler.finished().size(), samples);
    const Bytes key = hex(s.key);
    for (const auto& frame : assembler.finished()) {
      ASSERT_NE(frame->subsampleMap, nullptr);
      ASSERT_FALSE(frame->spans.empty());
      // One sample's bytes in one span of the file.
      ASSERT_EQ(frame->spans.size(), 1u);
      uint8_t* at = const_cast<uint8_t*>(frame->spans[0].data);
      Bytes bytes(at, at + frame->spans[0].length);
      decrypt(bytes, *frame->subsampleMap, key);
      std::copy(bytes.begin(), bytes.end(), at);
    }
    EXPECT_EQ(enginetest::demuxedSamples(file), want);
  }
}

// The sample splitter's ops carry each of their samples' maps (copies of the document's), the
// last op's samples too; a clear fragment's ops carry none.
TEST(DashProtection, TheSplittersOpsCarryTheirSamplesMaps) {
  for (const SharedSample& s : kShared) {
    SCOPED_TRACE(s.dir + "/" + s.segment);
    Bytes file = enginetest::readFile(enginetest::fixturePath(s.dir + "/" + s.init));
    const Bytes segment = enginetest::readFile(enginetest::fixturePath(s.dir + "/" + s.segment));
    file.insert(file.end(), segment.begin(), segment.end());
    auto doc = std::make_shared<IsoBmffDocument>(1);
    doc->append(file.data(), file.size());
    ASSERT_TRUE(doc->parse() && doc->runChecks());
    const auto maps = sampleProtectionMaps(*doc);
    ASSERT_FALSE(maps.empty());
    auto fragment = std::make_shared<DownloadedFragment>(FragmentRequest{});
    fragment->setIsoDocument(doc);
    auto operation = std::make_shared<SegmentMediaOperation>(StreamOperationKind::kMedia, fragment);
    TimelineRebaser mapper;
    Mp4SampleSplitter(&mapper).splitSamples(*operation);
    ASSERT_TRUE(operation->plan());
    size_t sample = 0;
    size_t lastOpSamples = 0;
    for (DeliveryOp* op : operation->plan()->ops()) {
      if (op->kind != DeliveryOpKind::kData) continue;
      const auto& aux = static_cast<SampleSpanOp*>(op)->sampleAux;
      ASSERT_FALSE(aux.empty());
      for (const auto& map : aux) {
        ASSERT_LT(sample, maps.size());
        ASSERT_NE(map, nullptr);
        EXPECT_NE(map, maps[sample]) << "a copy, not the document's own";
        EXPECT_EQ(map->protection.kid, maps[sample]->protection.kid);
        EXPECT_EQ(map->protection.iv, maps[sample]->protection.iv);
        ASSERT_EQ(map->entries().size(), maps[sample]->entries().size());
        for (size_t e = 0; e < map->entries().size(); ++e) {
          EXPECT_EQ(map->entries()[e].clearBytes, maps[sample]->entries()[e].clearBytes);
          EXPECT_EQ(map->entries()[e].protectedBytes, maps[sample]->entries()[e].protectedBytes);
        }
        ++sample;
      }
      lastOpSamples = aux.size();
    }
    EXPECT_EQ(sample, maps.size());
    EXPECT_GT(lastOpSamples, 0u);
  }
  const Split c = split(enginetest::readFile(enginetest::fixturePath("fragmented/h264.mp4")));
  ASSERT_FALSE(c.fragments.empty());
  Bytes file = c.init;
  file.insert(file.end(), c.fragments[0].begin(), c.fragments[0].end());
  auto doc = std::make_shared<IsoBmffDocument>(1);
  doc->append(file.data(), file.size());
  ASSERT_TRUE(doc->parse() && doc->runChecks());
  auto fragment = std::make_shared<DownloadedFragment>(FragmentRequest{});
  fragment->setIsoDocument(doc);
  auto operation = std::make_shared<SegmentMediaOperation>(StreamOperationKind::kMedia, fragment);
  TimelineRebaser mapper;
  Mp4SampleSplitter(&mapper).splitSamples(*operation);
  ASSERT_TRUE(operation->plan());
  for (DeliveryOp* op : operation->plan()->ops())
    if (op->kind == DeliveryOpKind::kData) EXPECT_TRUE(static_cast<SampleSpanOp*>(op)->sampleAux.empty());
}

TEST(DashProtection, AClearFragmentHasNoMaps) {
  const Split c = split(enginetest::readFile(enginetest::fixturePath("fragmented/h264.mp4")));
  ASSERT_FALSE(c.fragments.empty());
  Bytes file = c.init;
  file.insert(file.end(), c.fragments[0].begin(), c.fragments[0].end());
  IsoBmffDocument doc(1);
  doc.append(file.data(), file.size());
  ASSERT_TRUE(doc.parse() && doc.runChecks());
  EXPECT_TRUE(sampleProtectionMaps(doc).empty());
}

}  // namespace

namespace {

// A decode time far past the clock's range places every frame where the reduced time places
// it, with no count overflowing on the way.
TEST(DashProtection, AHugeDecodeTimeWrapsOnTheClock) {
  const Split c = split(enginetest::readFile(enginetest::fixturePath("fragmented/h264.mp4")));
  ASSERT_FALSE(c.fragments.empty());
  auto framesOf = [&](uint64_t decodeTime) {
    Bytes fragment = c.fragments[0];
    const std::string name = "tfdt";
    auto at = std::search(fragment.begin(), fragment.end(), name.begin(), name.end());
    EXPECT_NE(at, fragment.end());
    const size_t p = size_t(at - fragment.begin());
    EXPECT_EQ(fragment[p + 4], 1);  // a 64-bit time
    for (int i = 0; i < 8; ++i) fragment[p + 8 + i] = uint8_t(decodeTime >> (56 - 8 * i));
    Bytes file = c.init;
    file.insert(file.end(), fragment.begin(), fragment.end());
    IsoBmffDocument doc(1);
    doc.append(file.data(), file.size());
    std::vector<uint64_t> times;
    if (!doc.parse() || !doc.runChecks()) return times;
    FrameAssembler assembler;
    addDashSamples(doc, assembler);
    assembler.flush();
    for (const auto& frame : assembler.finished()) times.push_back(frame->pts.ticks());
    return times;
  };
  const std::vector<uint64_t> base = framesOf(0);
  ASSERT_FALSE(base.empty());
  const uint64_t w = ClockTime::kWrap;
  // 2^57 ticks: about 1.1e19 us; 2^63 ticks: about 7.2e20 us, past any 64-bit count.
  for (const uint64_t decodeTime : {uint64_t{1} << 57, uint64_t{1} << 63}) {
    SCOPED_TRACE(decodeTime);
    const std::vector<uint64_t> moved = framesOf(decodeTime);
    ASSERT_EQ(moved.size(), base.size());
    const uint64_t us = uint64_t(std::fmod(decodeTime * 1000000.0L / 12800, (long double)w));
    const uint64_t shift = (us % w) * 27 % w;
    for (size_t i = 0; i < base.size(); ++i) EXPECT_EQ(moved[i], (base[i] + shift) % w) << i;
  }
}

}  // namespace
