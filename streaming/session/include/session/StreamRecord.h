#pragma once
// What the session keeps per stream kind (0, 1, 2): the stream's request object, the active
// transfer and the fragment pieces waiting for it. The states that stream read and write the
// fields without a role here.

#include <cstdint>
#include <list>
#include <memory>

#include "session/FragmentInfo.h"

namespace orbel::abr {

class HttpRequest;
class HttpTransport;

// The stream's request object with the transport that made it.
struct StreamRequest {
  HttpTransport* transport = nullptr;
  HttpRequest* request = nullptr;
  int32_t kind = 0;
};

struct FragmentPiece {
  explicit FragmentPiece(int32_t kind = 0) : kind(kind) {}
  int32_t kind;
  int32_t value = 0;
  int32_t second[2] = {0, 0};
  FragmentInfo fragment;
  int32_t trailing[3] = {0, 0, -1};  // [1] is the transfer identifier

  int32_t transferId() const { return trailing[1]; }
};

struct StreamRecord {
  explicit StreamRecord(int32_t kind = -1) : kind(kind), kindAgain(kind), collecting(kind) {}

  int32_t kind;
  std::shared_ptr<StreamRequest> request;
  std::shared_ptr<void> references[2];
  int32_t activeTransfer = 0;
  std::list<FragmentPiece> pendingPieces;
  int32_t value = 0;
  std::shared_ptr<void> moreReferences[2];
  int64_t times[2] = {-1, -1};
  int32_t values[2] = {0, 0};
  int32_t kindAgain;
  int32_t threeValues[3] = {0, 0, 0};
  FragmentInfo fragment;
  int32_t twoValues[2] = {0, 0};
  int32_t last = -1;
  FragmentPiece collecting;
};

}  // namespace orbel::abr
