#include "IpcTestSupport.h"

#include "TestSupport.h"

#include "ipc/IpcCodec.h"
#include "platform/Files.h"
#include "platform/Folders.h"

#include <atomic>
#include <unistd.h>

namespace ipctest {

void prepareProcess() {
  sentrava::platform::createFolders(testsupport::programFolder());
  sentrava::platform::overrideProgramFolder(testsupport::programFolder());
}

std::string uniqueChannel(const std::string& stem) {
  static std::atomic<int> counter{0};
  return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

std::string sayKey() { return ipc::makeMethodKey("void", "peer", "EchoInterface", "say"); }
std::string quitKey() { return ipc::makeMethodKey("void", "peer", "EchoInterface", "quit"); }
std::string heardKey() { return ipc::makeMethodKey("void", "test", "EchoBackInterface", "heard"); }
std::string isEvenKey() { return ipc::makeMethodKey("bool", "peer", "AnswerInterface", "isEven"); }
std::string addKey() {
  return ipc::makeMethodKey("unsigned int", "peer", "AnswerInterface", "add");
}
std::string slowKey() {
  return ipc::makeMethodKey("unsigned int", "peer", "AnswerInterface", "slow");
}

}  // namespace ipctest
