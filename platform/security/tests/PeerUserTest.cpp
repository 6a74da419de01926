// The owner of a connection's peer: from the kernel's TCP tables for loopback TCP (both
// families, an IPv6 socket speaking IPv4 included), from the credentials for a Unix socket,
// and for a peer of another user (a child that changes to "nobody", as root).
#include "platform/PeerUser.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sp = sentrava::platform;

namespace {

constexpr uid_t kNobody = 65534;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A listener on 127.0.0.1 (port of the system's choice).
Fd listenOnLoopback(uint16_t& port) {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener.fd, 4) != 0 ||
      ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return Fd();
  port = ntohs(address.sin_port);
  return listener;
}

// A client socket of `family` connected to 127.0.0.1:port (as ::ffff:127.0.0.1 for IPv6).
int connectTo(int family, uint16_t port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int result;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
    address.sin6_port = htons(port);
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (result != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

sp::SocketEnd end(const char* address, uint16_t port) {
  sp::SocketEnd e;
  in_addr v4{};
  if (::inet_pton(AF_INET, address, &v4) == 1) {
    uint32_t words[4] = {0, 0, htonl(0xFFFF), v4.s_addr};
    std::memcpy(&e.address, words, sizeof words);
  } else {
    ::inet_pton(AF_INET6, address, &e.address);
  }
  e.port = port;
  return e;
}

}  // namespace

TEST(PeerUser, TheTableGivesTheOwnerOfTheLineWithBothEnds) {
  // Lines as the kernel writes them on this (little-endian) machine: 127.0.0.1 is 0100007F.
  const char* v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        "
      "0 100 1 0000000000000000 100 0 0 10 0\n"
      "   1: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 65534        "
      "0 101 1 0000000000000000 20 4 30 10 -1\n"
      "   2: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        "
      "0 102 1 0000000000000000 20 4 30 10 -1\n";
  EXPECT_EQ(65534u, sp::tcpTableOwner(v4, end("127.0.0.1", 0xD431), end("127.0.0.1", 0x1F90)));
  EXPECT_EQ(1000u, sp::tcpTableOwner(v4, end("127.0.0.1", 0x1F90), end("127.0.0.1", 0xD431)));
  // One end alone is no match; nor is a port of another socket.
  EXPECT_EQ(std::nullopt, sp::tcpTableOwner(v4, end("127.0.0.1", 0xD431), end("127.0.0.1", 1)));
  EXPECT_EQ(std::nullopt, sp::tcpTableOwner(v4, end("127.0.0.2", 0xD431), end("127.0.0.1", 0x1F90)));

  const char* v6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:D432 0000000000000000FFFF00000100007F:1F90 01 "
      "00000000:00000000 00:00000000 00000000     7        0 103 1 0000000000000000 20 4 30 10 -1\n"
      "   1: 00000000000000000000000001000000:0050 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000     9        0 104 1 0000000000000000 100 0 0 10 0\n";
  EXPECT_EQ(7u, sp::tcpTableOwner(v6, end("127.0.0.1", 0xD432), end("127.0.0.1", 0x1F90)));
  EXPECT_EQ(9u, sp::tcpTableOwner(v6, end("::1", 0x50), end("::", 0)));
  // Damaged lines are passed over.
  EXPECT_EQ(std::nullopt, sp::tcpTableOwner("0: 0100007F:D431 0100007F:1F90 01\n",
                                            end("127.0.0.1", 0xD431), end("127.0.0.1", 0x1F90)));
  EXPECT_EQ(std::nullopt, sp::tcpTableOwner("0: XX00007F:D431 0100007F:1F90 01 a b c 5\n",
                                            end("127.0.0.1", 0xD431), end("127.0.0.1", 0x1F90)));
}

TEST(PeerUser, ALoopbackConnectionOfThisUserIsFoundInTheTablesOfBothFamilies) {
  uint16_t port = 0;
  Fd listener = listenOnLoopback(port);
  ASSERT_GE(listener.fd, 0);
  for (int family : {AF_INET, AF_INET6}) {
    Fd client(connectTo(family, port));
    ASSERT_GE(client.fd, 0) << family;
    Fd served(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(served.fd, 0);
    EXPECT_EQ(geteuid(), sp::peerUserOf(served.fd)) << family;
    EXPECT_EQ(geteuid(), sp::peerUserOf(client.fd)) << family;
  }
}

TEST(PeerUser, AUnixSocketGivesItsPeersCredentialsAndOtherSocketsNothing) {
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
  Fd a(pair[0]), b(pair[1]);
  EXPECT_EQ(geteuid(), sp::peerUserOf(a.fd));
  // No peer: an unconnected socket, a listener, a datagram socket, a file.
  Fd lone(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(std::nullopt, sp::peerUserOf(lone.fd));
  uint16_t port = 0;
  Fd listener = listenOnLoopback(port);
  EXPECT_EQ(std::nullopt, sp::peerUserOf(listener.fd));
  Fd datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(std::nullopt, sp::peerUserOf(datagram.fd));
  EXPECT_EQ(std::nullopt, sp::peerUserOf(0 /* standard input, not a socket */));
}

// The tests run as root in CI: a child that changes to "nobody" is another local user.
TEST(PeerUser, APeerOfAnotherUserIsThatUser) {
  ASSERT_EQ(0u, geteuid()) << "this case needs root, to start a process of another user";
  uint16_t port = 0;
  Fd listener = listenOnLoopback(port);
  ASSERT_GE(listener.fd, 0);
  int done[2];
  ASSERT_EQ(0, ::pipe2(done, O_CLOEXEC));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only calls that are safe after fork in a threaded program.
    ::close(done[1]);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    int fd = connectTo(AF_INET, port);
    if (fd < 0) ::_exit(3);
    char byte;
    while (::read(done[0], &byte, 1) < 0 && errno == EINTR) {}
    ::_exit(0);
  }
  ::close(done[0]);
  Fd served(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(served.fd, 0);
  EXPECT_EQ(kNobody, sp::peerUserOf(served.fd));
  ::close(done[1]);  // the child ends
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
