// The WebVTT reader and its text helpers: headers, the time-stamp table, timestamp maps in
// either order, first cues past NOTE blocks, CR LF, text cut anywhere by piece borders, and
// the subtitle segments of the script served by the origin.

#include "parsers/webvtt/WebVttReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enginetest/HttpFetch.h"
#include "SharedOrigin.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"

namespace {

using namespace orbel::abr;

// The text in pieces of `piece` bytes (0: one piece); the text must outlive the cursor.
BufferCursor textCursor(const std::string& text, size_t piece = 0) {
  BufferCursor c;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  if (piece == 0) piece = text.size();
  for (size_t at = 0; at < text.size(); at += piece) {
    c.appendData(p + at, text.size() - at < piece ? text.size() - at : piece);
  }
  return c;
}

TEST(WebVttReader, HeaderLines) {
  struct Row {
    std::string text;
    bool vtt;
    bool angle;
  };
  for (const Row& row :
       {Row{"WEBVTT", true, false}, Row{"WEBVTT\n\n", true, false},
        Row{"WEBVTT Title here\n", true, false}, Row{"WEBVTT\tx\r\n", true, false},
        Row{"\xEF\xBB\xBFWEBVTT\n", true, false}, Row{"WEBVTTX\n", false, false},
        Row{"WEBVT\n", false, false}, Row{"", false, false}, Row{"<tt xmlns=\"\">", false, true},
        Row{"\xEF\xBB\xBF<p>", false, true}, Row{"\n<p>", false, false}}) {
    for (size_t piece : {size_t(0), size_t(1), size_t(2)}) {
      const WebVttReader r(textCursor(row.text, piece));
      EXPECT_EQ(r.isWebVttHeader(), row.vtt) << row.text << " / " << piece;
      EXPECT_EQ(r.startsWithAngleBracket(), row.angle) << row.text;
    }
  }
}

TEST(WebVttReader, TimeStampTable) {
  struct Row {
    std::string text;
    bool ok;
    int32_t ms;
  };
  for (const Row& row : {Row{"01:02:03.456", true, 3723456},
                         Row{"02:03.456", true, 123456},
                         Row{"3.5", false, 0},
                         Row{"00:60.000", false, 0},
                         Row{"1:02:03.456", true, 3723456},
                         Row{"01:2:03.456", false, 0},
                         Row{"12.345", true, 12345},
                         Row{"00:00:10.000 ", true, 10000},
                         Row{"00:00:10.000 x", true, 10000},
                         Row{"00:00:60.000", false, 0},
                         Row{"00:00:1.000", false, 0},
                         Row{"+1:00.000", false, 0},
                         Row{"00:00", false, 0},
                         Row{"00:00:00.0000", false, 0},
                         Row{"596:31:23.647", true, 2147483647},
                         Row{"596:31:23.648", false, 0},
                         Row{"12345678901234567890:00:00.000", false, 0},
                         Row{"1193:00:00.000", false, 0},
                         Row{"2147483.647", true, 2147483647},
                         Row{"2147484.000", false, 0},
                         Row{"", false, 0}}) {
    for (size_t piece : {size_t(0), size_t(1), size_t(3)}) {
      int32_t ms = -7;
      EXPECT_EQ(parseVttTimestamp(textCursor(row.text, piece), ms), row.ok) << row.text;
      EXPECT_EQ(ms, row.ms) << row.text;
    }
  }
}

TEST(WebVttReader, TimestampMapsInEitherOrder) {
  struct Row {
    std::string text;
    bool result;
    uint64_t mpegts;  // 0: left invalid
    int32_t local;
  };
  for (const Row& row :
       {Row{"WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n", true, 900000, 0},
        Row{"WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00.000,MPEGTS:900000\n\n", true, 900000, 0},
        Row{"WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:01.500, MPEGTS: 180000\n", true, 180000, 1500},
        Row{"WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000\n\n", false, 900000, -1},
        Row{"WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:9x,LOCAL:00:01.000\n", true, 1, 1000},
        Row{"WEBVTT\n\n00:00.000 --> 00:01.000\nno map\n", false, 0, -1},
        Row{"WEBVTT\r\nX-TIMESTAMP-MAP=MPEGTS:8589934591,LOCAL:00:00:00.000\r\n", true, 8589934591,
            0}}) {
    for (size_t piece : {size_t(0), size_t(1), size_t(5)}) {
      WebVttReader r(textCursor(row.text, piece));
      ClockTime mpegts;
      int32_t local = -1;
      EXPECT_EQ(r.readTimestampMap(mpegts, local), row.result) << row.text;
      // A malformed number is the time 0 (kept as the marker 1 in the table).
      const uint64_t expected = row.mpegts == 1 ? 0 : row.mpegts;
      if (row.mpegts == 0) {
        EXPECT_FALSE(mpegts.isValid()) << row.text;
      } else {
        EXPECT_EQ(mpegts.ticks(), expected * 300) << row.text;
      }
      EXPECT_EQ(local, row.local) << row.text;
    }
  }
}

TEST(WebVttReader, FirstCueStartPassesNoteBlocksAndTheHeader) {
  const std::string lf =
      "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\nRegion: x --> y\n\n"
      "NOTE 00:00:01.000 --> 00:00:02.000 is a comment\n\n"
      "bad --> 00:00:03.000\n\n"
      "1\n00:00:10.000 --> 00:00:12.000 align:start\nHello\n";
  std::string crlf;
  for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  for (const std::string& text : {lf, crlf}) {
    for (size_t piece : {size_t(0), size_t(1), size_t(4), size_t(7)}) {
      WebVttReader r(textCursor(text, piece));
      ClockTime mpegts;
      int32_t local = -1;
      ASSERT_TRUE(r.readTimestampMap(mpegts, local));
      int32_t first = -1;
      ASSERT_TRUE(r.findFirstCueStart(first)) << piece;
      EXPECT_EQ(first, 10000) << piece;
    }
  }
  const std::string noMap = "WEBVTT\n\n00:01.000 --> 00:02.000\n";
  WebVttReader none(textCursor(noMap));
  int32_t first = -1;
  EXPECT_FALSE(none.findFirstCueStart(first));  // no timestamp map read: nothing to start from
  const std::string onlyNote = "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00.000\n\nNOTE -->\n";
  WebVttReader noCue(textCursor(onlyNote));
  ClockTime m;
  int32_t l = -1;
  ASSERT_TRUE(noCue.readTimestampMap(m, l));
  EXPECT_FALSE(noCue.findFirstCueStart(first));
}

TEST(WebVttReader, TwentyHourDigitsFailTheCueCleanly) {
  const std::string text =
      "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00.000\n\n"
      "12345678901234567890:00:00.000 --> 12345678901234567890:00:01.000\n"
      "00:00:05.000 --> 00:00:06.000\n";
  WebVttReader r(textCursor(text));
  ClockTime m;
  int32_t l = -1;
  ASSERT_TRUE(r.readTimestampMap(m, l));
  int32_t first = -1;
  ASSERT_TRUE(r.findFirstCueStart(first));
  EXPECT_EQ(first, 5000);  // the overflowing cue is passed over, not read as a wrapped time
}

TEST(VttText, HelpersAcrossPieceBorders) {
  const std::string text = "a---->b, c\t \n";
  for (size_t piece : {size_t(0), size_t(1), size_t(2), size_t(3)}) {
    const BufferCursor c = textCursor(text, piece);
    EXPECT_EQ(findText(c, "-->"), 3) << piece;  // found after a run of hyphens
    EXPECT_EQ(findText(c, ""), -1);
    EXPECT_EQ(findText(c, "zz"), -1);
    EXPECT_EQ(findByte(c, ','), 7);
    EXPECT_EQ(cursorToString(afterText(c, "->")), "b, c\t \n");
    EXPECT_EQ(afterByte(c, 'q').remaining(), 0u);
    const ByteSplit s = splitAtByte(c, ',');
    EXPECT_TRUE(s.found);
    EXPECT_EQ(cursorToString(s.before), "a---->b");
    EXPECT_EQ(cursorToString(trimBlanks(s.after)), "c\t \n");
    BufferCursor rest = c;
    EXPECT_EQ(cursorToString(trimBlanks(readLine(rest))), "a---->b, c");
    EXPECT_EQ(rest.remaining(), 0u);
    EXPECT_EQ(byteAt(c, 1), '-');
    EXPECT_EQ(byteAt(c, 100), 0);
    EXPECT_EQ(cursorToString(subCursor(c, 1, 4)), "----");
    EXPECT_EQ(cursorToString(c, 3), "a--");
    std::string out;
    EXPECT_FALSE(appendBytesToString(skipBytes(c, 10), 10, out));
    EXPECT_TRUE(startsWithText(c, "a--"));
    EXPECT_FALSE(startsWithText(c, "a-+"));
  }
  int32_t v = 0;
  struct Row {
    std::string text;
    bool ok;
    int32_t value;
  };
  for (const Row& row :
       {Row{"0", true, 0}, Row{"-12", true, -12}, Row{"2147483647", true, 2147483647},
        Row{"-2147483648", true, INT32_MIN}, Row{"2147483648", false, 0},
        Row{"99999999999", false, 0}, Row{"+3", false, 0}, Row{"1-2", false, 0}, Row{"-", false, 0},
        Row{" 1", false, 0}, Row{"", false, 0}}) {
    v = 0;
    EXPECT_EQ(parseDecimal(textCursor(row.text, 1), v), row.ok) << row.text;
    if (row.ok) EXPECT_EQ(v, row.value) << row.text;
  }
  EXPECT_EQ(parseDecimalU64("900000"), 900000u);
  EXPECT_EQ(parseDecimalU64("+5"), 5u);
  EXPECT_EQ(parseDecimalU64("-1"), ~uint64_t{0});
  EXPECT_EQ(parseDecimalU64("12a"), 0u);
}

TEST(VttText, LineRangesEndWithoutAnEmptyLastLine) {
  const std::string text = "A\r\n\nB\rjunk\nC\n";
  std::vector<std::string> lines;
  for (LineRange r = LineRange::from(textCursor(text, 2)); !r.isEnd(); r.next()) {
    lines.push_back(cursorToString(r.line));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"A", "", "B", "C"}));
  const LineRange a = LineRange::from(textCursor(text));
  LineRange b = a;
  EXPECT_TRUE(a == b);
  b.next();
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(LineRange::end() == LineRange::end());
}

