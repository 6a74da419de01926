#pragma once
// Who is on the other end of a connection made on this machine.
//
// A Unix socket carries its peer's credentials (SO_PEERCRED). A TCP connection over the
// loopback interface does not, but both of its ends are sockets of this machine: the peer's
// owner is that of the socket in the kernel's TCP tables (/proc/net/tcp and /proc/net/tcp6)
// whose local address and port are this socket's peer and whose remote ones are this
// socket's own.

#include <netinet/in.h>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace sentrava::platform {

// An address and port of either family, IPv4 held as its IPv4-mapped IPv6 form (the form the
// tcp6 table shows for an IPv6 socket that speaks IPv4), so one comparison serves both.
struct SocketEnd {
  in6_addr address{};
  uint16_t port = 0;  // host order
  bool operator==(const SocketEnd& other) const;
};

// The user owning the peer of the connected socket `fd`; nullopt when it cannot be told (not
// a Unix or TCP socket, or no socket of this machine is the peer: a remote peer, or one that
// has closed meanwhile).
std::optional<uid_t> peerUserOf(int fd);

// The owner (the "uid" column) of the socket of a TCP table's text whose local end is `local`
// and whose remote end is `remote`; nullopt when no line has both.
std::optional<uid_t> tcpTableOwner(std::string_view table, const SocketEnd& local,
                                   const SocketEnd& remote);

}  // namespace sentrava::platform
