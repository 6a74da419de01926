#include "platform/PeerUser.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace sentrava::platform {
namespace {

// Reads a /proc file whole (its size is not known ahead).
bool readProcFile(const char* path, std::string& text) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  size_t held = 0;
  bool ok = true;
  for (;;) {
    text.resize(held + 65536);
    ssize_t n = ::read(fd, text.data() + held, text.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    held += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(held);
  return ok;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Up to eight hexadecimal digits; false on anything else.
bool parseHex(std::string_view text, uint32_t& value) {
  value = 0;
  if (text.empty() || text.size() > 8) return false;
  for (char c : text) {
    int d = hexDigit(c);
    if (d < 0) return false;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  return true;
}

// "0100007F:1F90" (tcp) or 32 digits, ":" and the port (tcp6). The kernel prints each 32-bit
// word of the address as it lies in memory, read as a number of this machine's order, so the
// words go back into memory the same way; the port is printed as a number.
bool parseEnd(std::string_view text, SocketEnd& end) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view address = text.substr(0, colon);
  uint32_t port = 0;
  if (!parseHex(text.substr(colon + 1), port) || port > 0xFFFF) return false;
  uint32_t words[4] = {0, 0, htonl(0xFFFF), 0};
  if (address.size() == 8) {
    if (!parseHex(address, words[3])) return false;
  } else if (address.size() == 32) {
    for (int i = 0; i < 4; ++i)
      if (!parseHex(address.substr(size_t(i) * 8, 8), words[i])) return false;
  } else {
    return false;
  }
  std::memcpy(&end.address, words, sizeof words);
  end.port = static_cast<uint16_t>(port);
  return true;
}

bool endOf(const sockaddr_storage& address, SocketEnd& end) {
  end = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    uint32_t words[4] = {0, 0, htonl(0xFFFF), v4.sin_addr.s_addr};
    std::memcpy(&end.address, words, sizeof words);
    end.port = ntohs(v4.sin_port);
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    end.address = v6.sin6_addr;
    end.port = ntohs(v6.sin6_port);
    return true;
  }
  return false;
}

// The next white-space separated field of `line` from `at`.
std::string_view nextField(std::string_view line, size_t& at) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  size_t start = at;
  while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
  return line.substr(start, at - start);
}

}  // namespace

bool SocketEnd::operator==(const SocketEnd& other) const {
  return port == other.port && std::memcmp(&address, &other.address, sizeof address) == 0;
}

std::optional<uid_t> tcpTableOwner(std::string_view table, const SocketEnd& local,
                                   const SocketEnd& remote) {
  // Columns: "sl", local end, remote end, state, queues, timer, retransmits, uid, ...
  while (!table.empty()) {
    size_t newline = table.find('\n');
    std::string_view line = table.substr(0, newline);
    table.remove_prefix(newline == std::string_view::npos ? table.size() : newline + 1);
    size_t at = 0;
    if (nextField(line, at).empty()) continue;
    SocketEnd lineLocal, lineRemote;
    if (!parseEnd(nextField(line, at), lineLocal) || !(lineLocal == local)) continue;
    if (!parseEnd(nextField(line, at), lineRemote) || !(lineRemote == remote)) continue;
    for (int skip = 0; skip < 4; ++skip) nextField(line, at);
    std::string_view uid = nextField(line, at);
    uint64_t value = 0;
    if (uid.empty() || uid.size() > 10) return std::nullopt;
    for (char c : uid) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + uint64_t(c - '0');
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<uid_t>(value);
  }
  return std::nullopt;
}

std::optional<uid_t> peerUserOf(int fd) {
  sockaddr_storage own{}, peer{};
  socklen_t ownLength = sizeof own, peerLength = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0) return std::nullopt;
  if (own.ss_family == AF_UNIX) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials || credentials.pid == 0)
      return std::nullopt;  // an unconnected socket has no peer (pid 0)
    return credentials.uid;
  }
  int type = 0;
  socklen_t typeLength = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
    return std::nullopt;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
    return std::nullopt;
  SocketEnd ownEnd, peerEnd;
  if (!endOf(own, ownEnd) || !endOf(peer, peerEnd)) return std::nullopt;
  // The peer's socket sees the ends the other way round. An IPv4 peer is in the tcp table, a
  // peer on an IPv6 socket (also one speaking IPv4) in tcp6.
  std::string table;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"})
    if (readProcFile(path, table))
      if (auto owner = tcpTableOwner(table, peerEnd, ownEnd)) return owner;
  return std::nullopt;
}

}  // namespace sentrava::platform