TEST(WebVttReader, TheSubtitleSegmentsFromTheOrigin) {
  enginetest::OriginServer& origin = tsreadtest::sharedOrigin();
  ASSERT_TRUE(origin.running());
  // The first cue of each segment, as ffmpeg wrote it from the script's subtitles.
  int checked = 0;
  for (const char* folder : {"v0", "swapped"}) {
    for (int i = 0; i < 2; ++i) {
      const std::string path =
          std::string("/subs/") + folder + "/index" + std::to_string(i) + ".vtt";
      const enginetest::FetchResult r = enginetest::fetch(origin.url(path));
      ASSERT_EQ(r.status, 200) << path;
      BufferCursor c;
      for (const auto& piece : r.pieces) c.appendData(piece.data(), piece.size());
      WebVttReader reader(c);
      EXPECT_TRUE(reader.isWebVttHeader()) << path;
      ClockTime mpegts;
      int32_t local = -1;
      ASSERT_TRUE(reader.readTimestampMap(mpegts, local)) << path;
      EXPECT_EQ(mpegts.ticks(), 900000u * 300);
      EXPECT_EQ(local, 0);
      int32_t first = -1;
      ASSERT_TRUE(reader.findFirstCueStart(first)) << path;
      EXPECT_EQ(first, i == 0 ? 500 : 2500) << path;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 4);
}

}  // namespace
