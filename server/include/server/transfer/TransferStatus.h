#pragma once
// Status words of the transfer component (component 12) and the translation of the streaming
// library's error codes into them.
//
// Every word of the component carries the component, also when severity and code are 0, so
// the component's success word is 0x3D800000 and not the plain success word 0: test a
// transfer status by its severity. The exception families are those of common/Exceptions.h
// (ExceptionXFERComponentCode<N> for errors, WarningXFERComponentCode<N>,
// ExceptionXFERComponentInfoCode<N>, ExceptionXFERComponentSuccessCode<N>).

#include "common/Exceptions.h"
#include "common/MoxStatus.h"

#include <cstdint>

namespace varn {

inline constexpr uint32_t kTransferComponent = 12;

// The codes of the component.
namespace xfercode {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kEventInformation = 100;  // notice of a download session
inline constexpr uint32_t kLibraryError16 = 104;
inline constexpr uint32_t kGenericFailure = 105;
inline constexpr uint32_t kNotQueued = 106;         // also library error 0
inline constexpr uint32_t kInterrupted = 107;       // library errors 14, 15, 20
inline constexpr uint32_t kSessionQuery = 117;
inline constexpr uint32_t kLibraryError4 = 121;     // library errors 4, 6
inline constexpr uint32_t kPolicyRefused = 131;     // also library error 22
inline constexpr uint32_t kUnreadableRequest = 132;
inline constexpr uint32_t kTransferComplete = 133;  // notice
inline constexpr uint32_t kJobFailed = 139;
inline constexpr uint32_t kResultsCollected = 148;  // success
inline constexpr uint32_t kLibraryError24 = 178;
inline constexpr uint32_t kSessionError26 = 196;
inline constexpr uint32_t kSessionWarning25 = 197;  // warning
inline constexpr uint32_t kUrlChangeFailed = 205;
inline constexpr uint32_t kSessionWarning31 = 208;  // warning
inline constexpr uint32_t kPublishedState0 = 212;
inline constexpr uint32_t kPublishedState2 = 213;
inline constexpr uint32_t kStoredDetail177 = 214;
inline constexpr uint32_t kEntity2Event = 216;
inline constexpr uint32_t kSessionError34 = 219;
inline constexpr uint32_t kQueueFailure = 221;
inline constexpr uint32_t kJobTranslation223 = 223;
inline constexpr uint32_t kVariantFailure = 224;
inline constexpr uint32_t kJobTranslation225 = 225;
inline constexpr uint32_t kReady = 786576;  // 0xC0090, the ready status of a started session
}  // namespace xfercode

// (severity, 12, code) in both words.
inline orbel::mox::util::MoxStatus xferStatus(uint32_t severity, uint32_t code) {
  return orbel::mox::util::MoxStatus(
      orbel::mox::util::MoxStatusVal(severity, kTransferComponent, code));
}
// (severity, 12, code) with another cause word.
inline orbel::mox::util::MoxStatus xferStatus(uint32_t severity, uint32_t code,
                                              orbel::mox::util::MoxStatusVal cause) {
  return orbel::mox::util::MoxStatus(
      orbel::mox::util::MoxStatusVal(severity, kTransferComponent, code), cause);
}
inline orbel::mox::util::MoxStatus xferSuccess() { return xferStatus(0, xfercode::kSuccess); }
inline orbel::mox::util::MoxStatus xferFailure() { return xferStatus(3, xfercode::kGenericFailure); }
// True for severity 0 (the plain word 0 included).
inline bool isXferSuccess(const orbel::mox::util::MoxStatus& status) {
  return status.first.getSeverity() == 0;
}

// The failure of a streaming-library call: ExceptionXFERComponentCode<105> whose cause is
// (3, 0, result).
[[noreturn]] void throwLibraryFailure(int result);
// Throws throwLibraryFailure(result) unless result is 0.
inline void checkLibrary(int result) {
  if (result != 0) throwLibraryFailure(result);
}

// One library error code and what it becomes.
struct LibraryCodeRule {
  uint32_t severity;
  uint32_t code;
};
// The transfer code and severity of a library error code (105 as an error for every code
// outside the table).
LibraryCodeRule libraryCodeRule(uint32_t libraryCode);

// Turns the status of a library error event into a transfer status: the code field of the
// first word picks the transfer code (its severity and component are ignored); the result's
// cause word is the input's cause word. Throws nothing.
// Throws the exception object of the status's code (ExceptionXFERComponentCode<N>, or
// WarningXFERComponentCode<197> for library code 25) built with the status as its cause.
[[noreturn]] void throwTranslated(const orbel::mox::util::MoxStatus& status);

class CsmErrorTranslator {
 public:
  virtual ~CsmErrorTranslator() = default;
  orbel::mox::util::MoxStatus translate(orbel::mox::util::MoxStatus status) const;
};
// The one instance that the sessions share.
const CsmErrorTranslator& csmErrorTranslator();

}  // namespace varn
