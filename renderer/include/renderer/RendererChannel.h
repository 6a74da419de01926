// What the player library and the renderer plug-in share about their two channels: the names
// built at run time, the method keys and the size of a frame message. Both ends include this
// header, so a change on one side changes the other.
//
// Frame channel (player -> renderer): IPCFrameInterface::onFrameReceived with the payload (the
// 40 reserved bytes, then the picture), width, 1, height, 1, display width, 1, isRgb. The end of
// the video is the same call with a 41-byte payload ending in "0" and zeros.
// Renderer link (renderer -> player): RendererPluginToPlayerInterface::a (bool mute),
// frameDropped (), renderedFrameRateChanged (int32).
// Both channels are queues of the ipc library, whose segments lie in the user's private folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class IpcOutputStream;

namespace rendererchannel {

// The largest picture the player's video sink accepts, in pixels per side.
inline constexpr int32_t kLargestPictureSide = 2048;
// Bytes in front of every picture that travel with it unread.
inline constexpr size_t kPictureHeadRoom = 40;
// One frame message: the largest 32-bit picture and 1000 bytes for key, head-room and fields.
inline constexpr int32_t kFrameMessageCapacity =
    kLargestPictureSide * kLargestPictureSide * 4 + 1000;
inline constexpr int32_t kFrameMessageSlots = 2;

inline constexpr const char* kFrameChannelBase = "SentravaFrames";
inline constexpr const char* kLinkChannelBase = "SentravaRendererLink";
inline constexpr const char* kLinkObjectName = "rendererLink";

inline constexpr const char* kFrameObject = "default";
inline constexpr const char* kFrameInterface = "IPCFrameInterface";
inline constexpr const char* kFrameMethod = "onFrameReceived";
inline constexpr const char* kLinkInterface = "player::RendererPluginToPlayerInterface";
inline constexpr const char* kLinkMute = "a";
inline constexpr const char* kLinkFrameDropped = "frameDropped";
inline constexpr const char* kLinkRenderedRate = "renderedFrameRateChanged";

// The per-user text of inter-process object names: a hash of the user's name and a fixed
// word, in hexadecimal.
std::string userObjectPrefix();
// base + prefix + "_" + handle.
std::string channelName(const char* base, int32_t handle);
std::string frameMethodKey();
std::string linkMethodKey(const char* method);

// The arguments of a picture call: the payload (kPictureHeadRoom bytes from `headRoom`, or
// zeros without it, then the picture's `size` bytes), width, 1, height, 1, display width, 1,
// isRgb.
void writeFrameArguments(IpcOutputStream& out, const uint8_t* picture, size_t size, int32_t width,
                         int32_t height, int32_t displayWidth, bool isRgb,
                         const uint8_t* headRoom = nullptr);

}  // namespace rendererchannel
