#include "ipc/IpcCodec.h"

namespace ipc {

std::string makeMethodKey(std::string_view returnType, std::string_view object,
                          std::string_view interface, std::string_view method) {
  std::string key;
  key.reserve(returnType.size() + object.size() + interface.size() + method.size() + 5);
  key.append(returnType)
      .append("#")
      .append(object)
      .append("::")
      .append(interface)
      .append("::")
      .append(method);
  return key;
}

const std::string& returnValueKey() {
  static const std::string key =
      makeMethodKey("void", "returnValue", "ipc_return_callback_interface<Ret>", "returnValueCB");
  return key;
}

}  // namespace ipc
