#pragma once
// The IPv4 route table, asked one thing: does it hold a default route (a row whose
// destination is 0.0.0.0)? The system's table is the text of /proc/net/route, read whole in
// one pass, so rows added or removed while it is read never meet a buffer sized before.

#include <memory>
#include <string>
#include <string_view>

namespace sentrava::platform {

// The kernel's route text: a header line naming the columns ("Iface", "Destination", ...),
// then one row per route with the addresses as eight hex digits. True when a row's
// Destination is 00000000; false for an empty text, a text without a Destination column and
// rows whose Destination is anything else or not a hex address.
bool routeTextHasDefaultRoute(std::string_view text);

// Where a route table comes from; the network monitor asks one of these.
class RouteTableSource {
 public:
  virtual ~RouteTableSource() = default;
  // True when the table holds a default route; a table that cannot be read holds none.
  virtual bool hasDefaultRoute() = 0;
};

// The route text of a file: /proc/net/route (this process's network namespace) unless
// another is named (/proc/<pid>/net/route shows the namespace of that process).
class ProcRouteTableSource : public RouteTableSource {
 public:
  static constexpr const char* kSystemRouteFile = "/proc/net/route";

  explicit ProcRouteTableSource(std::string path = kSystemRouteFile) : path_(std::move(path)) {}
  bool hasDefaultRoute() override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The system's table.
std::shared_ptr<RouteTableSource> makeSystemRouteTableSource();

}  // namespace sentrava::platform
