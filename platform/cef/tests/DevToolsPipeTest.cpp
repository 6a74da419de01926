#include "DevToolsPipe.h"

#include <gtest/gtest.h>

#include <csignal>

#include "WaitUntil.h"

namespace {

// A browser that has stopped reading its commands (it ended, or closed that pipe) leaves our
// end of the command pipe without a reader. Writing there raises SIGPIPE, whose default
// action ended the whole engine without a word; such a send is a failed send instead.
TEST(DevToolsPipe, ASendThatNoBrowserReadsFailsWithoutEndingUs) {
  cef::detail::DevToolsPipe pipe;
  // A "browser" that closes its command pipe at once and keeps its answer pipe open.
  ASSERT_EQ(0, pipe.start("/bin/sh", {"-c", "exec 3<&-; sleep 30"}, [](auto&&...) {}, [] {}));
  bool failed = testclock::waitUntil([&] { return !pipe.send("Browser.getVersion", json::Object()); });
  EXPECT_TRUE(failed);
  EXPECT_FALSE(pipe.send("Browser.getVersion", json::Object()));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(0, sigismember(&pending, SIGPIPE)) << "a SIGPIPE was left pending";
  pipe.stop(0);
}

}  // namespace
