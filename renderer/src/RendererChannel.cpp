#include "renderer/RendererChannel.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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

void writeFrameArguments(IpcOutputStream& out, const uint8_t* picture, size_t size, int32_t width,
                         int32_t height, int32_t displayWidth, bool isRgb,
                         const uint8_t* headRoom) {
  ipc::Codec<uint32_t>::write(out, static_cast<uint32_t>(size + kPictureHeadRoom));
  uint8_t* room = out.reserve(kPictureHeadRoom);
  if (headRoom)
    std::memcpy(room, headRoom, kPictureHeadRoom);
  else
    std::memset(room, 0, kPictureHeadRoom);
  if (size > 0) out.write(picture, size);
  ipc::Codec<int32_t>::write(out, width);
  ipc::Codec<bool>::write(out, true);
  ipc::Codec<int32_t>::write(out, height);
  ipc::Codec<bool>::write(out, true);
  ipc::Codec<int32_t>::write(out, displayWidth);
  ipc::Codec<bool>::write(out, true);
  ipc::Codec<bool>::write(out, isRgb);
}

}  // namespace rendererchannel
