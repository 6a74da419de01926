#include "common/Exceptions.h"
#include "common/MoxStatus.h"

namespace orbel::mox::util {

std::string MoxStatusVal::toString() const {
  if (word_ == 0) return "0";
  return severityString() + "," + componentString() + "," + codeString();
}

std::string MoxStatus::codeMessage(uint32_t) const { return {}; }

std::string MoxStatus::toString() const {
  return first.toString() + codeMessage(first.getCode()) + " ))," + second.toString();
}

}  // namespace orbel::mox::util

namespace orbel::util {

ExceptionTracer& getExceptionTracer() {
  static ExceptionTracer tracer;
  return tracer;
}

}  // namespace orbel::util
