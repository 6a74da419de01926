#pragma once
// Fixed conversions between the numbers of the JSON-RPC records and those of the services
// beneath the API.

#include <string>

namespace quorvinapi {

// 1->2, 2->0, 3->4, 4->3, 5->1, 6->5, 7->6, other -> -1.
int convertSourceEvent(int value);
// 0->6, 2->0, 3->1, 4->2, 5->3, 6->4, 7->6, 8->5, 9->6, 10->5, other (1 too) -> -1.
int convertSourceState(int value);
// -1, 0 and 1 unchanged, other -> -1.
int convertTriState(int value);
// 0 to 6 unchanged, other -> -1.
int convertZeroToSix(int value);
// 1 to 3 unchanged, other -> 0.
int convertOneToThree(int value);
// 1 to 4 unchanged, other -> 0.
int convertOneToFour(int value);
// 1 -> 1, other -> 0.
int convertIsOne(int value);
// 1 -> 1, 2 -> 3, other -> 0.
int convertSessionMode(int value);

// The request type texts of the session kinds 1, 2, 3 and every other kind.
inline constexpr const char* kSessionKindTexts[4] = {"kind0", "kind1", "kind2", "kind3"};
const char* sessionKindText(int kind);

}  // namespace quorvinapi
