// The streaming library's log bridge on a capturing logger.
#include "server/transfer/CsmLogBridge.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using transfertest::LoggedLine;

std::vector<LoggedLine> csmLines(transfertest::CaptureLogger& log) {
  std::vector<LoggedLine> out;
  for (const LoggedLine& l : log.lines())
    if (l.name == "csm") out.push_back(l);
  return out;
}

struct ChunkCase {
  size_t length;
  std::vector<std::pair<size_t, int>> chunks;  // length and source line of each
};

TEST(CsmLogBridge, ChunksAndTheirLines) {
  const ChunkCase cases[] = {
      {1, {{1, 55}}},
      {1024, {{1024, 55}}},
      {1025, {{1024, 61}, {1, 55}}},
      {2048, {{1024, 61}, {1024, 55}}},
      {2500, {{1024, 61}, {1024, 61}, {452, 55}}},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.length);
    transfertest::LogCaptureScope log;
    std::string message;
    for (size_t i = 0; i < c.length; ++i) message += char('a' + i % 26);
    // Formatted from arguments, so the measuring and the formatting both read them.
    const size_t head = std::min<size_t>(3, message.size());
    EXPECT_EQ(varn::csmLogBridgeCall(4, 99, "%s%.*s", message.substr(0, head).c_str(),
                                     int(message.size() - head), message.c_str() + head),
              0);
    const auto lines = csmLines(*log);
    ASSERT_EQ(lines.size(), c.chunks.size());
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].message.size(), c.chunks[i].first);
      EXPECT_EQ(lines[i].line, c.chunks[i].second);
      EXPECT_EQ(lines[i].file, "CSMLogBridge");
      EXPECT_EQ(lines[i].function, "csm_log_vprint");
      EXPECT_EQ(lines[i].level, 2u);
      joined += lines[i].message;
    }
    EXPECT_EQ(joined, message);
  }
}

TEST(CsmLogBridge, LevelTable) {
  const std::pair<int, unsigned> levels[] = {{0, 32}, {1, 128}, {2, 4}, {3, 64},
                                             {4, 2},  {5, 1},   {9, 0}, {-1, 0}};
  for (auto [library, logger] : levels) {
    EXPECT_EQ(varn::csmLogLevel(library), logger) << library;
    transfertest::LogCaptureScope log;
    varn::csmLogBridgeCall(library, 0, "level %d", library);
    const auto lines = csmLines(*log);
    ASSERT_EQ(lines.size(), 1u) << library;
    EXPECT_EQ(lines[0].level, logger);
    EXPECT_EQ(lines[0].message, "level " + std::to_string(library));
  }
}

TEST(CsmLogBridge, EmptyMessagesAndNoLoggerWriteNothing) {
  {
    transfertest::LogCaptureScope log;
    EXPECT_EQ(varn::csmLogBridgeCall(1, 0, "%s", ""), 0);
    EXPECT_TRUE(csmLines(*log).empty());
  }
  setDefaultLogger(nullptr);
  ASSERT_FALSE(hasDefaultLogger());
  EXPECT_EQ(varn::csmLogBridgeCall(1, 0, "%s", "unseen line"), 0);
  transfertest::LogCaptureScope log;  // a logger that came later is not handed the line
  EXPECT_FALSE(log->anyHolds("unseen line"));
}

}  // namespace
