#pragma once
// Whether the PC has an IPv4 default route, taken as "the network is available": polled on a
// timer of the creator's I/O context and told to one listener at start and on every change.

#include "platform/RouteTable.h"
#include "server/transfer/PollTimer.h"

#include <boost/asio/io_context.hpp>

#include <memory>

namespace varn {

class NetworkStateListener {
 public:
  virtual ~NetworkStateListener() = default;
  // True when the route table holds no default route, false when it holds one.
  virtual void onNetworkStateChanged(bool noDefaultRoute) = 0;
};

inline constexpr unsigned kDefaultNetworkPollMs = 10000;

// Construction reads the table, tells the listener (when there is one) on the constructing
// thread, and arms the poll; every later poll and listener call runs on the thread that runs
// `io`. A change that comes and goes between two polls is not reported. Destroy the monitor
// where no poll step runs at that moment (its I/O thread, or after stopping it).
class NetworkMonitorImpl {
 public:
  // `listener` is not owned and may be null; `routes` null reads the system's route table.
  NetworkMonitorImpl(boost::asio::io_context& io, NetworkStateListener* listener,
                     unsigned pollIntervalMs = kDefaultNetworkPollMs,
                     std::shared_ptr<sentrava::platform::RouteTableSource> routes = nullptr);
  ~NetworkMonitorImpl();
  NetworkMonitorImpl(const NetworkMonitorImpl&) = delete;
  NetworkMonitorImpl& operator=(const NetworkMonitorImpl&) = delete;

  bool hasDefaultRoute();
  bool defaultRoutePresent() const { return defaultRoutePresent_; }

 private:
  void pollStep();

  NetworkStateListener* listener_;
  std::shared_ptr<sentrava::platform::RouteTableSource> routes_;
  unsigned pollIntervalMs_;
  bool defaultRoutePresent_ = false;
  PollTimer timer_;
};

// Owns the monitor. Out of memory while making it leaves the owner without one (nothing is
// polled or reported); a timer that cannot be armed throws to the creator.
class NetworkMonitor {
 public:
  NetworkMonitor(boost::asio::io_context& io, NetworkStateListener* listener,
                 unsigned pollIntervalMs = kDefaultNetworkPollMs,
                 std::shared_ptr<sentrava::platform::RouteTableSource> routes = nullptr);
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  // Null when the monitor could not be made.
  NetworkMonitorImpl* implementation() const { return impl_.get(); }

 private:
  std::unique_ptr<NetworkMonitorImpl> impl_;
};

}  // namespace varn
