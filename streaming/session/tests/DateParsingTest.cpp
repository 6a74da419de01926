// ISO 8601 and HTTP dates against python's calendar.timegm: generated texts, the
// program-date-time stream's dates and the origin's Date headers.

#include "base/EpochTime.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "enginetest/HttpFetch.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"
#include "base/ClockTime.h"
#include "base/UtcCalendar.h"

namespace {

using orbel::abr::ClockTime;
using orbel::abr::EpochTime;
using orbel::abr::parseHttpDate;

// Prints "kind TAB text TAB milliseconds" lines: generated ISO texts (zones Z, +-hh:mm,
// +-hhmm, +-hh; fractions) and HTTP dates, each with python's value (calendar.timegm, the
// fraction truncated to whole milliseconds exactly). With arguments: the program-date-time
// lines of those playlists instead.
const char* kOracle = R"PY(
import calendar, random, re, sys
from decimal import Decimal
def iso_ms(text):
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d+))?(Z|[+-]\d\d(?::?\d\d)?)?", text)
    y, mo, d, h, mi, s = (int(g) for g in m.groups()[:6])
    secs = calendar.timegm((y, mo, d, h, mi, s))
    zone = m.group(8) or "Z"
    off = 0
    if zone != "Z":
        digits = zone[1:].replace(":", "")
        off = int(digits[:2]) * 3600 + (int(digits[2:4]) * 60 if len(digits) > 2 else 0)
        if zone[0] == "-":
            off = -off
    frac = int(Decimal("0." + m.group(7)) * 1000) if m.group(7) else 0
    return (secs - off) * 1000 + frac
if len(sys.argv) > 1:
    for path in sys.argv[1:]:
        for line in open(path):
            if line.startswith("#EXT-X-PROGRAM-DATE-TIME:"):
                text = line.strip().split(":", 1)[1]
                print("iso\t%s\t%d" % (text, iso_ms(text)))
    sys.exit(0)
r = random.Random(21)
zones = ["Z", "+00:00", "-02:00", "+05:30", "+0130", "-0845", "+01", "-11", ""]
for i in range(50):
    y, mo, d = r.randint(1970, 2999), r.randint(1, 12), r.randint(1, 28)
    h, mi, s = r.randint(0, 23), r.randint(0, 59), r.randint(0, 59)
    frac = "" if i % 3 == 0 else "." + "".join(r.choice("0123456789") for _ in range(r.randint(1, 7)))
    zone = zones[i % len(zones)]
    if y == 1970 and zone.startswith("+"):
        y = 1971  # a time before the epoch is not representable
    text = "%04d-%02d-%02dT%02d:%02d:%02d%s%s" % (y, mo, d, h, mi, s, frac, zone)
    print("iso\t%s\t%d" % (text, iso_ms(text)))
months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
days = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
for i in range(30):
    y, mo, d = r.randint(1970, 2999), r.randint(1, 12), r.randint(1, 28)
    h, mi, s = r.randint(0, 23), r.randint(0, 59), r.randint(0, 59)
    text = "%s, %02d %s %04d %02d:%02d:%02d GMT" % (days[i % 7], d, months[mo - 1], y, h, mi, s)
    print("http\t%s\t%d" % (text, calendar.timegm((y, mo, d, h, mi, s)) * 1000))
)PY";

struct OracleRow {
  std::string kind, text;
  int64_t ms;
};

std::vector<OracleRow> oracle(const std::vector<std::string>& args = {}) {
  std::vector<OracleRow> rows;
  std::istringstream lines(enginetest::runPython(kOracle, args));
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = enginetest::splitFields(line);
    if (f.size() < 3) continue;
    OracleRow r{f[0], f[1], std::stoll(f[2])};
    rows.push_back(r);
  }
  return rows;
}

TEST(DateParsing, GeneratedTextsEqualPython) {
  const std::vector<OracleRow> rows = oracle();
  ASSERT_EQ(rows.size(), 80u);
  for (const OracleRow& r : rows) {
    if (r.kind == "iso") {
      const EpochTime t = EpochTime::fromDateText(r.text);
      ASSERT_TRUE(t.isValid()) << r.text;
      EXPECT_EQ(t.milliseconds(), r.ms) << r.text;
    } else {
      EXPECT_EQ(parseHttpDate(r.text.c_str()), r.ms) << r.text;
    }
  }
}

TEST(DateParsing, ProgramDateTimesOfTheStreamEqualPython) {
  const std::string playlist = enginetest::fixturePath("pdt/index.m3u8");
  const std::vector<OracleRow> rows = oracle({playlist});
  ASSERT_EQ(rows.size(), 3u);
  for (const OracleRow& r : rows) {
    EXPECT_EQ(EpochTime::fromDateText(r.text).milliseconds(), r.ms) << r.text;
  }
}

