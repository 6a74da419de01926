#include "server/overlay/RpcChannel.h"

#include "rpc/SessionWatch.h"

#include <cstring>
#include <mutex>

namespace renderer {
namespace {

constexpr size_t kLongestName = 200;

struct Channel {
  std::mutex lock;
  bool open = false;
  std::string name;
};
Channel& channel() {
  static Channel* instance = new Channel();  // used until the process ends
  return *instance;
}

std::mutex useLock;
int uses = 0;

}  // namespace

void writeFrameHeader(uint8_t* at, const FrameHeader& header) {
  std::memcpy(at, &header, sizeof header);
}

std::string RpcChannel::defaultName() { return userObjectPrefix() + "_rpc_le"; }

bool RpcChannel::open(const std::string& name) {
  const std::string wanted = name.empty() ? defaultName() : name;
  // The name becomes the name of a shared object elsewhere: one path component, not too long.
  if (wanted.size() > kLongestName || wanted.find('/') != std::string::npos) return false;
  Channel& c = channel();
  std::lock_guard lock(c.lock);
  c.open = true;  // a channel of the same name is reused; another one is replaced
  c.name = wanted;
  return true;
}

bool RpcChannel::close() {
  Channel& c = channel();
  std::lock_guard lock(c.lock);
  c.open = false;
  c.name.clear();
  return true;
}

bool RpcChannel::isOpen() {
  Channel& c = channel();
  std::lock_guard lock(c.lock);
  return c.open;
}

std::string RpcChannel::name() {
  Channel& c = channel();
  std::lock_guard lock(c.lock);
  return c.name;
}

bool RpcChannel::send(const uint8_t* header, void* block, size_t blockBytes) {
  if (!header || !block || !isOpen()) return false;
  FrameHeader fields;
  std::memcpy(&fields, header, sizeof fields);
  if (fields.marker != FrameHeader::kMarker || fields.pixelBytes > blockBytes) return false;
  std::memcpy(block, header + sizeof fields, fields.pixelBytes);
  return true;
}

bool acquireRpcChannel() {
  std::lock_guard lock(useLock);
  if (uses == 0 && !RpcChannel::open()) return false;
  ++uses;
  return true;
}

void releaseRpcChannel() {
  std::lock_guard lock(useLock);
  if (uses-- == 1) RpcChannel::close();
}

void closeRpcChannel() {
  std::lock_guard lock(useLock);
  if (uses >= 1) RpcChannel::close();
  uses = 0;
}

int rpcChannelUseCount() {
  std::lock_guard lock(useLock);
  return uses;
}

}  // namespace renderer
