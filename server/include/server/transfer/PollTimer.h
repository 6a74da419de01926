#pragma once
// A one-shot timer on an Asio I/O context that calls one handler when it expires; the handler
// arms it again when it wants another round.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>

namespace varn {

class PollTimer {
 public:
  using Handler = std::function<void()>;

  explicit PollTimer(boost::asio::io_context& io);
  // Cancels a pending wait; its completion, which runs later on the I/O context, calls nobody.
  ~PollTimer();
  PollTimer(const PollTimer&) = delete;
  PollTimer& operator=(const PollTimer&) = delete;

  void setHandler(Handler handler);
  // False (and nothing armed) without a handler. Otherwise expires `milliseconds` from now (in
  // microseconds: 10000 gives 10 s) and returns true. Throws boost::system::system_error
  // ("expires_from_now") when the expiry time cannot be set.
  bool start(unsigned milliseconds);
  // The wait's completion: calls the handler unless the wait failed or was cancelled.
  void onExpiry(const boost::system::error_code& error);
  // A pending wait completes with operation_aborted and calls nobody.
  void cancel();

 private:
  Handler handler_;
  boost::asio::steady_timer timer_;
  // Shared with the pending completion, which runs after this timer may have gone.
  std::shared_ptr<PollTimer*> self_;
};

}  // namespace varn
