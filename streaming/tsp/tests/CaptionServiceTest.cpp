#include "tsp/CaptionService.h"

#include <gtest/gtest.h>

#include "TsBuilder.h"
#include "tsp/TspSessionImpl.h"
#include "tsptest/RecordingSink.h"

namespace {

using orbel::psiParser::PsiDescriptor;
using tsp_test::Bytes;

PsiDescriptor captionDescriptor(const Bytes& payload) {
  Bytes whole = tsp_test::descriptor(0x86, payload);
  return PsiDescriptor(whole.data());
}

TEST(CaptionService, TheFirstByteCountsTheServices) {
  const PsiDescriptor d = captionDescriptor({0xE2});
  EXPECT_EQ(captionServiceCount(&d), 2u);
  EXPECT_EQ(captionServiceCount(nullptr), 0u);
  const PsiDescriptor empty = captionDescriptor({});
  EXPECT_EQ(captionServiceCount(&empty), 0u);
}

TEST(CaptionService, EntriesReadTheirLanguageAndFlags) {
  // Two entries: a digital service 5 with easy-reader, and a line-21 field service.
  const PsiDescriptor d =
      captionDescriptor({0xE2, 'e', 'n', 'g', 0x85, 0x80, 0xFF, 's', 'p', 'a', 0x01, 0x40, 0xFF});
  CaptionServiceRecord first, second;
  ASSERT_TRUE(readCaptionService(&d, 0, &first));
  EXPECT_EQ(first.language, "eng");
  EXPECT_TRUE(first.digital);
  EXPECT_EQ(first.serviceNumber, 5);
  EXPECT_FALSE(first.line21Field);
  EXPECT_TRUE(first.easyReader);
  EXPECT_FALSE(first.wideAspectRatio);
  ASSERT_TRUE(readCaptionService(&d, 1, &second));
  EXPECT_EQ(second.language, "spa");
  EXPECT_FALSE(second.digital);
  EXPECT_TRUE(second.line21Field);
  EXPECT_EQ(second.serviceNumber, 0);
  EXPECT_FALSE(second.easyReader);
  EXPECT_TRUE(second.wideAspectRatio);
  CaptionServiceRecord none;
  EXPECT_FALSE(readCaptionService(&d, 2, &none));
  EXPECT_FALSE(readCaptionService(&d, 0, nullptr));
}

// The descriptor reaches only the session whose parser met it, and only its element hears.
TEST(CaptionService, TheHookPostsOnTheParsingSessionsElementOnly) {
  tsptest::RecordingSink sinkA, sinkB;
  TspSession a(TspSessionOwner{0, &sinkA});
  TspSession b(TspSessionOwner{0, &sinkB});
  orbel::psiParser::PsiParser parser(a.impl()->captionDescriptorListener());
  tsp_test::feedPackets(parser, tsp_test::packetize(0, tsp_test::pat({{1, 0x1000}})));
  const Bytes caption = tsp_test::descriptor(0x86, {0xE1, 'e', 'n', 'g', 0xC1, 0x3F, 0xFF});
  tsp_test::feedPackets(
      parser, tsp_test::packetize(0x1000, tsp_test::pmt(1, 0x100, {{0x1B, 0x100, caption}})));
  EXPECT_EQ(sinkA.captionDescriptors(), 1);
  EXPECT_EQ(sinkB.captionDescriptors(), 0);
  EXPECT_EQ(a.captionServiceCount(), 1u);
  EXPECT_EQ(b.captionServiceCount(), 0u);
  CaptionServiceRecord record;
  ASSERT_TRUE(a.readCaptionService(0, &record));
  EXPECT_EQ(record.language, "eng");
  EXPECT_TRUE(record.digital);
  EXPECT_EQ(record.serviceNumber, 1);
}

}  // namespace
