#include "server/transfer/TransferStatus.h"

namespace varn {

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;

void throwLibraryFailure(int result) {
  throw ExceptionXFERComponentCode<xfercode::kGenericFailure>(
      MoxStatus(MoxStatusVal(3, 0, static_cast<uint32_t>(result))));
}

LibraryCodeRule libraryCodeRule(uint32_t libraryCode) {
  // Checked in this order, the first match wins.
  switch (libraryCode) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 11:
    case 12:
    case 13: return {3, xfercode::kGenericFailure};
    case 4:
    case 6: return {3, xfercode::kLibraryError4};
    case 14:
    case 15:
    case 20: return {3, xfercode::kInterrupted};
    case 22: return {3, xfercode::kPolicyRefused};
    case 16: return {3, xfercode::kLibraryError16};
    case 0: return {3, xfercode::kNotQueued};
    case 24: return {3, xfercode::kLibraryError24};
    case 25: return {2, xfercode::kSessionWarning25};
    case 26: return {3, xfercode::kSessionError26};
    default: return {3, xfercode::kGenericFailure};
  }
}

void throwTranslated(const MoxStatus& status) {
  const LibraryCodeRule rule = libraryCodeRule(status.first.getCode());
  switch (rule.code) {
    case xfercode::kLibraryError4: throw ExceptionXFERComponentCode<xfercode::kLibraryError4>(status);
    case xfercode::kInterrupted: throw ExceptionXFERComponentCode<xfercode::kInterrupted>(status);
    case xfercode::kPolicyRefused: throw ExceptionXFERComponentCode<xfercode::kPolicyRefused>(status);
    case xfercode::kLibraryError16:
      throw ExceptionXFERComponentCode<xfercode::kLibraryError16>(status);
    case xfercode::kNotQueued: throw ExceptionXFERComponentCode<xfercode::kNotQueued>(status);
    case xfercode::kLibraryError24:
      throw ExceptionXFERComponentCode<xfercode::kLibraryError24>(status);
    case xfercode::kSessionWarning25:
      throw WarningXFERComponentCode<xfercode::kSessionWarning25>(status);
    case xfercode::kSessionError26:
      throw ExceptionXFERComponentCode<xfercode::kSessionError26>(status);
    default: throw ExceptionXFERComponentCode<xfercode::kGenericFailure>(status);
  }
}

MoxStatus CsmErrorTranslator::translate(MoxStatus status) const {
  try {
    throwTranslated(status);
  } catch (const MoxStatusExceptionWrapper& built) {
    return built.getStatus();
  }
}

const CsmErrorTranslator& csmErrorTranslator() {
  static const CsmErrorTranslator translator;
  return translator;
}

}  // namespace varn
