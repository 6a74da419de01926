// The redirect map and the request address builder: resolution against a moved base,
// redirects by Location form, the redirect limit, and forgetting on a server error.

#include <gtest/gtest.h>

#include "session/RequestAddressBuilder.h"
#include "session/UrlRedirectMap.h"

namespace {

using orbel::abr::RequestAddressBuilder;
using orbel::abr::RequestDescription;
using orbel::abr::SegmentLocation;
using orbel::abr::UrlRedirectMap;

TEST(UrlRedirectMap, ResolvesAsItsTableSays) {
  struct Case {
    const char* what;
    const char* item;
    const char* base;
    const char* relative;
    bool remember;
    const char* expected;
    const char* rememberedItem;  // the item's entry afterwards, "" for none
  };
  const Case cases[] = {
      {"no entries: the item", "http://a/x/seg1.ts", "http://a/x/list.m3u8", "seg1.ts", true,
       "http://a/x/seg1.ts", ""},
      {"moved base, bare name", "http://a/x/seg1.ts", "http://a/x/list.m3u8?t=1", "seg1.ts", true,
       "http://b/y/seg1.ts", "http://b/y/seg1.ts"},
      {"moved base, not remembered", "http://a/x/seg1.ts", "http://a/x/list.m3u8?t=1", "seg1.ts",
       false, "http://b/y/seg1.ts", ""},
      {"absolute relative never re-based", "http://c/z/seg.ts", "http://a/x/list.m3u8?t=1",
       "http://c/z/seg.ts", true, "http://c/z/seg.ts", ""},
      {"host-relative base never triggers", "/x/seg.ts", "/x/list.m3u8", "seg.ts", true,
       "/x/seg.ts", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UrlRedirectMap map;
    if (std::string(c.what) != "no entries: the item") {
      map.set("http://a/x/list.m3u8?t=1", "http://b/y/list.m3u8?s=2");
    }
    EXPECT_EQ(map.resolve(c.item, c.base, c.relative, c.remember), c.expected);
    const auto hit = map.entries().find(c.item);
    EXPECT_EQ(hit == map.entries().end() ? std::string() : hit->second, c.rememberedItem);
  }
}

TEST(UrlRedirectMap, AChainIsFollowedOneStepAndAnEmptyValueRemoves) {
  UrlRedirectMap map;
  map.set("a", "b");
  map.set("b", "c");
  EXPECT_EQ(map.resolve("a", "", "", false), "b");
  map.set("a", "");
  EXPECT_EQ(map.entries().count("a"), 0u);
  map.set("a", "");  // a second removal does nothing
  EXPECT_EQ(map.entries().size(), 1u);
}

RequestDescription prepared(RequestAddressBuilder& builder, const std::string& address) {
  RequestDescription d;
  EXPECT_EQ(builder.prepare(SegmentLocation(address, ""), "", true, d), 1);
  return d;
}

TEST(RequestAddressBuilder, WithoutAStrategyAnswersZeroAndLeavesTheTextsEmpty) {
  RequestAddressBuilder builder(3);
  RequestDescription d;
  d.currentAddress = "stale";
  SegmentLocation location("http://h/a.mpd", "");
  location.parameters.rangeLength = 9;
  EXPECT_EQ(builder.prepare(location, "", true, d), 0);
  EXPECT_TRUE(d.currentAddress.empty());
  EXPECT_EQ(d.parameters.rangeLength, 9u);
}

TEST(RequestAddressBuilder, FollowsEachFormOfLocation) {
  struct Case {
    const char* location;
    const char* expected;
  };
  for (const Case& c :
       {Case{"/x/y.mpd", "http://host:81/x/y.mpd"}, Case{"z.mpd", "http://host:81/a/b/z.mpd"},
        Case{"https://other/q.mpd", "https://other/q.mpd"}}) {
    SCOPED_TRACE(c.location);
    RequestAddressBuilder builder(3);
    builder.setStrategy(0);
    RequestDescription d = prepared(builder, "http://host:81/a/b/c.mpd");
    EXPECT_TRUE(builder.redirect(d, c.location));
    EXPECT_EQ(d.currentAddress, c.expected);
    EXPECT_EQ(d.derivedText, c.expected);
    EXPECT_EQ(d.builtAddress, "http://host:81/a/b/c.mpd");
  }
}

TEST(RequestAddressBuilder, TheThirdRedirectOfThreeFailsAndForgetsTheMap) {
  RequestAddressBuilder builder(3);
  builder.setStrategy(0);
  builder.remember("http://h/old.mpd", "http://h2/new.mpd");
  RequestDescription d = prepared(builder, "http://h/a.mpd");
  EXPECT_TRUE(builder.redirect(d, "/1.mpd"));
  EXPECT_TRUE(builder.redirect(d, "/2.mpd"));
  EXPECT_EQ(builder.strategy()->entries().size(), 1u);
  EXPECT_FALSE(builder.redirect(d, "/3.mpd"));
  EXPECT_EQ(d.currentAddress, "http://h/2.mpd");
  EXPECT_TRUE(builder.strategy()->entries().empty());
}

TEST(RequestAddressBuilder, ARedirectToALocalSchemeIsNeverFollowed) {
  for (const char* target : {"file:///etc/passwd", "FILE:///c:/x.m3u8", "ftp://h/a.m3u8",
                             "data://text/plain,x", "gopher://h/x"}) {
    SCOPED_TRACE(target);
    RequestAddressBuilder builder(3);
    builder.setStrategy(0);
    RequestDescription d = prepared(builder, "http://h/a.m3u8");
    EXPECT_FALSE(builder.redirect(d, target));
    EXPECT_EQ(d.currentAddress, "http://h/a.m3u8");
    EXPECT_EQ(d.derivedText, "http://h/a.m3u8");
  }
  RequestAddressBuilder builder(3);
  builder.setStrategy(0);
  RequestDescription d = prepared(builder, "http://h/a.m3u8");
  EXPECT_TRUE(builder.redirect(d, "HTTPS://cdn/b.m3u8"));
  EXPECT_EQ(d.derivedText, "HTTPS://cdn/b.m3u8");
}

TEST(RequestAddressBuilder, RemembersForgetsAndResetsOnAServerError) {
  RequestAddressBuilder builder(3);
  builder.setStrategy(0);
  builder.remember("http://h/a.mpd", "http://h2/b.mpd");
  EXPECT_EQ(prepared(builder, "http://h/a.mpd").currentAddress, "http://h2/b.mpd");
  builder.remember("http://h/a.mpd", "");  // an empty text forgets
  EXPECT_EQ(prepared(builder, "http://h/a.mpd").currentAddress, "http://h/a.mpd");
  builder.remember("http://h/a.mpd", "http://h2/b.mpd");
  builder.forget("http://h/a.mpd");
  EXPECT_EQ(prepared(builder, "http://h/a.mpd").currentAddress, "http://h/a.mpd");
  builder.remember("http://h/a.mpd", "http://h2/b.mpd");
  builder.fail(prepared(builder, "http://h/a.mpd"));
  EXPECT_TRUE(builder.strategy()->entries().empty());
}

TEST(RequestAddressBuilder, ARelativeItemUnderAMovedManifestFollowsIt) {
  RequestAddressBuilder builder(3);
  builder.setStrategy(0);
  builder.remember("http://h/v/list.m3u8", "http://cdn/w/list.m3u8");
  RequestDescription d;
  ASSERT_EQ(builder.prepare(SegmentLocation("http://h/v/seg3.ts", "seg3.ts"),
                            "http://h/v/list.m3u8", true, d),
            1);
  EXPECT_EQ(d.currentAddress, "http://cdn/w/seg3.ts");
  // Remembered: the item goes straight to its new place from now on.
  RequestDescription again;
  ASSERT_EQ(builder.prepare(SegmentLocation("http://h/v/seg3.ts", ""), "", false, again), 1);
  EXPECT_EQ(again.currentAddress, "http://cdn/w/seg3.ts");
}

}  // namespace
