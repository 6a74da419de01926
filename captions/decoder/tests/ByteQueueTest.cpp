// The two-phase byte queue: commits and rewinds on both sides, the reserved byte of a full
// ring, and contiguous runs across the wrap.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "captions/ByteQueue.h"

namespace {

using captions::ByteQueue;

TEST(ByteQueue, WrittenBytesBecomeAvailableOnlyWhenCommitted) {
  ByteQueue q(64, 16);
  const uint8_t bytes[3] = {1, 2, 3};
  ASSERT_TRUE(q.write(bytes, 3));
  uint8_t b;
  EXPECT_EQ(0u, q.available());
  EXPECT_FALSE(q.readByte(&b));
  q.rewindWrite();
  q.commitWrite();
  EXPECT_EQ(0u, q.available());  // the rewound bytes were discarded
  ASSERT_TRUE(q.write(bytes, 3));
  q.commitWrite();
  EXPECT_EQ(3u, q.available());
  EXPECT_EQ(3u, q.totalWritten());
}

TEST(ByteQueue, ReadBytesLeaveOnlyWhenCommitted) {
  ByteQueue q(64, 16);
  const uint8_t bytes[3] = {7, 8, 9};
  q.write(bytes, 3);
  q.commitWrite();
  uint8_t b = 0;
  ASSERT_TRUE(q.readByte(&b));
  EXPECT_EQ(7, b);
  q.rewindRead();
  ASSERT_TRUE(q.readByte(&b));
  EXPECT_EQ(7, b);  // read again after the rewind
  ASSERT_TRUE(q.readByte(&b));
  q.commitRead();
  EXPECT_EQ(1u, q.available());
  EXPECT_EQ(47u, q.freeCount());
  ASSERT_TRUE(q.readByte(&b));
  EXPECT_EQ(9, b);
  EXPECT_FALSE(q.readByte(&b));  // never past the available bytes
}

TEST(ByteQueue, AWriteMustLeaveOneByteOfTheRingFree) {
  ByteQueue q(64, 16);  // a ring of 48
  std::vector<uint8_t> bytes(48, 5);
  EXPECT_FALSE(q.write(bytes.data(), 48));
  EXPECT_TRUE(q.write(bytes.data(), 40));
  EXPECT_FALSE(q.write(bytes.data(), 8));  // 40 uncommitted + 8 is not below 48
  EXPECT_TRUE(q.write(bytes.data(), 7));
  EXPECT_EQ(0u, q.writable());
  q.commitWrite();
  EXPECT_EQ(47u, q.available());
  EXPECT_FALSE(q.writeByte(1));
}

TEST(ByteQueue, ARunAcrossTheWrapIsContiguous) {
  ByteQueue q(64, 16);
  std::vector<uint8_t> fill(40);
  std::iota(fill.begin(), fill.end(), 0);
  q.write(fill.data(), 40);
  q.commitWrite();
  uint8_t b;
  for (int i = 0; i < 40; ++i) q.readByte(&b);
  q.commitRead();
  // The next 20 bytes start at 40 of a 48-byte ring: 8 before the wrap, 12 after it.
  std::vector<uint8_t> next(20);
  std::iota(next.begin(), next.end(), 100);
  ASSERT_TRUE(q.write(next.data(), 20));
  q.commitWrite();
  EXPECT_EQ(nullptr, q.readRun(16));  // runs are shorter than the slack
  const uint8_t* run = q.readRun(15);
  ASSERT_NE(nullptr, run);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(100 + i, run[i]) << i;
  q.peek(0, &b);
  EXPECT_EQ(115, b);
  EXPECT_EQ(nullptr, q.readRun(6));  // only five are left
}

}  // namespace
