#include "parsers/isobmff/IsoBmffDocument.h"

#include "parsers/isobmff/BoxHeader.h"
#include "parsers/isobmff/FileBoxes.h"
#include "parsers/isobmff/FourCc.h"
#include "parsers/isobmff/FragmentBoxes.h"

namespace orbel::abr {

IsoBmffDocument::IsoBmffDocument(int trackId, DocumentVariant variant)
    : variant_(variant), root_(new IsoContainerBox(this)) {
  track_.trackId = trackId;
  track_.formatDescription = std::make_shared<FormatDescription>();
}

IsoBmffDocument::~IsoBmffDocument() {
  checks_.clear();
  trunRecords_.clear();
  root_.reset();
}

bool IsoBmffDocument::resumeInsideMdat() {
  IsoBox* mdat = currentBox_;
  const uint64_t at = mdat->absoluteOffset();
  root_->window_ = data_;
  root_->status_ = BoxParseStatus::kOk;
  trunRecords_.clear();
  currentBox_ = nullptr;
  root_->removeLastChild(mdat);
  const bool ok = root_->parseChildrenFrom(at);
  // The length check registered while this mdat was arriving becomes strict once it is whole.
  if (ok && root_->status() == BoxParseStatus::kOk && at == firstMdatPosition_) {
    for (const auto& check : checks_) {
      if (check->kind() == DocumentCheck::Kind::kFragmentLength) check->setStrict(true);
    }
  }
  return ok;
}

bool IsoBmffDocument::parse() {
  // Resume where the last parse stopped inside a top-level mdat that was still arriving.
  if (root_->status() == BoxParseStatus::kIncompleteMediaData && currentBox_ != nullptr &&
      currentBox_->type() == "mdat" && currentBox_->parent() == root_.get()) {
    return resumeInsideMdat();
  }
  checks_.clear();
  trunRecords_.clear();
  // The tree is rebuilt: nothing may keep pointing into the old one.
  schmBox_ = nullptr;
  tencBox_ = nullptr;
  currentBox_ = nullptr;
  root_->clearChildren();
  root_->window_ = data_;
  root_->status_ = BoxParseStatus::kOk;
  root_->flags_ = 0;
  root_->version_ = 0;
  root_->ordinal_ = 0;
  const bool ok = root_->parseChildren();
  if (ok) {
    addCheck(std::make_unique<DocumentCheck>(DocumentCheck::Kind::kFragmentModel,
                                             "IsoBmff Fragment", this, root_.get()));
  }
  return ok;
}

bool IsoBmffDocument::runChecks() {
  for (const auto& check : checks_) {
    if (!check->run()) return false;
  }
  return true;
}

template <typename Visit>
void IsoBmffDocument::forEachSampleInSegment(const TrackRunBox& trun,
                                             const SampleDependencyTypeBox* sdtp,
                                             Visit&& visit) const {
  TrunEntryIterator entries;
  entries.attach(&trun);
  if (variant_ == DocumentVariant::kNormal) {
    // The entries' own sizes, read straight from the size column.
    const int32_t sizeAt = trun.columnOffset(tr_flags::kSampleSize);
    if (sizeAt < 0) return;
    BufferCursor row = trun.payloadCursor(trun.tableOffset + uint64_t(sizeAt));
    for (uint32_t e = 0, n = trun.entriesHeld(); e < n; ++e) {
      uint32_t size = 0;
      row.readBE32(size, 0);
      row.advance(trun.entrySize);
      if (!visit(size)) return;
    }
    return;
  }
  // Sync-only: the first sample, then every later sync sample (trun values, then sdtp).
  SdtpEntryIterator dependencies;
  dependencies.attach(sdtp);
  if (!visit(entries.size.value) || entries.entrySize() == 0) return;
  while (entries.next(), dependencies.next(), !entries.atEnd()) {
    SampleValues v = entries;
    v.completeFrom(dependencies);
    if (v.isSync() && !visit(entries.size.value)) return;
  }
}

uint32_t IsoBmffDocument::trunPayloadSize(const TrackRunBox& trun,
                                          const SampleDependencyTypeBox* sdtp) const {
  if (variant_ == DocumentVariant::kNormal) return trun.totals.size.value;
  uint32_t total = 0;
  forEachSampleInSegment(trun, sdtp, [&](uint32_t size) {
    total += size;
    return true;
  });
  return total;
}

SampleIterator IsoBmffDocument::beginSamples() const {
  return SampleIterator(&trunRecords_, &track_.defaults, track_.timescale, track_.formatDescription,
                        variant_ == DocumentVariant::kSyncOnly, false);
}

SampleIterator IsoBmffDocument::endSamples() const {
  return SampleIterator(&trunRecords_, &track_.defaults, track_.timescale, track_.formatDescription,
                        variant_ == DocumentVariant::kSyncOnly, true);
}

long double IsoBmffDocument::decodeTimeScaled(long double scale) const {
  if (track_.timescale == 0) return 0;
  return scale / track_.timescale * static_cast<long double>(track_.baseMediaDecodeTime);
}

long double IsoBmffDocument::durationScaled(long double scale) const {
  if (track_.timescale == 0) return 0;
  return scale / track_.timescale * static_cast<long double>(track_.totalDuration);
}

uint64_t IsoBmffDocument::moofPayloadExtent() const {
  const IsoBox* moof = root_->firstChild("moof");
  return moof ? moof->window().size() - moof->headerSize() : incompleteMoofEnd_;
}

uint64_t IsoBmffDocument::firstMoofOffset() const {
  const IsoBox* moof = root_->firstChild("moof");
  return moof ? moof->absoluteOffset() : 0;
}

bool IsoBmffDocument::buildFragmentModel() {
  bool result = true;
  BoxList found;
  if (findBoxByPath(*root_, {"moov", "mvex", "trex"}, found) && !found.empty()) {
    track_.defaults.fillFromTrex(*static_cast<const TrackExtendsBox*>(found.front()));
  }
  track_.timescale = documentTimescale();

  trunRecords_.clear();
  const BoxList moofs = root_->childBoxes("moof");
  const BoxList mdats = root_->childBoxes("mdat");
  const bool readToEnd = root_->status() < BoxParseStatus::kIncomplete;
  if (moofs.empty() || mdats.empty() || moofs.size() != mdats.size()) result = false;
  for (size_t i = 0; result && i < moofs.size(); ++i) {
    const IsoBox* moof = moofs[i];
    const IsoBox* mdat = mdats[i];
    BufferCursor payload = mdat->payloadCursor();
    const uint64_t delta = mdat->absoluteOffset() - moof->absoluteOffset() + 8;
    uint64_t consumed = 0;
    SampleValues m;
    const IsoBox* traf = moof->firstChild("traf");
    if (traf == nullptr) continue;
    if (const auto* tfhd = static_cast<const TrackFragmentHeaderBox*>(traf->firstChild("tfhd"))) {
      m.fillFromTfhd(*tfhd);
    }
    const BoxList truns = traf->childBoxes("trun");
    if (truns.empty()) {
      SampleValues c = m;
      c.completeFrom(track_.defaults);
      if (!c.size.set || c.size.value == 0) {
        result = false;
        continue;
      }
      TrunRecord r;
      r.defaults = m;
      r.window = BufferCursor::window(payload, payload.remaining());
      trunRecords_.push_back(std::move(r));
      continue;
    }
    const BoxList sdtps = traf->childBoxes("sdtp");
    if (!sdtps.empty() && sdtps.size() != truns.size()) {
      result = false;
      continue;
    }
    for (size_t k = 0; k < truns.size(); ++k) {
      const auto* trun = static_cast<const TrackRunBox*>(truns[k]);
      TrunRecord r;
      r.defaults = m;
      if ((delta >> 32) == 0 && k == 0 && uint32_t(delta) < trun->dataOffset) {
        const uint64_t skip = trun->dataOffset - uint32_t(delta);
        payload.advance(static_cast<int64_t>(skip));
        consumed += skip;
      }
      r.trun = trun;
      r.sdtp = sdtps.empty() ? nullptr : static_cast<const SampleDependencyTypeBox*>(sdtps[k]);
      const uint32_t size = trunPayloadSize(*trun, r.sdtp);
      r.window = BufferCursor::window(payload, payload.remaining());
      payload.advance(size);
      consumed += size;
      // The window ends after the last whole sample the run's own sizes place in it (in the
      // sync-only form: the samples the segment holds).
      uint64_t remaining = r.window.size();
      forEachSampleInSegment(*trun, r.sdtp, [&](uint32_t sampleSize) {
        if (remaining < sampleSize) {
          r.window = BufferCursor::window(r.window, r.window.size() - remaining);
          return false;
        }
        remaining -= sampleSize;
        return true;
      });
      if (r.window.size() != 0) trunRecords_.push_back(std::move(r));
    }
    if (readToEnd && mdat->payloadSize() < consumed) result = false;
  }

  if (result) {
    uint64_t total = 0;
    for (SampleIterator s = beginSamples(), end = endSamples(); s != end; ++s) {
      if (!s->size.set || !s->duration.set) {
        result = false;
        break;
      }
      total += s->duration.value;
    }
    if (result) track_.totalDuration = total;
  }

  if (track_.totalDuration != 0 || !readToEnd) {
    if (findBoxByPath(*root_, {"moov", "trak", "mdia", "hdlr"}, found) && !found.empty()) {
      const uint32_t handler = static_cast<const HandlerBox*>(found.front())->handlerType;
      track_.trackKind = handler == fourCc("soun") ? TrackKind::kAudio
                         : handler == fourCc("subt") || handler == fourCc("text")
                             ? TrackKind::kText
                             : TrackKind::kVideo;
    }
    if (findBoxByPath(*root_, {"moov", "trak", "mdia", "mdhd"}, found) && !found.empty()) {
      track_.language = static_cast<const MediaHeaderBox*>(found.front())->language;
    }
    if (findBoxByPath(*root_, {"moov", "trak", "mdia", "minf", "stbl", "stsd"}, found) &&
        found.size() == 1) {
      track_.formatDescription =
          std::shared_ptr<FormatDescription>(found.front()->createFormatDescription().release());
    }
    if (findBoxByPath(*root_, {"moof", "traf", "tfdt"}, found) && !found.empty()) {
      track_.baseMediaDecodeTime =
          static_cast<const TrackFragmentDecodeTimeBox*>(found.front())->baseMediaDecodeTime;
    }
  } else {
    result = false;
  }
  return result;
}

uint32_t IsoBmffDocument::documentTimescale() const {
  BoxList found;
  if (findBoxByPath(*root_, {"moov", "trak", "mdia", "mdhd"}, found) && !found.empty()) {
    return static_cast<const MediaHeaderBox*>(found.front())->timescale;
  }
  if (findBoxByPath(*root_, {"moov", "mvhd"}, found) && !found.empty()) {
    return static_cast<const MovieHeaderBox*>(found.front())->timescale;
  }
  return 10000000;
}

}  // namespace orbel::abr
