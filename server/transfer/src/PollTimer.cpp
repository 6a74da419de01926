#include "server/transfer/PollTimer.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>

namespace varn {

PollTimer::PollTimer(boost::asio::io_context& io)
    : timer_(io), self_(std::make_shared<PollTimer*>(this)) {}

PollTimer::~PollTimer() {
  *self_ = nullptr;
  boost::system::error_code ignored;
  timer_.cancel(ignored);
}

void PollTimer::setHandler(Handler handler) { handler_ = std::move(handler); }

bool PollTimer::start(unsigned milliseconds) {
  if (!handler_) return false;
  try {
    timer_.expires_after(std::chrono::microseconds(static_cast<int64_t>(milliseconds) * 1000));
  } catch (const boost::system::system_error& failure) {
    throw boost::system::system_error(failure.code(), "expires_from_now");
  }
  std::weak_ptr<PollTimer*> self = self_;
  timer_.async_wait([self](const boost::system::error_code& error) {
    std::shared_ptr<PollTimer*> timer = self.lock();
    if (timer && *timer) (*timer)->onExpiry(error);
  });
  return true;
}

void PollTimer::onExpiry(const boost::system::error_code& error) {
  if (!error && handler_) handler_();
}

void PollTimer::cancel() {
  boost::system::error_code ignored;
  timer_.cancel(ignored);
}

}  // namespace varn
