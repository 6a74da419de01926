#include "TestCore.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "codectest/FixtureFiles.h"
#include "H264CoreSettings.h"
#include "H264Splitter.h"

TestCore::TestCore() : core_(h264_core_create()) {
  if (!core_) throw std::runtime_error("no core");
  h264_core_init_settings(core_, 0);
}

TestCore::~TestCore() {
  h264_core_destroy(&core_);
  for (uint8_t* block : blocks_) delete[] block;
}

void TestCore::setReader(const std::vector<uint8_t>& rbsp) {
  auto* block = new uint8_t[rbsp.size() ? rbsp.size() : 1];
  if (!rbsp.empty()) std::memcpy(block, rbsp.data(), rbsp.size());
  blocks_.push_back(block);
  h264_bitreader_init(&core_->reader, block, int32_t(rbsp.size()));
}

H264NalResult TestCore::dispatch(const std::vector<uint8_t>& unit) {
  setReader(unit);
  return h264_dispatch_rbsp(core_);
}

std::vector<Unit> splitStream(H264CoreContext* core, const std::vector<uint8_t>& stream,
                              const std::function<uint32_t()>& nextChunk) {
  std::vector<Unit> units;
  auto take = [&] {
    BitstreamBuffer* b = core->currentBuffer;
    if (b->end != b->start) units.emplace_back(b->start, b->end);
    h264_bitbuf_release_unit(b);
  };
  auto feed = [&](const uint8_t* data, uint32_t length) {
    while (true) {
      uint32_t consumed = 0;
      int32_t ready = h264_split_annexb(core, data, length, &consumed);
      data += consumed;
      length -= consumed;
      if (ready) take();
      if (length == 0) break;
    }
  };
  std::size_t position = 0;
  while (position < stream.size()) {
    uint32_t chunk = std::max<uint32_t>(1, nextChunk());
    chunk = uint32_t(std::min<std::size_t>(chunk, stream.size() - position));
    feed(stream.data() + position, chunk);
    position += chunk;
  }
  static const uint8_t kEndOfStream[3] = {0, 0, 1};
  feed(kEndOfStream, 3);
  return units;
}

std::vector<Unit> splitStream(const std::vector<uint8_t>& stream,
                              const std::function<uint32_t()>& nextChunk) {
  TestCore core;
  return splitStream(core.get(), stream, nextChunk);
}

std::vector<Unit> referenceUnits(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> s = stream;
  s.insert(s.end(), {0, 0, 1});  // as the end of the stream is fed
  std::vector<Unit> units;
  Unit unit;
  int zeros = 0;
  auto finish = [&] {
    while (!unit.empty() && unit.back() == 0) unit.pop_back();
    if (!unit.empty()) units.push_back(unit);
    unit.clear();
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i + 2 < s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      finish();
      i += 2;
      zeros = 0;
      continue;
    }
    if (zeros >= 2 && s[i] == 3) {
      zeros = 0;
      continue;
    }
    unit.push_back(s[i]);
    zeros = s[i] == 0 ? zeros + 1 : 0;
  }
  finish();
  return units;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string corpusDir() { return codectest::fixtureFolder("H264_CORPUS"); }

std::vector<std::string> corpusStreams() {
  std::vector<std::string> names;
  std::string dir = corpusDir();
  if (dir.empty()) return names;
  std::ifstream list(dir + "/streams.list");
  for (std::string name; std::getline(list, name);) {
    if (!name.empty()) names.push_back(name);
  }
  return names;
}
