#pragma once
// The exception tree of the system. Everything is thrown by value and caught by reference;
// every exception can be caught as orbel::util::BaseException. The branch below
// MoxStatusExceptionWrapper carries a status object.

#include "common/MoxStatus.h"

#include <string>
#include <utility>

namespace orbel::util {

class BaseException {
 public:
  virtual ~BaseException() = default;
};

// Stands for a caught exception whose type is outside the tree.
class UnknownException : public BaseException {};
class SocketException : public BaseException {};
class RegExException : public BaseException {};
class UriException : public BaseException {};
class UriParseException : public UriException {};
class UriPercentException : public UriException {};

// The single place where a build could record failures; it records nothing.
class ExceptionTracer {
 public:
  void trace(const BaseException&) {}
};
ExceptionTracer& getExceptionTracer();

}  // namespace orbel::util

// Failures of properties files and configuration; each carries one message text.
class PropertiesFileException : public orbel::util::BaseException {
 public:
  explicit PropertiesFileException(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

#define SENTRAVA_PROPERTIES_EXCEPTION(Name)                                             \
  class Name : public PropertiesFileException {                                         \
   public:                                                                              \
    explicit Name(std::string message) : PropertiesFileException(std::move(message)) {} \
  };
SENTRAVA_PROPERTIES_EXCEPTION(MandatoryValueNotFoundException)
SENTRAVA_PROPERTIES_EXCEPTION(PropertiesFileParseException)
SENTRAVA_PROPERTIES_EXCEPTION(PropertiesFileFileException)
SENTRAVA_PROPERTIES_EXCEPTION(PropertiesFileWriteException)
SENTRAVA_PROPERTIES_EXCEPTION(IntFormatException)
SENTRAVA_PROPERTIES_EXCEPTION(OutOfRangeException)
SENTRAVA_PROPERTIES_EXCEPTION(BoolFormatException)
SENTRAVA_PROPERTIES_EXCEPTION(MoxConfigException)
#undef SENTRAVA_PROPERTIES_EXCEPTION

namespace orbel::mox::util {

class MoxStatusExceptionWrapper : public orbel::util::BaseException {
 public:
  MoxStatusExceptionWrapper() = default;
  explicit MoxStatusExceptionWrapper(const MoxStatus& status) : status_(status) {}
  explicit MoxStatusExceptionWrapper(MoxStatusVal word) : status_(word) {}

  const MoxStatus& getStatus() const { return status_; }

 protected:
  MoxStatus status_;
};

class MoxStatusBaseException : public MoxStatusExceptionWrapper {};

// A family fixes severity and component on the first word with the setters; its code
// template then rebuilds both words from (severity, component, code), adding the marker.
template <uint32_t Severity, uint32_t Component>
class StatusFamily : public MoxStatusBaseException {
 public:
  static constexpr uint32_t kSeverity = Severity;
  static constexpr uint32_t kComponent = Component;

 protected:
  StatusFamily() {
    status_.first.setComponent(Component);
    status_.first.setSeverity(Severity);
  }
};

template <class Family, uint32_t Code>
class StatusCode : public Family {
 public:
  static constexpr uint32_t kCode = Code;

  StatusCode() { rebuild(); }
  // Keeps the cause word of an existing status, so the cause survives the translation.
  explicit StatusCode(const MoxStatus& cause) {
    rebuild();
    this->status_.second = cause.second;
  }

 private:
  void rebuild() {
    MoxStatusVal word(this->status_.first.getSeverity(), this->status_.first.getComponent(), Code);
    this->status_.first = word;
    this->status_.second = word;
  }
};

class MoxUtilException : public StatusFamily<3, 8> {};
template <uint32_t N>
using MoxUtilExceptionCode = StatusCode<MoxUtilException, N>;

}  // namespace orbel::mox::util

// Component families of the other subsystems; the meanings of their codes are theirs.
class ExceptionPlayerManager : public orbel::mox::util::StatusFamily<3, 0> {};
template <uint32_t N>
using ExceptionPlayerManagerCode = orbel::mox::util::StatusCode<ExceptionPlayerManager, N>;

class ALException : public orbel::mox::util::StatusFamily<3, 16> {};
template <uint32_t N>
using ALExceptionCode = orbel::mox::util::StatusCode<ALException, N>;
// A generic failure whose cause word (3, 16, 102) says that a response text did not parse.
class ALExceptionCantParseUpnpResponse : public ALExceptionCode<1049076> {
 public:
  ALExceptionCantParseUpnpResponse()
      : ALExceptionCode<1049076>(
            orbel::mox::util::MoxStatus(orbel::mox::util::MoxStatusVal(3, 16, 102))) {}
  using ALExceptionCode<1049076>::ALExceptionCode;
};

class ExceptionXFERComponent : public orbel::mox::util::StatusFamily<3, 12> {};
template <uint32_t N>
using ExceptionXFERComponentCode = orbel::mox::util::StatusCode<ExceptionXFERComponent, N>;
class ExceptionXFERComponentInfo : public orbel::mox::util::StatusFamily<1, 12> {};
template <uint32_t N>
using ExceptionXFERComponentInfoCode = orbel::mox::util::StatusCode<ExceptionXFERComponentInfo, N>;
class ExceptionXFERComponentSuccess : public orbel::mox::util::StatusFamily<0, 12> {};
template <uint32_t N>
using ExceptionXFERComponentSuccessCode =
    orbel::mox::util::StatusCode<ExceptionXFERComponentSuccess, N>;
class WarningXFERComponent : public orbel::mox::util::StatusFamily<2, 12> {};
template <uint32_t N>
using WarningXFERComponentCode = orbel::mox::util::StatusCode<WarningXFERComponent, N>;

namespace upnp {
class LibUpnpException : public orbel::mox::util::MoxStatusExceptionWrapper {
 public:
  using MoxStatusExceptionWrapper::MoxStatusExceptionWrapper;
};
}  // namespace upnp

namespace orbel::util {

// Runs `operation`; any failure is traced (a foreign exception as UnknownException) and
// replaced by `StatusException`, the operation's status exception. The cause is not kept.
template <class StatusException, class Operation>
auto traceAndConvert(Operation&& operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (const BaseException& error) {
    getExceptionTracer().trace(error);
  } catch (...) {
    try {
      throw UnknownException();
    } catch (const BaseException& unknown) {
      getExceptionTracer().trace(unknown);
    }
  }
  throw StatusException();
}

}  // namespace orbel::util
