// The seek-request module in front of the HTTP transport and the scripted origin, which
// echoes the request headers it received: the seek value in seconds, the fixed and option
// headers, and the events of the box's response headers.

#include "TestServer.h"

#include "csm/HttpTransport.h"
#include "csm/Memory.h"
#include "csm/Modules.h"
#include "csm/SeekRequest.h"
#include "csm/Url.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Exchange {
  std::mutex mutex;
  std::condition_variable cv;
  std::string body;
  int completion = -1;
  bool done = false;
  std::vector<int> events;
};

int seekHeaders(int, int, const csm_response*, void*) { return 0; }
int seekData(int, int, const void* bytes, size_t n, int, void* c) {
  auto* x = static_cast<Exchange*>(c);
  std::lock_guard<std::mutex> lock(x->mutex);
  x->body.append(static_cast<const char*>(bytes), n);
  return 0;
}
int seekComplete(int, int, int status, void* c) {
  auto* x = static_cast<Exchange*>(c);
  std::lock_guard<std::mutex> lock(x->mutex);
  x->completion = status;
  x->done = true;
  x->cv.notify_all();
  return 0;
}
int seekEvent(const char*, int event, void*, void* user) {
  auto* events = static_cast<std::vector<int>*>(user);
  events->push_back(event);
  return 0;
}

class SeekRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    csm_handle_table_acquire();
    ASSERT_EQ(0, csm_module_table_create(&table_));
    ASSERT_EQ(0, csm_module_register(table_, CSM_MODULE_SEEK_REQUEST, seekEvent, &events_, &seek_));
    ASSERT_EQ(
        0, csm_module_register(table_, CSM_MODULE_HTTP_TRANSPORT, nullptr, nullptr, &transport_));
    csm_module_set_option(table_, seek_, CSM_SEEK_NEXT_MODULE, transport_);
    csm_module_set_option(table_, transport_, CSM_HTTP_PROXY_LOOKUP, 0);
    ASSERT_EQ(0, csm_module_start(table_, transport_));
    ASSERT_EQ(0, csm_module_start(table_, seek_));
  }
  void TearDown() override {
    csm_module_table_destroy(table_);
    csm_handle_table_release();
  }
  std::string fetch(const std::string& path, const uint64_t* range, int* completion) {
    csm_url* url = nullptr;
    csm_url_create(&url);
    csm_url_parse(url, (csmtest::serverUrl() + path).c_str());
    csm_request request{};
    request.url = url;
    request.range = range;
    request.timeout_ms = 5000;
    csm_callbacks cb{seekHeaders, seekData, seekComplete};
    Exchange x;
    int message = 0;
    csm_message_create(&message);
    EXPECT_EQ(0, csm_module_send(table_, message, seek_, &request, &cb, &x));
    std::unique_lock<std::mutex> lock(x.mutex);
    x.cv.wait(lock, [&] { return x.done; });
    csm_message_destroy(message);
    csm_url_free(url);
    if (completion) *completion = x.completion;
    return x.body;
  }

  int table_ = 0;
  const char *seek_ = nullptr, *transport_ = nullptr;
  std::vector<int> events_;
};

}  // namespace

TEST_F(SeekRequestTest, SendsTheSeekInSecondsAndTheFixedHeaders) {
  const uint64_t range[2] = {65432, 0};
  std::string echoed = fetch("/echo-headers", range, nullptr);
  EXPECT_NE(echoed.find(std::string(CSM_SEEK_HEADER) + ": npt=65-"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find(std::string(CSM_SEEK_FIXED_HEADER) + ": 1"), std::string::npos);
  EXPECT_EQ(echoed.find(CSM_SEEK_DEVICE_HEADER), std::string::npos);
  csm_module_set_option(table_, seek_, CSM_SEEK_DEVICE_ID, 255);
  csm_module_set_option(table_, seek_, CSM_SEEK_CLIENT_TEXT, "client-1");
  echoed = fetch("/echo-headers", nullptr, nullptr);
  EXPECT_EQ(echoed.find(CSM_SEEK_HEADER), std::string::npos) << "no range, no seek";
  EXPECT_NE(echoed.find(std::string(CSM_SEEK_DEVICE_HEADER) + ": 0xff"), std::string::npos)
      << echoed;
  EXPECT_NE(echoed.find(std::string(CSM_SEEK_CLIENT_HEADER) + ": client-1"), std::string::npos);
}

TEST_F(SeekRequestTest, ReportsTheTransferCodingOfA200) {
  events_.clear();
  fetch("/bytes/10", nullptr, nullptr);  // Content-Length, no transfer coding
  EXPECT_NE(std::find(events_.begin(), events_.end(), int(CSM_SEEK_EVENT_NO_TRANSFER_CODING)),
            events_.end());
  EXPECT_NE(std::find(events_.begin(), events_.end(), int(CSM_SEEK_EVENT_HEX_ABSENT)),
            events_.end());
  events_.clear();
  fetch("/chunked", nullptr, nullptr);
  EXPECT_EQ(std::find(events_.begin(), events_.end(), int(CSM_SEEK_EVENT_NO_TRANSFER_CODING)),
            events_.end());
}
