// Times reading and writing one large JSON-RPC result (an asset list of many records, strings
// percent-encoded as the server sends them) with our JSON layer and with nlohmann::json, and
// prints the ratios (ours / nlohmann: below 1 means we are faster).
//
//   json_bench [records] [rounds]     defaults: 20000 records, best of 7 rounds

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "json/Reader.h"
#include "json/Writer.h"

namespace {

std::string percentEncoded(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Built with nlohmann only so that both sides read the very same text.
std::string makeMessage(int records) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < records; ++i) {
    nlohmann::ordered_json asset;
    asset["contentText4"] = percentEncoded("urn:asset:" + std::to_string(i * 7919));
    asset["progress1"] = 1234567890123.0 + i;
    asset["progress3"] = i % 101;
    asset["metadata"] = percentEncoded("{\"title\":\"Episode " + std::to_string(i) +
                                       "\",\"season\":3,\"rating\":\"12+\"}");
    asset["assetValue1"] = 4262461940u - static_cast<unsigned>(i);
    asset["assetValue2"] = i * 3;
    asset["downloadState"] = i % 5;
    asset["progress4"] = 100;
    asset["assetText1"] = percentEncoded("Sample programme title number " + std::to_string(i));
    asset["path"] = percentEncoded("C:/Users/viewer/Videos/asset_" + std::to_string(i) + ".ts");
    asset["assetText2"] = percentEncoded("fr-FR");
    asset["downloadValue"] = 2500000 + i;
    asset["assetId"] = i + 1;
    asset["progress2"] = 0.5 * i;
    asset["source"] = i % 4;
    list.push_back(std::move(asset));
  }
  nlohmann::ordered_json message;
  message["jsonrpc"] = "2.0";
  message["result"]["header"]["severity"] = 0;
  message["result"]["header"]["status"]["statusValue"] = 0;
  message["result"]["header"]["status"]["secondaryValue"] = 0;
  message["result"]["assetList"] = std::move(list);
  message["id"] = 12;
  return message.dump();
}

double bestSeconds(int rounds, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::string text = makeMessage(records);
  std::printf("message: %d records, %.2f MB\n", records, text.size() / 1e6);

  std::size_t sink = 0;
  const json::Element ours = json::read(text);
  const auto theirsOrdered = nlohmann::ordered_json::parse(text);
  const auto theirs = nlohmann::json::parse(text);
  if (json::read(json::write(ours)) != ours ||
      nlohmann::ordered_json::parse(json::write(ours)) != theirsOrdered) {
    std::fprintf(stderr, "the texts do not agree\n");
    return 1;
  }

  const double ourRead = bestSeconds(rounds, [&] { sink += json::read(text).asObject().size(); });
  const double orderedRead =
      bestSeconds(rounds, [&] { sink += nlohmann::ordered_json::parse(text).size(); });
  const double plainRead = bestSeconds(rounds, [&] { sink += nlohmann::json::parse(text).size(); });
  const double ourWrite = bestSeconds(rounds, [&] { sink += json::write(ours).size(); });
  const double orderedWrite = bestSeconds(rounds, [&] { sink += theirsOrdered.dump().size(); });
  const double plainWrite = bestSeconds(rounds, [&] { sink += theirs.dump().size(); });

  const double mb = text.size() / 1e6;
  std::printf("%-28s %9s %9s %22s %22s\n", "", "ms", "MB/s", "ratio to ordered_json",
              "ratio to json");
  std::printf("%-28s %9.2f %9.1f %22.2f %22.2f\n", "read  sentrava json", ourRead * 1e3,
              mb / ourRead, ourRead / orderedRead, ourRead / plainRead);
  std::printf("%-28s %9.2f %9.1f\n", "read  nlohmann ordered_json", orderedRead * 1e3,
              mb / orderedRead);
  std::printf("%-28s %9.2f %9.1f\n", "read  nlohmann json", plainRead * 1e3, mb / plainRead);
  std::printf("%-28s %9.2f %9.1f %22.2f %22.2f\n", "write sentrava json", ourWrite * 1e3,
              mb / ourWrite, ourWrite / orderedWrite, ourWrite / plainWrite);
  std::printf("%-28s %9.2f %9.1f\n", "write nlohmann ordered_json", orderedWrite * 1e3,
              mb / orderedWrite);
  std::printf("%-28s %9.2f %9.1f\n", "write nlohmann json", plainWrite * 1e3, mb / plainWrite);
  return sink == 0;
}
