#include "server/api/ResultStatus.h"

namespace quorvinapi {

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusVal;

MoxStatus alSuccessStatus() { return MoxStatus(MoxStatusVal(0, kApiComponent, alcode::kSuccess)); }

MoxStatus alGenericFailureStatus() {
  return MoxStatus(MoxStatusVal(3, kApiComponent, alcode::kGenericFailure));
}

MoxStatus alFailureStatus(uint32_t code) { return MoxStatus(MoxStatusVal(3, kApiComponent, code)); }

void fillResultStatus(ResultStatusRecord& record, const MoxStatus& status) {
  record.setStatus(status);
}

bool resultStatusEquals(const ResultStatusRecord& a, const ResultStatusRecord& b) {
  return a.severity == b.severity && a.optionalValue1 == b.optionalValue1 &&
         a.optionalValue2 == b.optionalValue2 && a.optionalText == b.optionalText &&
         a.status.statusValue == b.status.statusValue &&
         a.status.secondaryValue == b.status.secondaryValue && a.status.info == b.status.info &&
         a.status.detail == b.status.detail;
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
