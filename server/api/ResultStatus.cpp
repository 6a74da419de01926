#include "server/api/ResultStatus.h"

namespace quorvinapi {

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusVal;

const MoxStatus& alSuccessStatus() {
  static const MoxStatus status(MoxStatusVal(0, kApiComponent, alcode::kSuccess));
  return status;
}

const MoxStatus& alGenericFailureStatus() {
  static const MoxStatus status(MoxStatusVal(3, kApiComponent, alcode::kGenericFailure));
  return status;
}

MoxStatus alFailureStatus(uint32_t code) { return MoxStatus(MoxStatusVal(3, kApiComponent, code)); }

void fillResultStatus(ResultStatusRecord& record, const MoxStatus& status) {
  record = ResultStatusRecord{};
  record.severity = static_cast<int32_t>(status.first.getSeverity());
  record.statusWord = status.first.value();
  record.causeWord = status.second.value();
}

void translateLowerLayerFailure(const MoxStatus& caught) {
  switch (caught.first.getCode()) {
    case 3: throw ALExceptionCode<alcode::kLowerLayerCode3>(caught);
    case 8: throw ALExceptionCode<alcode::kLowerLayerCode8>(caught);
    case 4:
    case 10: throw ALExceptionCode<alcode::kLowerLayerCode4Or10>(caught);
    case 11: throw ALExceptionCode<alcode::kStorageAccessRefused>(caught);
    case 12: throw ALExceptionCode<alcode::kStorageFailure>(caught);
    case 101: throw ALExceptionCode<alcode::kStorageFull>(caught);
    default: throw ALExceptionCode<alcode::kGenericFailure>(caught);
  }
}

}  // namespace quorvinapi
