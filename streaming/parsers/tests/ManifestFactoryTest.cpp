// The registry of manifest creators.

#include "parsers/ManifestFactory.h"

#include <gtest/gtest.h>

namespace {

using orbel::abr::Manifest;
using orbel::abr::ManifestFactory;

Manifest* dashCreator(int32_t, const std::string&, const std::string&, int32_t, int16_t) {
  return nullptr;
}
Manifest* hlsCreator(int32_t, const std::string&, const std::string&, int32_t, int16_t) {
  return nullptr;
}

TEST(ManifestFactory, IsOneInstance) {
  EXPECT_EQ(&ManifestFactory::instance(), &ManifestFactory::instance());
}

TEST(ManifestFactory, HoldsTheSixRegistrationsWithTheirRanks) {
  ManifestFactory& f = ManifestFactory::instance();
  f.registerByExtension("mpd", 0, dashCreator);
  f.registerByMimeType("text/xml", 0, dashCreator);
  f.registerByExtension("m3u8", 2, hlsCreator);
  f.registerByExtension("m3u", 3, hlsCreator);
  f.registerByMimeType("application/vnd.apple.mpegurl", 2, hlsCreator);
  f.registerByMimeType("audio/mpegurl", 3, hlsCreator);
  EXPECT_EQ(f.mimeTypes().size(), 3u);
  EXPECT_EQ(f.extensions().size(), 3u);
  struct Row {
    bool mime;
    const char* key;
    orbel::abr::ManifestCreator creator;
    int32_t rank;
  };
  for (const Row& r : {Row{true, "text/xml", dashCreator, 0}, Row{false, "mpd", dashCreator, 0},
                       Row{true, "application/vnd.apple.mpegurl", hlsCreator, 2},
                       Row{true, "audio/mpegurl", hlsCreator, 3}, Row{false, "m3u8", hlsCreator, 2},
                       Row{false, "m3u", hlsCreator, 3}}) {
    const ManifestFactory::Entry* e = r.mime ? f.findByMimeType(r.key) : f.findByExtension(r.key);
    ASSERT_NE(e, nullptr) << r.key;
    EXPECT_EQ(e->creator, r.creator) << r.key;
    EXPECT_EQ(e->rank, r.rank) << r.key;
  }
  // Keys match exactly: case counts.
  EXPECT_EQ(f.findByExtension("M3U8"), nullptr);
  EXPECT_EQ(f.findByMimeType("Text/XML"), nullptr);
}

TEST(ManifestFactory, ASecondRegistrationReplacesCreatorAndRank) {
  ManifestFactory& f = ManifestFactory::instance();
  f.registerByMimeType("application/x-test", 7, dashCreator);
  f.registerByMimeType("application/x-test", 9, hlsCreator);
  const ManifestFactory::Entry* e = f.findByMimeType("application/x-test");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->creator, hlsCreator);
  EXPECT_EQ(e->rank, 9);
  f.registerByExtension("M3U8", 1, dashCreator);
  ASSERT_NE(f.findByExtension("M3U8"), nullptr);
  EXPECT_NE(f.findByExtension("M3U8"), f.findByExtension("m3u8"));
}

}  // namespace
