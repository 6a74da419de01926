#pragma once
// What an in-process component of ours exports so that the installation registers and
// unregisters it (Register and Unregister open the component and call these): each takes
// nothing and returns 0 on success, anything else on failure. A component without them is
// skipped (and the skip logged).

namespace kestrixinstall {

inline constexpr const char* kRegisterEntry = "KestrixRegisterComponent";
inline constexpr const char* kUnregisterEntry = "KestrixUnregisterComponent";

using ComponentEntry = int (*)();

}  // namespace kestrixinstall
