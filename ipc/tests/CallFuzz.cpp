// Arbitrary bytes as the payload of a call slot: the key and then arguments of every kind
// are decoded until the bytes run out; every shortfall must end in the status exception.
#include "ipc/IpcCodec.h"

#include <array>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IpcInputStream in(data, size);
  try {
    std::string key = ipc::readMethodKey(in);
    unsigned pick = key.empty() ? 0 : static_cast<unsigned char>(key.back());
    while (in.remaining() > 0) {
      switch (pick++ % 6) {
        case 0: (void)ipc::Codec<std::string>::read(in); break;
        case 1: (void)ipc::Codec<ipc::Bytes>::read(in); break;
        case 2: (void)ipc::Codec<int32_t>::read(in); break;
        case 3: (void)ipc::Codec<bool>::read(in); break;
        case 4: (void)ipc::Codec<std::array<int32_t, 6>>::read(in); break;
        default: (void)ipc::readArguments<uint32_t, std::string, bool>(in); break;
      }
    }
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper&) {}
  return 0;
}
