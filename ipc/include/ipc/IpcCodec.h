#pragma once
// Method keys and the encoding of call arguments (little-endian):
//   32-bit signed or unsigned integer  4 bytes
//   bool                               1 byte, 0 or 1
//   string, byte block                 4-byte length L, then L bytes (no terminator)
//   fixed group (array, tuple, pair)   each member in turn
// A call message is the key length (4 bytes), the key, then the arguments in order.
//
// Other fixed groups get their encoding by specialising ipc::Codec<T> with `write` and
// `read` that encode the members in turn.

#include "ipc/IpcQueue.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ipc {

// return type + "#" + object + "::" + interface + "::" + method, without escaping.
std::string makeMethodKey(std::string_view returnType, std::string_view object,
                          std::string_view interface, std::string_view method);
// The key under which a blocking call's return value travels back.
const std::string& returnValueKey();

template <class R>
struct ReturnTypeName;
template <>
struct ReturnTypeName<void> {
  static constexpr const char* value = "void";
};
template <>
struct ReturnTypeName<bool> {
  static constexpr const char* value = "bool";
};
template <>
struct ReturnTypeName<uint32_t> {
  static constexpr const char* value = "unsigned int";
};

// A block of bytes; read as a view into the slot, valid while the message is held.
using Bytes = std::span<const uint8_t>;

template <class T, class Enable = void>
struct Codec;  // no general case: every argument type has an explicit encoding

namespace detail {
inline void writeU32(IpcOutputStream& out, uint32_t v) {
  uint8_t* p = out.reserve(4);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t readU32(IpcInputStream& in) {
  const uint8_t* p = in.view(4);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void writeBlock(IpcOutputStream& out, const void* data, size_t length) {
  if (length > UINT32_MAX) raise(kMessageTooLong);
  writeU32(out, static_cast<uint32_t>(length));
  out.write(data, length);
}
}  // namespace detail

template <>
struct Codec<uint32_t> {
  static void write(IpcOutputStream& out, uint32_t v) { detail::writeU32(out, v); }
  static uint32_t read(IpcInputStream& in) { return detail::readU32(in); }
};
template <>
struct Codec<int32_t> {
  static void write(IpcOutputStream& out, int32_t v) {
    detail::writeU32(out, static_cast<uint32_t>(v));
  }
  static int32_t read(IpcInputStream& in) { return static_cast<int32_t>(detail::readU32(in)); }
};
template <>
struct Codec<bool> {
  static void write(IpcOutputStream& out, bool v) { *out.reserve(1) = v ? 1 : 0; }
  static bool read(IpcInputStream& in) { return *in.view(1) != 0; }
};
template <>
struct Codec<std::string> {
  static void write(IpcOutputStream& out, std::string_view v) {
    detail::writeBlock(out, v.data(), v.size());
  }
  static std::string read(IpcInputStream& in) {
    uint32_t length = detail::readU32(in);
    const uint8_t* bytes = in.view(length);  // bounded by the used bytes
    return std::string(reinterpret_cast<const char*>(bytes), length);
  }
};
template <>
struct Codec<Bytes> {
  static void write(IpcOutputStream& out, Bytes v) { detail::writeBlock(out, v.data(), v.size()); }
  static Bytes read(IpcInputStream& in) {
    uint32_t length = detail::readU32(in);
    return Bytes(in.view(length), length);
  }
};
template <class T, size_t N>
struct Codec<std::array<T, N>> {
  static void write(IpcOutputStream& out, const std::array<T, N>& v) {
    for (const T& item : v) Codec<T>::write(out, item);
  }
  static std::array<T, N> read(IpcInputStream& in) {
    std::array<T, N> v{};
    for (T& item : v) item = Codec<T>::read(in);
    return v;
  }
};
template <class... T>
struct Codec<std::tuple<T...>> {
  static void write(IpcOutputStream& out, const std::tuple<T...>& v) {
    std::apply([&out](const T&... items) { (Codec<T>::write(out, items), ...); }, v);
  }
  static std::tuple<T...> read(IpcInputStream& in) {
    return std::tuple<T...>{Codec<T>::read(in)...};
  }
};
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void write(IpcOutputStream& out, const std::pair<A, B>& v) {
    Codec<A>::write(out, v.first);
    Codec<B>::write(out, v.second);
  }
  static std::pair<A, B> read(IpcInputStream& in) {
    A first = Codec<A>::read(in);
    return {std::move(first), Codec<B>::read(in)};
  }
};

// The encoded type of an argument: texts of every kind travel as strings.
template <class A>
struct WireOf {
  using type = A;
};
template <>
struct WireOf<const char*> {
  using type = std::string;
};
template <>
struct WireOf<char*> {
  using type = std::string;
};
template <>
struct WireOf<std::string_view> {
  using type = std::string;
};
template <>
struct WireOf<std::vector<uint8_t>> {
  using type = Bytes;
};
template <class A>
using Wire = typename WireOf<std::decay_t<A>>::type;

// The method key at the head of a call message: its length, then its bytes.
inline std::string readMethodKey(IpcInputStream& in) {
  uint32_t length = detail::readU32(in);
  const uint8_t* bytes = in.view(length);  // bounded by the used bytes
  return std::string(reinterpret_cast<const char*>(bytes), length);
}
inline void writeMethodKey(IpcOutputStream& out, std::string_view key) {
  detail::writeBlock(out, key.data(), key.size());
}

template <class... Args>
void writeArguments(IpcOutputStream& out, const Args&... args) {
  (Codec<Wire<Args>>::write(out, args), ...);
}

// Decodes the arguments in declaration order (a braced list evaluates left to right).
template <class... Args>
std::tuple<Args...> readArguments(IpcInputStream& in) {
  return std::tuple<Args...>{Codec<Args>::read(in)...};
}

}  // namespace ipc
