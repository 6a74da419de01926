// The manifest creators are filed once: six keys with their ranks, and the creators build an
// HLS manifest for "m3u8" and a DASH manifest for "mpd".

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bridge/ManifestRegistrations.h"
#include "parsers/ManifestFactory.h"
#include "parsers/dash/DashManifest.h"
#include "parsers/hls/HlsManifest.h"

namespace {

using namespace orbel::abr;

TEST(ManifestRegistrations, SixKeysWithTheirRanksAndCreators) {
  registerManifestCreators();
  registerManifestCreators();
  const ManifestFactory& f = ManifestFactory::instance();
  struct Key {
    bool mime;
    const char* key;
    int32_t rank;
    bool hls;
  };
  for (const Key& k :
       {Key{true, "text/xml", 0, false}, Key{false, "mpd", 0, false},
        Key{true, "application/vnd.apple.mpegurl", 2, true}, Key{true, "audio/mpegurl", 3, true},
        Key{false, "m3u8", 2, true}, Key{false, "m3u", 3, true}}) {
    SCOPED_TRACE(k.key);
    const ManifestFactory::Entry* e = k.mime ? f.findByMimeType(k.key) : f.findByExtension(k.key);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->rank, k.rank);
    std::unique_ptr<Manifest> made(e->creator(0, "http://h/", "x", 0, 0));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(dynamic_cast<HlsManifest*>(made.get()) != nullptr, k.hls);
    EXPECT_EQ(dynamic_cast<DashManifest*>(made.get()) != nullptr, !k.hls);
  }
  EXPECT_EQ(f.mimeTypes().size(), 3u);
  EXPECT_EQ(f.extensions().size(), 3u);
}

}  // namespace
