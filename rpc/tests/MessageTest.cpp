#include "common/AsyncCallbackQueue.h"
#include "common/Synchronizer.h"
#include "json/Reader.h"
#include "json/Writer.h"
#include "rpc/Endpoint.h"
#include "rpc/MethodBinding.h"
#include "rpc/Params.h"
#include "rpc/RecordFields.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>

using namespace FaldrinRPC;
using namespace JsonRPC;

namespace {

// Records of the layer's own, the shape of the API's: a text member, and a raw text beside a
// number and an optional number.
struct MessageRecord {
  std::string message;
  static constexpr auto fields() { return std::tuple{field(&MessageRecord::message, "message")}; }
};
struct RawTextRecord {
  int32_t playerId = 0;
  std::string data;  // written raw, without percent-encoding
  std::optional<uint64_t> pts;
  static constexpr auto fields() {
    using R = RawTextRecord;
    return std::tuple{field(&R::playerId, "playerId"), rawField(&R::data, "data"),
                      field(&R::pts, "pts")};
  }
};
struct EmptyResult {
  static constexpr auto fields() { return std::tuple{}; }
};

// Answers "echo" with its message record; "raw" with a record holding a raw text member.
class EchoHandler : public MethodHandler {
 public:
  explicit EchoHandler(FaldrinIPCManagerImpl& endpoint) : endpoint_(endpoint) {}
  void handle(const RequestContext& context) override {
    MessageRecord record;
    getParams(*context.request, record);
    OutgoingMessage reply;
    setParams(reply, record);
    endpoint_.sendResult(reply.params, context.request->message().id(), context.connectionId);
  }

 private:
  FaldrinIPCManagerImpl& endpoint_;
};

class RawHandler : public MethodHandler {
 public:
  explicit RawHandler(FaldrinIPCManagerImpl& endpoint) : endpoint_(endpoint) {}
  void handle(const RequestContext& context) override {
    RawTextRecord data;
    data.playerId = 1;
    data.data = "raw \"quoted\" \x01\x1f\n text 100%";
    OutgoingMessage message;
    setParams(message, data);
    endpoint_.send("playerData", message.params, kNoId, context.connectionId);
  }

 private:
  FaldrinIPCManagerImpl& endpoint_;
};

struct Sent {
  int32_t connection;
  std::string text;
};

class Endpoint : public ::testing::Test {
 protected:
  Endpoint()
      : manager(
            [this](int32_t connection, const std::string& text) {
              std::lock_guard lock(mutex);
              sent.push_back({connection, text});
            },
            nullptr) {
    manager.impl().methods().add("echo", std::make_shared<EchoHandler>(manager.impl()));
    manager.impl().methods().add("raw", std::make_shared<RawHandler>(manager.impl()));
  }

  // The one reply to `text`, parsed.
  json::Object replyTo(const std::string& text) {
    size_t before = sent.size();
    manager.textReceived(7, text);
    EXPECT_EQ(before + 1, sent.size()) << text;
    if (sent.size() == before) return json::Object();
    EXPECT_EQ(7, sent.back().connection);
    return json::read(sent.back().text).asObject();
  }
  // The id member of the last reply as it was written.
  std::string lastIdText() {
    const std::string& text = sent.back().text;
    size_t at = text.rfind(",\"id\":");
    return at == std::string::npos ? "" : text.substr(at + 6, text.size() - at - 7);
  }

  std::mutex mutex;
  std::vector<Sent> sent;
  FaldrinIPCManager manager;
};

}  // namespace

