#include "server/api/ValueConversions.h"

namespace quorvinapi {

namespace {
// The value at `value` in `table`, or `other` outside it.
template <size_t N>
int lookup(const int (&table)[N], int value, int other) {
  return value >= 0 && static_cast<size_t>(value) < N ? table[value] : other;
}
}  // namespace

int convertSourceEvent(int value) {
  static constexpr int table[] = {-1, 2, 0, 4, 3, 1, 5, 6};
  return lookup(table, value, -1);
}

int convertSourceState(int value) {
  static constexpr int table[] = {6, -1, 0, 1, 2, 3, 4, 6, 5, 6, 5};
  return lookup(table, value, -1);
}

int convertTriState(int value) { return value >= -1 && value <= 1 ? value : -1; }
int convertZeroToSix(int value) { return value >= 0 && value <= 6 ? value : -1; }
int convertOneToThree(int value) { return value >= 1 && value <= 3 ? value : 0; }
int convertOneToFour(int value) { return value >= 1 && value <= 4 ? value : 0; }
int convertIsOne(int value) { return value == 1 ? 1 : 0; }

int convertSessionMode(int value) {
  static constexpr int table[] = {0, 1, 3};
  return lookup(table, value, 0);
}

const char* sessionKindText(int kind) { return kSessionKindTexts[convertOneToThree(kind)]; }

}  // namespace quorvinapi
