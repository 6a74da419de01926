// What a peer controls of a transfer: the response headers, the body in pieces of any size,
// the completion result and a redirect's Location. The input is split by line: the first
// line is a Location, then "name: value" header lines up to an empty line, then the body,
// fed in chunks whose sizes come from its own bytes. The pieces must join to the body and be
// whole 752-byte units but the last.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "session/HttpRequest.h"
#include "session/RequestAddressBuilder.h"

using namespace orbel::abr;

namespace {

class CheckingOwner : public HttpRequestOwner {
 public:
  void requestData(HttpRequest&, TransferListener*, const TransferPiece* piece) override {
    if (piece == nullptr) return;
    if (lastWasShort) std::abort();  // only the last piece may be short
    joined.insert(joined.end(), piece->data, piece->data + piece->length);
    lastWasShort = piece->length % kPieceUnit != 0;
    if (!freedAfter) std::free(piece->data);
  }
  int32_t requestHeaders(HttpRequest&, TransferListener*, int32_t status) override {
    return status != 403;
  }
  void requestComplete(HttpRequest&, TransferListener*, int32_t) override {}
  void noteRefusedStatus(int32_t) override {}

  std::vector<uint8_t> joined;
  bool lastWasShort = false;
  bool freedAfter = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t at = text.find('\n');
  const std::string location = text.substr(0, at);
  at = at == std::string::npos ? text.size() : at + 1;

  std::vector<std::string> names, values;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) break;
    const size_t colon = line.find(':');
    names.push_back(line.substr(0, colon));
    values.push_back(colon == std::string::npos ? std::string() : line.substr(colon + 1));
  }
  std::vector<cmc_header> headers;
  for (size_t i = 0; i < names.size(); ++i)
    headers.push_back({names[i].c_str(), values[i].c_str()});

  CheckingOwner owner;
  owner.freedAfter = size > 1 && (data[1] & 1) != 0;
  HttpRequest request(&owner);
  request.setPieceMode(owner.freedAfter);
  const cmc_callbacks& cb = HttpRequest::callbacks();
  const int32_t status = size > 0 ? 200 + data[0] % 300 : 200;
  const cmc_response response{status, 0, -1, headers.empty() ? nullptr : headers.data(),
                              static_cast<int32_t>(headers.size())};
  cb.headers(1, 1, &response, &request);
  for (const std::string& name : names) request.responseValue(name, nullptr);

  const std::vector<uint8_t> body(data + std::min(at, size), data + size);
  size_t fed = 0;
  while (fed < body.size()) {
    const size_t chunk = std::min(body.size() - fed, size_t(1) + body[fed] * 7u);
    cb.data(1, 1, body.data() + fed, static_cast<int32_t>(chunk), &request);
    fed += chunk;
  }
  cb.complete(1, 1, 0, &request);
  if (!request.cancelled() && owner.joined != body) std::abort();

  RequestAddressBuilder builder(5);
  builder.setStrategy(0);
  RequestDescription description;
  builder.prepare(SegmentLocation("http://origin.example/a/b/list.m3u8", ""), "", true,
                  description);
  builder.remember(location, description.currentAddress);
  while (builder.redirect(description, location)) {}
  return 0;
}