TEST(DateParsing, OriginDateHeadersEqualPython) {
  enginetest::OriginServer origin(enginetest::fixturesRoot());
  ASSERT_TRUE(origin.running());
  for (const char* path : {"/hls/master.m3u8", "/status/404/x", "/lower/hls/v0.m3u8"}) {
    const enginetest::FetchResult r = enginetest::fetch(origin.url(path));
    const std::string date = r.header("Date");
    ASSERT_FALSE(date.empty()) << path;
    EXPECT_EQ(parseHttpDate(date.c_str()), std::stoll(r.header("X-Date-Epoch")) * 1000) << date;
  }
}

TEST(DateParsing, IsoEdgeCases) {
  const int64_t base = EpochTime::fromDateText("2017-03-01T10:20:30Z").milliseconds();
  EXPECT_EQ(base, 1488363630000);
  EXPECT_EQ(EpochTime::fromDateText("2017-03-01T10:20:30+00:00").milliseconds(), base);
  EXPECT_EQ(EpochTime::fromDateText("2017-03-01T10:20:30-02:00").milliseconds(), base + 7200000);
  EXPECT_EQ(EpochTime::fromDateText("2017-03-01T10:20:30.5Z").milliseconds(), base + 500);
  EXPECT_EQ(EpochTime::fromDateText("2017-03-01T10:20:30.123456Z").milliseconds(), base + 123);
  EXPECT_EQ(EpochTime::fromDateText("2017-03-01T10:20:30.29Z").milliseconds(), base + 290);
  EXPECT_EQ(EpochTime::fromDateText("2017-03-01T10:20:30.25+01:30").milliseconds(),
            base + 250 - 5400000);
  EXPECT_EQ(EpochTime::fromDateText("2017-03-01T10:20:30.5").milliseconds(), base + 500);
  for (const char* bad :
       {"2017-03-01", "2017-13-01T10:20:30Z", "2017-03-01T24:00:00Z", "2017-03-01T10:60:00Z",
        "2017-03-32T10:20:30Z", "1969-12-31T23:59:59Z", "3001-01-01T00:00:00Z", "", "garbage"}) {
    EXPECT_FALSE(EpochTime::fromDateText(bad).isValid()) << bad;
  }
  EXPECT_FALSE(EpochTime::fromDateChars(nullptr).isValid());
  EXPECT_FALSE(EpochTime().isValid());
}

TEST(DateParsing, HttpEdgeCases) {
  const int64_t iso = EpochTime::fromDateText("2017-03-01T10:20:30Z").milliseconds();
  EXPECT_EQ(parseHttpDate("Wed, 01 Mar 2017 10:20:30 GMT"), iso);
  // The month in lower case is no month: January.
  EXPECT_EQ(parseHttpDate("Wed, 01 mar 2017 10:20:30 GMT"),
            EpochTime::fromDateText("2017-01-01T10:20:30Z").milliseconds());
  EXPECT_EQ(parseHttpDate("not a date"), -1000);
  EXPECT_EQ(parseHttpDate(""), -1000);
  EXPECT_EQ(parseHttpDate(nullptr), -1000);
  EXPECT_EQ(parseHttpDate("Wed, 01 Mar 1800 10:20:30 GMT"), -1000);
}

TEST(DateParsing, MillisecondsTo) {
  const EpochTime now = EpochTime::fromDateText("2017-03-01T10:20:30Z");
  EXPECT_EQ(now.millisecondsTo("Wed, 01 Mar 2017 10:20:31 GMT"), 1000);
  static int64_t fixedSeconds = 1488363640;  // ten seconds on
  auto clock = [] { return fixedSeconds; };
  EXPECT_EQ(now.millisecondsTo("", clock), 10000);
  EXPECT_EQ(now.millisecondsTo("Wed, 01 Mar 2017 10:20:29 GMT", clock), 10000);
  EXPECT_EQ(now.millisecondsTo("rubbish", clock), 10000);
  EXPECT_EQ(now.plus(1500).milliseconds(), now.milliseconds() + 1500);
  EXPECT_TRUE(now < now.plus(1));
  EXPECT_TRUE(EpochTime() > now);
}

TEST(DateParsing, CalendarConversionRange) {
  std::tm zero{};
  EXPECT_EQ(orbel::abr::utcSecondsOf(zero), -1);
  std::tm epoch{};
  epoch.tm_year = 70;
  epoch.tm_mday = 1;
  EXPECT_EQ(orbel::abr::utcSecondsOf(epoch), 0);
  std::tm late{};
  late.tm_year = 3001 - 1900;
  late.tm_mday = 1;
  EXPECT_EQ(orbel::abr::utcSecondsOf(late), -1);
}

TEST(ClockTimeMilliseconds, ToMilliseconds) {
  EXPECT_EQ(ClockTime::fromTicks(27000000).toMilliseconds(), 1000);
  EXPECT_EQ(ClockTime::fromTicks(ClockTime::kWrap - 27000000).toMilliseconds(), -1000);
  EXPECT_EQ(ClockTime::fromTicks(ClockTime::kHalf).toMilliseconds(),
            static_cast<int64_t>(ClockTime::kHalf) * 1000 / 27000000);
}

}  // namespace
