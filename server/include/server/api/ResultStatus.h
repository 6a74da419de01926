#pragma once
// Statuses of the API layer (component 16), the status record that every API result begins
// with, and the translation of lower-layer failures into the ALException family.
//
// A success status of component 16 is severity 0 with the marker and component bits set, so
// its word is 0x3E000000 and not 0: test success by severity, never against the word 0.

#include "common/Exceptions.h"
#include "common/MoxStatus.h"
#include "api/ResultRecords.h"

#include <cstdint>
#include <utility>

namespace quorvinapi {

inline constexpr uint32_t kApiComponent = 16;

// Codes of component 16 (severity 3 unless said otherwise).
namespace alcode {
inline constexpr uint32_t kSuccess = 0;                // severity 0
inline constexpr uint32_t kResponseNotParsable = 102;  // cause word only
inline constexpr uint32_t kGenericFailure = 1049076;
inline constexpr uint32_t kContentDirectoryFailure = 1049078;
inline constexpr uint32_t kTransferEngineFailure = 1049079;
inline constexpr uint32_t kUnknownAsset = 1049080;
inline constexpr uint32_t kLowerLayerCode3 = 1049081;
inline constexpr uint32_t kResponseProcessingFailed = 1049082;
inline constexpr uint32_t kNotStarted = 1049084;
inline constexpr uint32_t kLoadWindowFailed = 1049085;
inline constexpr uint32_t kGatewayRefused = 1049087;
inline constexpr uint32_t kAssetOperationFailed = 1049091;
inline constexpr uint32_t kGatewayError1207 = 1049093;
inline constexpr uint32_t kInvalidArgument = 1049095;
inline constexpr uint32_t kAddressSharingDisabled = 1049097;
inline constexpr uint32_t kConfigurationFailed = 1049098;
inline constexpr uint32_t kTransferEngineFailure2 = 1049100;
inline constexpr uint32_t kLowerLayerCode8 = 1049103;
inline constexpr uint32_t kLowerLayerCode4Or10 = 1049104;
inline constexpr uint32_t kStorageAccessRefused = 1049105;
inline constexpr uint32_t kStorageFailure = 1049106;
inline constexpr uint32_t kStorageFull = 1049107;
inline constexpr uint32_t kPlayerCreationFailed = 1049108;
inline constexpr uint32_t kDownloadRequestFailed = 1049109;
}  // namespace alcode

// The status record at the head of every API result is the JSON-RPC layer's ResultHeader.
using ResultStatusRecord = ResultHeader;

// Equal when the severities, the optional members (absent in both, or present in both with
// equal values; an empty text differs from an absent one) and both raw words are equal.
bool resultStatusEquals(const ResultStatusRecord& a, const ResultStatusRecord& b);

// (0, 16, 0) in both words.
orbel::mox::util::MoxStatus alSuccessStatus();
// (3, 16, 1049076) in both words.
orbel::mox::util::MoxStatus alGenericFailureStatus();
// (3, 16, code) in both words.
orbel::mox::util::MoxStatus alFailureStatus(uint32_t code);

inline bool isSuccess(const orbel::mox::util::MoxStatus& status) {
  return status.first.getSeverity() == 0;
}
inline bool isSuccess(const ResultStatusRecord& record) { return record.severity == 0; }

// Makes `record` the status record of `status`: optional members empty, the severity of the
// status word, both raw words (status.statusValue and status.secondaryValue).
void fillResultStatus(ResultStatusRecord& record, const orbel::mox::util::MoxStatus& status);

// Throws the ALException class for the code of a lower layer's status word, with `caught` as
// the cause: 3, 8, 4 or 10, 11, 12, 101 give 1049081, 1049103, 1049104, 1049105, 1049106,
// 1049107; every other code gives 1049076. The cause word of `caught` survives.
[[noreturn]] void translateLowerLayerFailure(const orbel::mox::util::MoxStatus& caught);

// The request-handler guard: runs `operation`; a status exception (the ALException family
// included) becomes the record's status, any other exception the generic failure. Returns
// whether the operation finished without an exception.
template <class Operation>
bool runGuarded(ResultStatusRecord& record, Operation&& operation) {
  try {
    std::forward<Operation>(operation)();
    return true;
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    fillResultStatus(record, error.getStatus());
  } catch (...) {
    fillResultStatus(record, alGenericFailureStatus());
  }
  return false;
}

}  // namespace quorvinapi
