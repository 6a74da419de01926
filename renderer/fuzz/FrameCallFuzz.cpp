// A picture call from the frame channel, as a player could write it: the arguments are read
// (or the call ends in the ipc layer's short-message status) and the slot takes the picture,
// sized by its header and never beyond a frame message, or refuses it and keeps what it held.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RendererPlugin.h"
#include "common/Exceptions.h"
#include "renderer/RendererChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the bound on picture sides: the default, or a small one.
  if (size < 1) return 0;
  const int32_t bound = data[0] & 1 ? renderer::RendererPlugin::kDefaultMaximumPictureSide : 64;
  renderer::PictureSlot slot(bound);
  IpcInputStream in(data + 1, size - 1);
  for (int call = 0; call < 3; ++call) {
    ipc::Bytes payload;
    renderer::FrameInfo info;
    try {
      renderer::readFrameCall(in, payload, info);
    } catch (const orbel::mox::util::MoxStatusExceptionWrapper&) {
      return 0;
    }
    const size_t before = slot.size();
    const renderer::FrameInfo kept = slot.info();
    switch (slot.take(payload, info)) {
      case renderer::PictureSlot::Taken::refused:
        if (slot.size() != before || slot.info().width != kept.width) std::abort();
        break;
      case renderer::PictureSlot::Taken::empty:
        if (info.width != 0 || slot.size() != 0) std::abort();
        break;
      case renderer::PictureSlot::Taken::picture: {
        const size_t needed = static_cast<size_t>(info.width) * static_cast<size_t>(info.height) *
                              (info.isRGB ? 4u : 2u);
        if (info.width <= 0 || info.height < 0 || info.width > bound || info.height > bound ||
            slot.size() != needed ||
            needed > static_cast<size_t>(rendererchannel::kFrameMessageCapacity) || !slot.pixels())
          std::abort();
        const size_t carried = payload.size() > rendererchannel::kPictureHeadRoom
                                   ? payload.size() - rendererchannel::kPictureHeadRoom
                                   : 0;
        const size_t compared = carried < needed ? carried : needed;
        if (compared && std::memcmp(slot.pixels(),
                                    payload.data() + rendererchannel::kPictureHeadRoom, compared))
          std::abort();
        break;
      }
    }
  }
  return 0;
}
