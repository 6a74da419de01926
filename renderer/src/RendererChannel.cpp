#include "renderer/RendererChannel.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>

#include "ipc/IpcCodec.h"

namespace rendererchannel {

std::string userObjectPrefix() {
  std::string user;
  if (const passwd* entry = getpwuid(geteuid())) user = entry->pw_name;
  if (user.empty()) user = std::to_string(geteuid());
  user += "#SentravaObjects";
  uint64_t hash = 1469598103934665603ull;  // FNV-1a, 64 bits
  for (unsigned char c : user) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string channelName(const char* base, int32_t handle) {
  return std::string(base) + userObjectPrefix() + "_" + std::to_string(handle);
}

std::string frameMethodKey() {
  return ipc::makeMethodKey("void", kFrameObject, kFrameInterface, kFrameMethod);
}

std::string linkMethodKey(const char* method) {
  return ipc::makeMethodKey("void", kLinkObjectName, kLinkInterface, method);
}

}  // namespace rendererchannel
