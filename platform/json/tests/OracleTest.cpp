// Python's json module judges our writer and reader (tests/json_oracle.py describes the line
// format both sides exchange).

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "json/Reader.h"
#include "json/Writer.h"

namespace {

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return out;
}

// The dump of json_oracle.py.
std::string dump(const json::Element& e) {
  switch (e.kind()) {
    case json::Kind::null: return "N";
    case json::Kind::boolean: return e.asBoolean() ? "T" : "F";
    case json::Kind::number: {
      char text[20];
      std::snprintf(text, sizeof text, "D%016llx",
                    static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(e.asNumber())));
      return text;
    }
    case json::Kind::string: return "S" + hex(e.asString()) + ";";
    case json::Kind::array: {
      std::string out = "A";
      for (const json::Element& item : e.asArray()) out += dump(item);
      return out + ";";
    }
    case json::Kind::object: {
      std::string out = "O";
      for (const json::Member& m : e.asObject()) out += hex(m.name) + ":" + dump(m.value);
      return out + ";";
    }
  }
  return "?";
}

std::string oracle() { return JSON_ORACLE_SCRIPT; }

std::string scratchFile(const std::string& name) {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  return (root ? std::string(root) : ::testing::TempDir()) + "/" + name;
}

std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    status = -1;
    return out;
  }
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  status = pclose(pipe);
  return out;
}

// A text of random valid UTF-8, with every kind of byte that needs escaping.
std::string randomText(std::mt19937_64& rng) {
  std::string out;
  const int chunks = static_cast<int>(rng() % 10);
  for (int i = 0; i < chunks; ++i) {
    switch (rng() % 5) {
      case 0: out += static_cast<char>(rng() % 0x20); break;
      case 1: out += "\"\\/\x7f"[rng() % 4]; break;
      case 2: out += static_cast<char>(0x20 + rng() % 0x5F); break;
      default: {
        std::uint32_t cp = static_cast<std::uint32_t>(0x80 + rng() % 0x10FF80);
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;
        if (cp < 0x800) {
          out += static_cast<char>(0xC0 | (cp >> 6));
        } else if (cp < 0x10000) {
          out += static_cast<char>(0xE0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        } else {
          out += static_cast<char>(0xF0 | (cp >> 18));
          out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
  }
  return out;
}

double randomDouble(std::mt19937_64& rng) {
  for (;;) {
    const double value = std::bit_cast<double>(static_cast<std::uint64_t>(rng()));
    if (std::isfinite(value)) return value;
  }
}

json::Element randomElement(std::mt19937_64& rng, int depth) {
  switch (rng() % (depth < 4 ? 8 : 5)) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return randomDouble(rng);
    case 3: return static_cast<std::int64_t>(rng()) >> (rng() % 64);
    case 4: return randomText(rng);
    case 5: {
      json::Array array;
      for (int n = static_cast<int>(rng() % 5); n > 0; --n)
        array.append(randomElement(rng, depth + 1));
      return array;
    }
    default: {
      json::Object object;
      for (int n = static_cast<int>(rng() % 5); n > 0; --n) {
        std::string name = randomText(rng);
        if (!object.contains(name)) object.insert(name, randomElement(rng, depth + 1));
      }
      return object;
    }
  }
}

TEST(Oracle, PythonReadsWhatWeWrite) {
  // Each case: what we write, and what Python must read from our text.
  std::vector<std::pair<json::Element, json::Element>> cases;
  for (int byte = 0; byte < 0x80; ++byte) {
    const std::string text = "<" + std::string(1, static_cast<char>(byte)) + ">";
    cases.emplace_back(text, text);
  }
  // Bytes that are not valid UTF-8 (Python's surrogateescape gives them back).
  for (const char* bytes : {"a\xFF"
                            "b",
                            "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80",
                            "\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9"})
    cases.emplace_back(bytes, bytes);
  // Python reads "-0" as the integer 0; JavaScript and our reader keep the sign.
  cases.emplace_back(-0.0, 0.0);
  const double numbers[] = {0.0,
                            1500000,
                            4261413364.0,
                            9007199254740993.0,
                            1e21,
                            1e20,
                            0.1,
                            1.0 / 3,
                            -2.5e-8,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            -2147483648.0};
  for (const double number : numbers) cases.emplace_back(number, number);
  cases.emplace_back(std::numeric_limits<double>::quiet_NaN(), nullptr);
  cases.emplace_back(-std::numeric_limits<double>::infinity(), nullptr);
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 3000; ++i) {
    json::Element e = randomElement(rng, 0);
    cases.emplace_back(e, e);
  }

  const std::string path = scratchFile("written.txt");
  {
    std::ofstream out(path);
    for (const auto& [written, expected] : cases)
      for (const json::Layout layout : {json::Layout::compact, json::Layout::indented})
        out << hex(json::write(written, layout)) << ' ' << dump(expected) << '\n';
  }
  int status = 0;
  const std::string output = run("python3 '" + oracle() + "' check '" + path + "' 2>&1", status);
  EXPECT_EQ(status, 0) << output;
}

TEST(Oracle, WeReadWhatPythonWrites) {
  int status = 0;
  const std::string output = run("python3 '" + oracle() + "' emit 7 3000", status);
  ASSERT_EQ(status, 0) << output;
  std::istringstream lines(output);
  std::string textHex, expected;
  int count = 0;
  while (lines >> textHex >> expected) {
    ++count;
    const std::string text = unhex(textHex);
    try {
      EXPECT_EQ(dump(json::read(text)), expected) << text;
    } catch (const json::Exception& error) {
      ADD_FAILURE() << text << ": " << error.what();
    }
  }
  EXPECT_GT(count, 3000);
}

}  // namespace
