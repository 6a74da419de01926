#pragma once
// Shared by the ipc tests and their peer program. Both run inside the test root that the
// test runner makes (SENTRAVA_TEST_ROOT, with HOME and XDG_DATA_HOME inside it), so they
// agree on every folder.

#include <string>

namespace ipctest {

// Points the program folder into the test root as the test programs' environment does (the
// configuration writes its brand file there); the peer program calls it first.
void prepareProcess();

// A channel name no other test of this run uses.
std::string uniqueChannel(const std::string& stem);

// Keys of the peer's interfaces.
std::string sayKey();     // void#peer::EchoInterface::say (string, int, bool, six ints)
std::string quitKey();    // void#peer::EchoInterface::quit ()
std::string heardKey();   // void#test::EchoBackInterface::heard (string, int, bool, int)
std::string isEvenKey();  // bool#peer::AnswerInterface::isEven (int)
std::string addKey();     // unsigned int#peer::AnswerInterface::add (unsigned, unsigned)
std::string
slowKey();  // unsigned int#peer::AnswerInterface::slow (unsigned ms): waits, gives ms back

// The named event (channel + this) that lets the peer's slow calls answer.
inline constexpr char kReleaseSuffix[] = "_release";

}  // namespace ipctest
