#pragma once
// The numbers of the page's player records for the values the player requests and events
// tell apart. The records carry them as plain numbers; the code compares these.

#include <cstdint>

namespace quorvinapi {

// A player's state in the state notification ("playerState").
enum class PlayerState : int32_t {
  stopped = 0,  // also every state the player library does not report
  paused = 1,
  playing = 2,
  buffering = 3,
  ended = 4,
  waitingForPicture = 5,  // paused until a picture comes
};

// Where a seek target or a position reading counts from ("positionMode").
enum class PositionMode : int32_t {
  fromStart = 0,    // also a request without a mode
  fromEnd = 1,      // a seek offset of 0 or less; the time left as a position of 0 or less
  fromCurrent = 2,  // seeks only: a position reading accepts it and answers an invalid request
};

// The kind of a caption service in the caption-service list ("serviceKind").
enum class CaptionServiceKind : int32_t {
  line21 = 0,  // also a service that claims neither kind
  digital = 1,
  line21AndDigital = 2,
};

// Which of a player's two rectangles a window record sets ("placement").
enum class WindowPlacement : int32_t {
  secondRectangle = 0,  // also a window record without a placement
  firstRectangle = 1,
};

// How the frame session of a player whose page draws the pictures sends them
// ("optionKind").
enum class FrameSending : int32_t {
  raw = 0,      // the higher encoder quality; the session may start with raw pictures
  encoded = 1,  // encoded pictures only
};

}  // namespace quorvinapi
