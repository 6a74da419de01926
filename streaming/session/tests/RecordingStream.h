#pragma once
// A media stream that answers the session as a test scripts it and records what it was asked,
// with a factory that builds it for HLS and DASH manifests (standing in for the protocols'
// own streams).

#include <mutex>
#include <string>
#include <vector>

#include "pipeline/stream/MediaStream.h"
#include "session/ProtocolSelector.h"

namespace sessiontest {

class RecordingStream : public orbel::abr::MediaStreamBase {
 public:
  explicit RecordingStream(std::string url = {}, int32_t openAnswer = 3, int32_t reloadAnswer = 3)
      : MediaStreamBase(nullptr, nullptr, nullptr, nullptr, nullptr, url, url, nullptr),
        openAnswer(openAnswer),
        reloadAnswer(reloadAnswer) {}

  int32_t open(uint32_t) override { return note("open"), openAnswer; }
  int32_t reload(uint32_t) override { return note("reload"), reloadAnswer; }
  void startPositioning(const orbel::abr::PositionRequest& r) override {
    note("startPositioning");
    std::lock_guard lock(mutex_);
    lastPosition = r;
  }
  void startStreaming(uint32_t) override { note("startStreaming"); }
  void stop() override { note("stop"); }
  void postControl(const orbel::abr::ControlValue&, const int32_t (&)[2], bool, bool) override {
    note("postControl");
  }
  int32_t positionState(int32_t& mode, int32_t& boundCode) override {
    mode = 7;
    boundCode = 8;
    return 9;
  }
  int32_t queryPosition(int32_t type) override { return 1000 + type; }
  bool refreshRepresentations() override { return note("refreshRepresentations"), true; }
  int32_t refreshTracks() override { return note("refreshTracks"), tracksChanged; }
  void onNetworkOffPeriodEnd(uint32_t) override { note("onNetworkOffPeriodEnd"); }
  orbel::abr::DocumentListener* documentListener(int32_t) override { return nullptr; }
  orbel::abr::FragmentListener* fragmentListener(int32_t) override { return nullptr; }
  void setDeliveryMode(uint32_t, int32_t) override { note("setDeliveryMode"); }
  bool checkSubtitles(uint32_t) override { return note("checkSubtitles"), subtitlesAccepted; }
  void tick() override {}
  void splitFragmentSamples(orbel::abr::StreamRecord&,
                            const orbel::abr::EFragmentPieceReceived&) override {}
  void onFragmentParsed(orbel::abr::StreamRecord&, int32_t, int32_t) override {}
  int32_t segmentStartTime(int32_t) override { return 0; }
  void dispatchFrame(std::shared_ptr<void>, uint32_t) override { note("dispatchFrame"); }
  int32_t minimumFrameInterval() const override { return 40; }
  void resetForRepositioning() override { note("resetForRepositioning"); }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  int32_t openAnswer;
  int32_t reloadAnswer;
  int32_t tracksChanged = 0;
  bool subtitlesAccepted = false;
  void setStreamState(int32_t state) { streamState_ = state; }
  orbel::abr::PositionRequest lastPosition;

 private:
  void note(const char* what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(what);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class RecordingStreamFactory : public orbel::abr::MediaStreamFactory {
 public:
  std::shared_ptr<orbel::abr::MediaStreamBase> createHlsStream(
      const orbel::abr::MediaStreamRequest& r) override {
    return make("hls", r);
  }
  std::shared_ptr<orbel::abr::MediaStreamBase> createDashStream(
      const orbel::abr::MediaStreamRequest& r) override {
    return make("dash", r);
  }

  std::vector<std::string> made() {
    std::lock_guard lock(mutex_);
    return made_;
  }
  std::shared_ptr<RecordingStream> last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

  void reset() {
    std::lock_guard lock(mutex_);
    made_.clear();
    last_.reset();
  }

  int32_t openAnswer = 3;
  int32_t reloadAnswer = 3;

 private:
  std::shared_ptr<orbel::abr::MediaStreamBase> make(const char* kind,
                                                    const orbel::abr::MediaStreamRequest& r) {
    auto s = std::make_shared<RecordingStream>(r.resolvedUrl, openAnswer, reloadAnswer);
    std::lock_guard lock(mutex_);
    made_.push_back(std::string(kind) + " " + r.resolvedUrl);
    last_ = s;
    return s;
  }
  std::mutex mutex_;
  std::vector<std::string> made_;
  std::shared_ptr<RecordingStream> last_;
};

}  // namespace sessiontest
