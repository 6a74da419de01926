// The test element's lane reader against an engine fed by the session's media slot: the lane
// joins to the bytes handed over, in order; the reader reports an empty lane once per dry spell
// after data (at least once per burst), and stops at the end-of-stream block.

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "TestElement.h"

namespace {

using namespace orbel::abr;

TEST(TestElement, LaneZeroJoinsToTheDeliveredBytesAndReportsDrySpells) {
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks(), {[](int* c) { return *c = 3, 0; }, [](int) { return 0; }});
  std::atomic<int> pauses{0};
  std::vector<uint8_t> sent;
  {
    enginetest::LaneReader reader(engine, 0, [&] {
      ++pauses;
      std::this_thread::yield();
    });
    auto& consumer = engine.core().consumer();
    for (int burst = 0; burst < 3; ++burst) {
      for (int i = 0; i < 50; ++i) {
        uint8_t packet[188];
        for (int b = 0; b < 188; ++b) packet[b] = static_cast<uint8_t>(burst * 50 + i + b);
        packet[0] = 0x47;
        sent.insert(sent.end(), packet, packet + sizeof packet);
        ASSERT_TRUE(consumer.mainData(packet, sizeof packet, 0));
      }
      // Wait for the reader to drain the burst and fall dry.
      const int before = pauses.load();
      while (engine.core().consumer().lanes().queue(0).itemCount() != 0 ||
             pauses.load() < before + 2) {
        std::this_thread::yield();
      }
    }
    consumer.endOfData();
    reader.join();
    EXPECT_EQ(reader.bytes(), sent);
    EXPECT_EQ(reader.blocks(), 151u);  // 150 ranges and the end-of-stream block
    // At least once per burst; more when the reader catches up with the producer mid-burst.
    EXPECT_GE(reader.emptyReports(), 3);
    EXPECT_LE(reader.emptyReports(), 150);
  }
}

}  // namespace
