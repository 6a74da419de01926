#include "session/ProtocolSelector.h"

#include <cstring>
#include <string_view>

#include "common/Log.h"
#include "parsers/XmlDocument.h"
#include "parsers/XmlLookup.h"

namespace orbel::abr {

namespace {
constexpr const char* kProtocolLog = "abr.protocol";
constexpr std::string_view kDashNamespace = "urn:mpeg:dash:schema:mpd:2011";
}  // namespace

DocumentKind sniffDocument(const uint8_t* data, size_t size) {
  if (data == nullptr) return DocumentKind::kNone;
  size_t at = 0;
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) at = 3;
  size_t end = at;
  while (end < size && data[end] != 0 && data[end] != '\r' && data[end] != '\n') ++end;
  const std::string_view line(reinterpret_cast<const char*>(data) + at, end - at);
  if (line.empty()) return DocumentKind::kNone;
  switch (line[0]) {
    case '#': return line == "#EXTM3U" ? DocumentKind::kHls : DocumentKind::kNone;
    case '<': return DocumentKind::kXml;
    case 'W':
      if (line.substr(0, 6) == "WEBVTT" && (line.size() <= 6 || line[6] == ' ' || line[6] == '\t'))
        return DocumentKind::kWebVtt;
      return DocumentKind::kNone;
    default: return DocumentKind::kNone;
  }
}

bool isDashManifest(const uint8_t* data, size_t size) {
  XmlDocument document;
  if (size == 0 || !document.load(data, size)) return false;
  const XmlNodeRef root = document.root();
  if (!root) return false;
  const QualifiedName name = splitQualifiedName(root.name());
  if (std::string_view(name.localName.data(), name.localName.length()) != "MPD") return false;
  return namespaceUriOf(root, name.prefix, true) == kDashNamespace;
}

std::shared_ptr<DocumentTransfer> ProtocolSelector::createDocumentTransfer(
    std::shared_ptr<TransferChannel> channel, const std::string& manifestUrl,
    std::unique_ptr<TransferMonitor> monitor, const TransferRequest& request) {
  manifestUrl_ = manifestUrl;
  auto transfer =
      std::make_shared<DocumentTransfer>(std::move(channel), std::move(monitor), services_);
  transfer->setRequest(request);
  return transfer;
}

std::shared_ptr<MediaStreamBase> ProtocolSelector::createMediaStream(
    const std::vector<uint8_t>& body, const std::string& resolvedUrl, const std::string& dateText,
    uint64_t resourceLength) {
  if (factory_ == nullptr) return nullptr;
  MediaStreamRequest request;
  request.services = services_;
  request.manifestUrl = manifestUrl_;
  request.resolvedUrl = resolvedUrl;
  request.dateText = dateText;
  request.body = &body;
  request.resourceLength = resourceLength;
  switch (sniffDocument(body.data(), body.size())) {
    case DocumentKind::kHls: return factory_->createHlsStream(request);
    case DocumentKind::kXml:
      if (isDashManifest(body.data(), body.size()) && factory_->acceptsDash())
        return factory_->createDashStream(request);
      SV_LOG(WRN, kProtocolLog, "XML manifest is no DASH MPD");
      return nullptr;
    default:
      if (auto stream = factory_->createMediaFileStream(request)) return stream;
      SV_LOG(WRN, kProtocolLog, "manifest of no known protocol");
      return nullptr;
  }
}

}  // namespace orbel::abr
