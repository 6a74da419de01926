#include "server/api/LocalTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>

using quorvinapi::utcIsoToLocalText;

namespace {

// Sets TZ for one test and puts the old value back afterwards.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    if (old) saved_ = old;
    hadOld_ = old != nullptr;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (hadOld_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool hadOld_ = false;
};

struct Case {
  const char* utc;
  const char* local;
};

void expectAll(const char* zone, std::initializer_list<Case> cases) {
  TimeZone tz(zone);
  for (const Case& c : cases) {
    std::string input = c.utc;
    EXPECT_EQ(c.local, utcIsoToLocalText(input)) << zone << ": " << c.utc;
  }
}

}  // namespace

TEST(LocalTime, InUtc) {
  expectAll("UTC0", {
                        {"2018-04-17T11:55:57", "2018-04-17T11:55:57"},
                        {"20180417T115557", "2018-04-17T11:55:57"},
                        {"20180417T115557.25", "2018-04-17T11:55:57.250000"},
                        {"2018-04-17T11:55:57,5", "2018-04-17T11:55:57.500000"},
                        {"2018-04-17T11:55:57.000001", "2018-04-17T11:55:57.000001"},
                        {"2018-04-17T11:55:57.000000", "2018-04-17T11:55:57"},
                        {"1970-01-01T00:00:00", "1970-01-01T00:00:00"},
                        {"2037-12-31T23:59:59", "2037-12-31T23:59:59"},
                        {"2038-01-01T00:00:00", ""},
                        {"2038-01-18T00:00:00", ""},
                        {"9999-01-01T00:00:00", ""},
                        {"1969-12-31T23:59:59", ""},
                        {"1601-01-01T00:00:00", ""},
                        {"", ""},
                        {"no date", ""},
                        {"2018-04-17", ""},
                        {"2018-13-01T00:00:00", ""},
                        {"2018-02-30T00:00:00", ""},
                        {"2018-04-17T25:00:00", ""},
                        {"2018-04-17T23:60:00", ""},
                        {"2018-04-17T23:00:60", ""},
                        {"2018-04-17T11:55:57Z", "2018-04-17T11:55:57"},
                        {"20180417T1155", ""},
                        {"20180417T11555", ""},
                        {"20180417T115557.", ""},
                        {"20180417T115557.1234567", ""},
                        {"20180417T115557.25x", ""},
                        {" 20180417T115557", ""},
                        {"2018417T115557", ""},
                        {"20180229T000000", ""},
                        {"20160229T000000", "2016-02-29T00:00:00"},
                    });
}

TEST(LocalTime, OneHourEastWithoutSummerTime) {
  const std::initializer_list<Case> cases = {
      {"2018-01-01T23:30:00", "2018-01-02T00:30:00"},
      {"2018-07-01T12:00:00", "2018-07-01T13:00:00"},
      {"2037-12-31T23:30:00", "2038-01-01T00:30:00"},
      {"1970-01-01T00:00:00", "1970-01-01T01:00:00"},
      {"20180417T115557.25", "2018-04-17T12:55:57.250000"},
  };
  expectAll("<+01>-1", cases);
  struct stat status {};
  if (stat("/usr/share/zoneinfo/Etc/GMT-1", &status) == 0) expectAll("Etc/GMT-1", cases);
}

TEST(LocalTime, FollowsSummerTime) {
  expectAll("CET-1CEST,M3.5.0,M10.5.0/3", {
                                              {"2018-01-15T12:00:00", "2018-01-15T13:00:00"},
                                              {"2018-07-15T12:00:00", "2018-07-15T14:00:00"},
                                              {"2018-03-25T00:59:59", "2018-03-25T01:59:59"},
                                              {"2018-03-25T01:00:00", "2018-03-25T03:00:00"},
                                          });
}