TEST_F(Endpoint, AnswersEachRawTextAsJsonRpcSays) {
  struct Case {
    const char* text;
    int32_t code;    // 0: a result
    const char* id;  // the reply's id as JSON text
  } cases[] = {
      {"hello", -32700, "null"},
      {"[1,", -32700, "null"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"id\":1", -32700, "null"},
      {"{\"jsonrpc\":\"2.0 \",\"method\":\"echo\",\"params\":{\"message\":\"x\"},\"id\":1}", -32600,
       "null"},
      {"{\"method\":\"echo\",\"params\":{\"message\":\"x\"},\"id\":1}", -32600, "null"},
      {"{\"jsonrpc\":2,\"method\":\"echo\",\"id\":1}", -32700, "null"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1}", -32700, "null"},
      // Ids are echoed as the page wrote them: strings, any number, null.
      {"{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"message\":\"x\"},\"id\":7.9}", 0,
       "7.9"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"message\":\"x\"},\"id\":-0.5}", 0,
       "-0.5"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"message\":\"x\"},\"id\" : 1e12 }", 0,
       "1e12"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"message\":\"x\"},\"id\":1.50}", 0,
       "1.50"},
      {"{\"id\":12345678901234567890,\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{"
       "\"message\":"
       "\"x\"}}",
       0, "12345678901234567890"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"message\":\"x\"},\"id\":\"5\"}", 0,
       "\"5\""},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"message\":\"x\",\"id\":1},"
       "\"\\u0069d\":\"a\\u0062,}\"}",
       0, "\"a\\u0062,}\""},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"message\":\"x\"},\"id\":null}", 0,
       "null"},
      // Ids JSON-RPC does not allow are an invalid request.
      {"{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"message\":\"x\"},\"id\":true}",
       -32600, "null"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"message\":\"x\"},\"id\":[1]}",
       -32600, "null"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"message\":\"x\"},\"id\":{}}", -32600,
       "null"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"nosuch\",\"id\":5}", -32601, "5"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"Echo\",\"id\":5}", -32601, "5"},
      {"{\"jsonrpc\":\"2.0\",\"method\":5,\"id\":2}", -32600, "2"},
      {"{\"jsonrpc\":\"2.0\",\"method\":null,\"id\":\"r\"}", -32600, "\"r\""},
      {"{\"jsonrpc\":\"2.0\",\"method\":[\"echo\"]}", -32600, "null"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"id\":3}", -32602, "3"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":[1],\"id\":3}", -32602, "3"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{},\"id\":3}", -32602, "3"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"message\":1},\"id\":3}", -32602,
       "3"},
  };
  for (const auto& c : cases) {
    json::Object reply = replyTo(c.text);
    EXPECT_EQ("2.0", reply.at("jsonrpc").asString()) << c.text;
    EXPECT_EQ(c.id, lastIdText()) << c.text;
    if (c.code == 0) {
      EXPECT_EQ("x", reply.at("result").asObject().at("message").asString()) << c.text;
      EXPECT_FALSE(reply.contains("error"));
    } else {
      ASSERT_TRUE(reply.contains("error")) << c.text;
      const json::Object& error = reply.at("error").asObject();
      EXPECT_EQ(c.code, error.at("code").asNumber()) << c.text;
      EXPECT_FALSE(error.at("message").asString().empty());
    }
  }
}

// JSON-RPC 2.0: the server never answers a response, whatever its shape; it dispatches none.
TEST_F(Endpoint, AResponseFromThePageIsNeverAnswered) {
  for (const char* text : {
           "{\"jsonrpc\":\"2.0\",\"result\":[\"echo\"],\"id\":4}",
           "{\"jsonrpc\":\"2.0\",\"result\":[12],\"id\":4}",
           "{\"jsonrpc\":\"2.0\",\"result\":5,\"id\":4}",
           "{\"jsonrpc\":\"2.0\",\"result\":null,\"id\":null}",
           "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":1,\"message\":\"m\"},\"id\":6}",
           "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":1},\"id\":6}",
           "{\"jsonrpc\":\"2.0\",\"error\":7,\"id\":[1]}",
           "{\"result\":{}}",
       })
    manager.textReceived(1, text);
  EXPECT_TRUE(sent.empty()) << sent.front().text;
}

// This API takes no batches: a batch gets one array, each request in it answered as an
// invalid request with its id as written (no notification or response gets an entry, nothing
// is dispatched); a batch of only those gets nothing; the empty batch is one invalid request.
TEST_F(Endpoint, ABatchIsAnsweredByAnArrayOfInvalidRequests) {
  struct Counting : MethodHandler {
    int calls = 0;
    void handle(const RequestContext&) override { ++calls; }
  };
  auto counting = std::make_shared<Counting>();
  manager.impl().methods().add("count", counting);
  const std::string invalid =
      "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32600,\"message\":\"Invalid Request\"},\"id\":";
  struct Case {
    std::string text;
    std::string reply;  // "": nothing is sent
  } cases[] = {
      {"[]", invalid + "null}"},
      {" [ ] ", invalid + "null}"},
      {"[1,2]", "[" + invalid + "null}," + invalid + "null}]"},
      {"[{\"jsonrpc\":\"2.0\",\"method\":\"count\",\"id\":1.50}, {\"jsonrpc\":\"2.0\","
       "\"method\":\"count\"},{\"jsonrpc\":\"2.0\",\"result\":1,\"id\":3},{\"jsonrpc\":\"2.0\","
       "\"method\":\"count\",\"id\":\"a,]\\\"b\"} , \"x]\" ,{\"jsonrpc\":\"2.0\",\"method\":"
       "\"count\",\"id\":true},[{}],{\"method\":\"count\",\"id\":9}]",
       "[" + invalid + "1.50}," + invalid + "\"a,]\\\"b\"}," + invalid + "null}," + invalid +
           "null}," + invalid + "null}," + invalid + "null}]"},
      {"[{\"jsonrpc\":\"2.0\",\"method\":\"count\"},{\"jsonrpc\":\"2.0\",\"error\":{},\"id\":1}]",
       ""},
  };
  for (const auto& c : cases) {
    sent.clear();
    manager.textReceived(3, c.text);
    if (c.reply.empty()) {
      EXPECT_TRUE(sent.empty()) << c.text;
    } else {
      ASSERT_EQ(1u, sent.size()) << c.text;
      EXPECT_EQ(c.reply, sent[0].text) << c.text;
      EXPECT_EQ(3, sent[0].connection);
    }
  }
  EXPECT_EQ(0, counting->calls);
}

