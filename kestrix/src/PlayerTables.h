#pragma once
// The translation of player library values into client API values. Each table is fixed; a
// value a table does not hold translates to 0 (PlayerState::stopped).

#include "kestrix/PlayerManagerApi.h"
#include "kestrix/PlayerValues.h"

#include <cstdint>

namespace playertables {

// The player library's states (PlayerLibraryState 1 to 6) become the page's (PlayerState 0
// to 5, in the same order).
inline quorvinapi::PlayerState playerState(int32_t state) {
  constexpr int32_t first = static_cast<int32_t>(PlayerLibraryState::stopped);
  constexpr int32_t last = static_cast<int32_t>(PlayerLibraryState::pausedWaitingForPicture);
  return state >= first && state <= last ? static_cast<quorvinapi::PlayerState>(state - first)
                                         : quorvinapi::PlayerState::stopped;
}
// Duration statuses 0 to 3 are kept.
inline int32_t durationStatus(int32_t status) { return status >= 0 && status <= 3 ? status : 0; }
// Caption styles 0 to 5 are kept.
inline int32_t captionStyle(int32_t style) { return style >= 0 && style <= 5 ? style : 0; }
// Caption sizes: 0 stays, 1 and 2 change places.
inline int32_t captionSize(int32_t size) {
  constexpr int32_t table[] = {0, 2, 1};
  return size >= 0 && size <= 2 ? table[size] : 0;
}

}  // namespace playertables
