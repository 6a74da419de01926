#include "server/transfer/NetworkMonitor.h"

#include <new>

namespace varn {

NetworkMonitorImpl::NetworkMonitorImpl(boost::asio::io_context& io, NetworkStateListener* listener,
                                       unsigned pollIntervalMs,
                                       std::shared_ptr<sentrava::platform::RouteTableSource> routes)
    : listener_(listener),
      routes_(routes ? std::move(routes) : sentrava::platform::makeSystemRouteTableSource()),
      pollIntervalMs_(pollIntervalMs),
      defaultRoutePresent_(hasDefaultRoute()),
      timer_(io) {
  // The listener learns the first state before any change.
  if (listener_) listener_->onNetworkStateChanged(!defaultRoutePresent_);
  timer_.setHandler([this] { pollStep(); });
  timer_.start(pollIntervalMs_);
}

NetworkMonitorImpl::~NetworkMonitorImpl() { timer_.cancel(); }

bool NetworkMonitorImpl::hasDefaultRoute() { return routes_->hasDefaultRoute(); }

void NetworkMonitorImpl::pollStep() {
  if (hasDefaultRoute() != defaultRoutePresent_) {
    defaultRoutePresent_ = !defaultRoutePresent_;
    if (listener_) listener_->onNetworkStateChanged(!defaultRoutePresent_);
  }
  timer_.start(pollIntervalMs_);
}

NetworkMonitor::NetworkMonitor(boost::asio::io_context& io, NetworkStateListener* listener,
                               unsigned pollIntervalMs,
                               std::shared_ptr<sentrava::platform::RouteTableSource> routes) {
  try {
    impl_ = std::make_unique<NetworkMonitorImpl>(io, listener, pollIntervalMs, std::move(routes));
  } catch (const std::bad_alloc&) {
    impl_.reset();
  }
}

NetworkMonitor::~NetworkMonitor() = default;

}  // namespace varn