TEST_F(Endpoint, ANotificationRunsAndIsNeverAnswered) {
  struct Counting : MethodHandler {
    FaldrinIPCManagerImpl& endpoint;
    int calls = 0;
    explicit Counting(FaldrinIPCManagerImpl& e) : endpoint(e) {}
    void handle(const RequestContext& context) override {
      ++calls;
      endpoint.sendResult(json::Element(1), context.request->message().id(), context.connectionId);
    }
  };
  auto counting = std::make_shared<Counting>(manager.impl());
  manager.impl().methods().add("count", counting);
  for (const char* text : {
           "{\"jsonrpc\":\"2.0\",\"method\":\"count\"}",
           "{\"jsonrpc\":\"2.0\",\"method\":\"count\",\"params\":{}}",
           "{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"message\":\"x\"}}",  // answers
           "{\"jsonrpc\":\"2.0\",\"method\":\"echo\"}",    // bad params: no error reply either
           "{\"jsonrpc\":\"2.0\",\"method\":\"nosuch\"}",  // unknown: no error reply either
       })
    manager.textReceived(1, text);
  EXPECT_EQ(2, counting->calls);
  EXPECT_TRUE(sent.empty()) << sent.front().text;
  // What is not a valid notification is still answered: no version, a method that is no string.
  EXPECT_EQ(-32600, replyTo("{\"method\":\"count\"}").at("error").asObject().at("code").asNumber());
  EXPECT_EQ(
      -32600,
      replyTo("{\"jsonrpc\":\"2.0\",\"method\":1}").at("error").asObject().at("code").asNumber());
  EXPECT_EQ("null", lastIdText());
}

TEST_F(Endpoint, ABoundMethodReadsItsParametersAheadOrWhenDispatched) {
  struct Api {
    std::vector<std::string> seen;
    EmptyResult relay(Arguments<MessageRecord>& a) {
      seen.push_back(a.params.message);
      return {};
    }
  };
  auto api = std::make_shared<Api>();
  registerMethod<MessageRecord>(manager.impl(), "relay", &Api::relay, api);
  auto request = [](const std::string& params, int id) {
    return std::make_shared<JsonRpcRequest>(R"({"jsonrpc":"2.0","method":"relay","params":)" +
                                            params + R"(,"id":)" + std::to_string(id) + "}");
  };
  auto ahead = request(R"({"message":"a%20b"})", 1);
  manager.prepare(7, ahead);
  EXPECT_TRUE(ahead->prepared());
  manager.requestReceived(7, ahead);
  auto now = request(R"({"message":"c"})", 2);  // not read ahead
  manager.requestReceived(7, now);
  auto bad = request(R"({"message":5})", 3);  // read ahead fails: answered when dispatched
  manager.prepare(7, bad);
  EXPECT_FALSE(bad->prepared());
  manager.requestReceived(7, bad);
  auto unknown = std::make_shared<JsonRpcRequest>(R"({"jsonrpc":"2.0","method":"x","id":4})");
  manager.prepare(7, unknown);
  manager.requestReceived(7, unknown);
  EXPECT_EQ((std::vector<std::string>{"a b", "c"}), api->seen);
  ASSERT_EQ(4u, sent.size());
  EXPECT_TRUE(json::read(sent[0].text).asObject().contains("result"));
  EXPECT_EQ(-32602,
            json::read(sent[2].text).asObject().at("error").asObject().at("code").asNumber());
  EXPECT_EQ(-32601,
            json::read(sent[3].text).asObject().at("error").asObject().at("code").asNumber());
}

TEST(JsonRpcMessageTest, MembersGetTheIdTruncatedTo32Bits) {
  struct Case {
    const char* id;
    double number;
  } cases[] = {{"7.9", 7}, {"-0.5", 0}, {"1e12", kNoId}, {"\"5\"", kNoId}, {"null", kNoId}};
  for (const auto& c : cases) {
    JsonRpcMessage message(std::string("{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"id\":") + c.id +
                           "}");
    std::string name;
    double number = 1;
    message.readMethodName(name);
    message.readRequestId(number);
    EXPECT_EQ("m", name);
    EXPECT_EQ(c.number, number) << c.id;
    EXPECT_EQ(MessageId::fromJsonText(c.id), message.id());
    EXPECT_FALSE(message.isNotification());
  }
}

