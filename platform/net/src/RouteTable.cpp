#include "platform/RouteTable.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace sentrava::platform {
namespace {

constexpr std::string_view kBlanks = " \t\r";
// The kernel writes a row per route in lines of 128 characters; a table of a few hundred
// thousand routes is far beyond what a PC holds.
constexpr size_t kMostText = 64u << 20;

// The next line of `text` from `at` (without its line feed); `at` moves past it.
std::string_view nextLine(std::string_view text, size_t& at) {
  size_t end = text.find('\n', at);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(at, end - at);
  at = end < text.size() ? end + 1 : end;
  return line;
}

// Field `index` (0 first) of a line whose fields are separated by blanks; empty past the last.
std::string_view field(std::string_view line, size_t index) {
  size_t at = 0;
  for (size_t i = 0;; ++i) {
    at = line.find_first_not_of(kBlanks, at);
    if (at == std::string_view::npos) return {};
    size_t end = line.find_first_of(kBlanks, at);
    if (end == std::string_view::npos) end = line.size();
    if (i == index) return line.substr(at, end - at);
    at = end;
  }
}

bool isZeroAddress(std::string_view address) {
  // Eight hex digits, all of them zero.
  return address == "00000000";
}

}  // namespace

bool routeTextHasDefaultRoute(std::string_view text) {
  size_t at = 0;
  std::string_view header = nextLine(text, at);
  size_t destination = 0;
  for (;; ++destination) {
    std::string_view name = field(header, destination);
    if (name.empty()) return false;  // no Destination column: no table we know
    if (name == "Destination") break;
  }
  while (at < text.size()) {
    std::string_view row = nextLine(text, at);
    if (isZeroAddress(field(row, destination))) return true;
  }
  return false;
}

bool ProcRouteTableSource::hasDefaultRoute() {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char chunk[16384];
  bool failed = false;
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || text.size() + static_cast<size_t>(got) > kMostText) {
      failed = true;
      break;
    }
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  return !failed && routeTextHasDefaultRoute(text);
}

std::shared_ptr<RouteTableSource> makeSystemRouteTableSource() {
  return std::make_shared<ProcRouteTableSource>();
}

}  // namespace sentrava::platform
