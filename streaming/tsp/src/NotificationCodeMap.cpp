#include "tsp/NotificationCodeMap.h"

namespace {
struct Row {
  int32_t category;
  int32_t code;
  uint32_t severity;
  int32_t mappedCode;
};
// (category, code) -> (severity, code sent to the player).
constexpr Row kRows[] = {
    {1, 51221, 3, 2162788}, {1, 59414, 3, 101}, {1, 51229, 3, 2162790}, {1, 58640, 3, 103},
    {1, 50462, 3, 2162792}, {1, 59430, 3, 105}, {1, 50976, 3, 108},     {1, 50977, 3, 109},
    // Ours: unsupported media of an audio stream, a warning (tsp/EsDemux.h).
    {1, 50463, 1, 2162792},
    {1, 50978, 3, 110},     {1, 50979, 3, 111}, {1, 50980, 3, 112},     {1, 59431, 3, 113},
    {1, 59432, 3, 124},     {1, 59433, 3, 125}, {1, 59441, 2, 120},     {1, 59442, 0, 120},
    {1, 59443, 1, 122},     {1, 59444, 1, 123}, {6, 318, 3, 118},       {8, 1, 3, 2162788},
    {8, 100, 3, 2162790},   {6, 1, 3, 2162788}, {6, 319, 3, 115},       {6, 312, 3, 109},
    {6, 313, 3, 110},       {6, 315, 3, 116},   {6, 317, 3, 117},       {6, 341, 3, 114},
    {6, 401, 3, 119},
};
}  // namespace

NotificationCodeMap::NotificationCodeMap() {
  for (const Row& row : kRows) {
    entries_.emplace(std::make_pair(row.category, row.code), Entry{row.severity, row.mappedCode});
  }
}

bool NotificationCodeMap::contains(int32_t category, int32_t code) const {
  return entries_.count({category, code}) != 0;
}

uint32_t NotificationCodeMap::statusWord(int32_t category, int32_t code) const {
  auto found = entries_.find({category, code});
  if (found == entries_.end()) return 0;
  return (found->second.severity << 30) | 0x3C200000u |
         (static_cast<uint32_t>(found->second.mappedCode) & 0x1FFFFFu);
}