TEST_F(Endpoint, RepliesMembersInOrderAndNotificationsWithoutId) {
  manager.textReceived(
      3, "{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"message\":\"a%20b\"},\"id\":9}");
  EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"result\":{\"message\":\"a%20b\"},\"id\":9}", sent.back().text);
  manager.textReceived(3, "{\"jsonrpc\":\"2.0\",\"method\":\"raw\",\"id\":1}");
  json::Object notification = json::read(sent.back().text).asObject();
  EXPECT_FALSE(notification.contains("id"));
  EXPECT_EQ("playerData", notification.at("method").asString());
  EXPECT_EQ("raw \"quoted\" \x01\x1f\n text 100%",
            notification.at("params").asObject().at("data").asString());
  manager.textReceived(3, "{\"jsonrpc\":\"2.0\",\"method\":\"nosuch\",\"id\":2}");
  EXPECT_EQ(
      "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":2}",
      sent.back().text);
}

TEST_F(Endpoint, EveryOutputParsesWithPython) {
  const char* texts[] = {
      "{\"jsonrpc\":\"2.0\",\"method\":\"raw\",\"id\":1}",
      ("{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"message\":\"%22q%22%0A%01%5C\"},"
       "\"id\":2}"),
      "{\"jsonrpc\":\"2.0\",\"method\":\"\\u0001\\\"\",\"id\":3}",
      "\x01\x02 not json",
      "{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"message\":\"\xff\xfe\"},\"id\":4}",
  };
  for (const char* text : texts) manager.textReceived(1, text);
  ASSERT_EQ(std::size(texts), sent.size());
  std::string path =
      std::string(std::getenv("SENTRAVA_TEST_ROOT") ? std::getenv("SENTRAVA_TEST_ROOT") : "/tmp") +
      "/replies.jsonl";
  {
    std::ofstream out(path, std::ios::binary);
    for (const auto& s : sent) out << s.text << '\n';
  }
  std::string command =
      "python3 -c 'import json,sys\n"
      "for line in open(sys.argv[1], encoding=\"utf-8\", errors=\"strict\"):\n"
      "    m = json.loads(line)\n"
      "    assert m[\"jsonrpc\"] == \"2.0\"\n' " +
      path;
  EXPECT_EQ(0, std::system(command.c_str()));
}

TEST_F(Endpoint, AWorkerQueueSurvivesEveryBadText) {
  orbel::util::AsyncCallbackQueue queue;
  unsigned id = queue.registerClient();
  for (const char* text : {"{", "[]", "{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"id\":1}",
                           "{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":null,\"id\":1}"})
    queue.post([this, t = std::string(text)] { manager.textReceived(2, t); }, id);
  orbel::util::Synchronizer done;
  queue.post(
      [&] {
        manager.textReceived(
            2,
            "{\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"message\":\"ok\"},\"id\":8}");
        done.signal();
      },
      id);
  ASSERT_TRUE(done.timedWait(10000));
  std::lock_guard lock(mutex);
  ASSERT_EQ(5u, sent.size());
  EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"result\":{\"message\":\"ok\"},\"id\":8}", sent.back().text);
  queue.release(id);
}

TEST(MessageWriter, RefusesRepliesItCannotWrite) {
  OutgoingMessage noId{"#result", json::Element(json::Object()), kNoId};
  try {
    messageText(noId);
    ADD_FAILURE();
  } catch (const JSONSerializerException& e) {
    EXPECT_EQ(-32603, e.code());
    EXPECT_EQ(kNoId, e.id());
  }
  OutgoingMessage badError{"#error", json::Element(json::Object()), 4};
  EXPECT_THROW(messageText(badError), JSONSerializerException);
  OutgoingMessage request{"Player.Play", json::Element(), 12};
  EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"method\":\"Player.Play\",\"params\":null,\"id\":12}",
            messageText(request));
  FaldrinIPCManagerImpl unconnected(nullptr, nullptr);
  EXPECT_THROW(unconnected.sendError(-32700, kNoId, 1), std::bad_function_call);
  EXPECT_EQ("", unconnected.errorText(1234));
}

TEST(MethodTableTest, KeepsTheFirstRegistration) {
  MethodTable table;
  struct Counting : MethodHandler {
    int calls = 0;
    void handle(const RequestContext&) override { ++calls; }
  };
  auto first = std::make_shared<Counting>();
  auto second = std::make_shared<Counting>();
  EXPECT_TRUE(table.add("m", first));
  EXPECT_FALSE(table.add("m", second));
  table.dispatch("m", {});
  EXPECT_EQ(1, first->calls);
  EXPECT_EQ(0, second->calls);
  try {
    table.dispatch("M", {});
    ADD_FAILURE();
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& e) {
    EXPECT_EQ(orbel::mox::util::MoxStatusVal(3, 28, 10006).value(), e.getStatus().first.value());
  }
}
