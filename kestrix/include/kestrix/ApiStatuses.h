#pragma once
// The statuses the API object answers with: the failures of the player requests and the
// answer of an operation whose service is not part of the server yet.

#include "common/MoxStatus.h"
#include "server/api/ResultStatus.h"

#include <type_traits>

namespace quorvinapi {

// The API layer's statuses (alSuccessStatus, alGenericFailureStatus, alFailureStatus) and
// the request guard runGuarded are the server core's (server/api/ResultStatus.h).
inline orbel::mox::util::MoxStatus notInitializedStatus() {
  return alFailureStatus(alcode::kNotStarted);
}
// Failures of the player requests.
inline orbel::mox::util::MoxStatus invalidRequestStatus() {
  return alFailureStatus(alcode::kInvalidArgument);
}
inline orbel::mox::util::MoxStatus playerKindRefusedStatus() {
  return alFailureStatus(alcode::kPlayerCreationFailed);
}
// (3, 23, 0x170000): no attached-mode service; (3, 23, 0x170014): the player has no time.
inline orbel::mox::util::MoxStatus noAttachedModeStatus() {
  return orbel::mox::util::MoxStatus(orbel::mox::util::MoxStatusVal(3, 23, 0x170000));
}
inline orbel::mox::util::MoxStatus noTimeValueStatus() {
  return orbel::mox::util::MoxStatus(orbel::mox::util::MoxStatusVal(3, 23, 0x170014));
}

template <class Result>
Result unavailableResult() {
  if constexpr (!std::is_void_v<Result>) {
    Result result;
    result.header = ResultHeader::fromStatus(alGenericFailureStatus());
    return result;
  }
}

}  // namespace quorvinapi
