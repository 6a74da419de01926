#include "common/BrandName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BrandName, TakesLettersDigitsDashUnderscoreAndBlank) {
  for (const char* brand : {"Sentrava", "tv-2_HD", "My Brand 7", "0", " "})
    EXPECT_TRUE(orbel::util::isValidBrand(brand)) << '"' << brand << '"';
}

TEST(BrandName, RefusesEmptyPathsAndEveryOtherCharacter) {
  using namespace std::string_literals;
  for (const std::string& brand :
       {""s, "../x"s, "a/b"s, ".."s, "a.b"s, "a\\b"s, "a\0b"s, "tab\there"s, "\xc3\xa9"s, "a:b"s})
    EXPECT_FALSE(orbel::util::isValidBrand(brand)) << '"' << brand << '"';
}

TEST(BrandName, RefusesTheFoldersTheDataRootHoldsForOtherThings) {
  // The monitor's settings, the named objects and the registry keys, in any case; a name that
  // only begins like one is a brand.
  for (const char* brand : {"PlayerManager", "playermanager", "events", "EVENTS", "Registry"})
    EXPECT_FALSE(orbel::util::isValidBrand(brand)) << '"' << brand << '"';
  for (const char* brand : {"PlayerManager2", "events ", "Registry-tv", "event"})
    EXPECT_TRUE(orbel::util::isValidBrand(brand)) << '"' << brand << '"';
}

}  // namespace
