#include "server/transfer/StreamRequest.h"

#include "server/transfer/TransferStatus.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace varn {

namespace {

[[noreturn]] void notANumber() {
  throw orbel::mox::util::MoxStatusExceptionWrapper(xferFailure());
}

// Decimal digits only (a leading "-" where allowed), the whole text, in range.
template <class T>
T readNumber(const std::string& text) {
  if (text.empty()) notANumber();
  size_t start = std::numeric_limits<T>::is_signed && text[0] == '-' ? 1 : 0;
  if (start == text.size()) notANumber();
  for (size_t i = start; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') notANumber();
  errno = 0;
  char* end = nullptr;
  if constexpr (std::numeric_limits<T>::is_signed) {
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
      notANumber();
    return static_cast<T>(value);
  } else {
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || value > std::numeric_limits<T>::max()) notANumber();
    return static_cast<T>(value);
  }
}

}  // namespace

StreamRequest StreamRequest::parse(const std::string& text) {
  StreamRequest request;
  request.fields_ = quorvinapi::readRequestUrl(text);
  request.flags_ = 0;
  return request;
}

uint32_t requestUnsigned(const std::string& text) { return readNumber<uint32_t>(text); }
uint64_t requestUnsigned64(const std::string& text) { return readNumber<uint64_t>(text); }
int32_t requestSigned(const std::string& text) { return readNumber<int32_t>(text); }

}  // namespace varn
