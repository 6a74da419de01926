// Every parameter record of the client API (each method of api/ApiMethods.def that takes one)
// read from arbitrary params: the first byte chooses the record, the rest is the params text.
// Nothing may escape but the layer's own JSON-RPC errors, and a record that was read writes a
// text that reads back to the same text (written as element and as text alike).
#include "json/Reader.h"
#include "json/Writer.h"
#include "rpc/JsonException.h"
#include "rpc/MethodBinding.h"
#include "api/ParamRecords.h"
#include "rpc/Params.h"
#include "rpc/RecordFields.h"
#include "api/ResultRecords.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using FaldrinRPC::NoParams;

template <class R>
void readAndRoundTrip(const json::Element& params) {
  R record{};
  try {
    JsonRPC::readRecord(params, record);
  } catch (const JsonRPC::JSONException&) {
    return;  // a member the record refuses: the invalid-params reply
  }
  const std::string text = json::write(JsonRPC::writeRecord(record));
  std::string direct;
  JsonRPC::writeRecordText(record, direct);
  if (direct != text) std::abort();
  R again{};
  JsonRPC::readRecord(json::read(text), again);  // what we wrote must read
  if (json::write(JsonRPC::writeRecord(again)) != text) std::abort();
}

template <class R>
void (*readerOf())(const json::Element&) {
  return &readAndRoundTrip<R>;
}
template <>
void (*readerOf<NoParams>())(const json::Element&) {
  return nullptr;
}

using Reader = void (*)(const json::Element&);

const std::vector<Reader>& readers() {
  static const std::vector<Reader> all = [] {
    std::vector<Reader> list;
    auto add = [&](Reader reader) {
      if (reader) list.push_back(reader);
    };
    using namespace quorvinapi;
#define PAGE_METHOD(name, member, Params, Result, call) add(readerOf<Params>());
#define OVERLAY_METHOD(name, member, Params, Result, call) add(readerOf<Params>());
#include "api/ApiMethods.def"
#undef PAGE_METHOD
#undef OVERLAY_METHOD
    return list;
  }();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<Reader>& all = readers();
  const Reader reader = all[data[0] % all.size()];
  json::Element params;
  try {
    params = json::read(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  } catch (const json::Exception&) {
    return 0;  // a parse error before any record is read
  }
  if (!params.isObject()) return 0;  // "params must be an object"
  reader(params);
  return 0;
}
