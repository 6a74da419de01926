// Preparing a stored folder ("all.ts" with "all.mpd" or "all.m3u8") for the local server:
// the top-level playlists, the media playlist with byte ranges, the segment list.

#include "csm/StoredPlaylists.h"

#include "csm/Memory.h"
#include "csm/Playlist.h"
#include "csm/PlaylistRewrite.h"
#include "csm/PlaylistText.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

int code_of(int error) {
  switch (error) {
    case ENOSPC: return 1;
    case EACCES:
    case EPERM:
    case EEXIST: return 2;
    case ENOENT: return 3;
    default: return 4;
  }
}

int read_whole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return code_of(errno ? errno : ENOENT);
  std::ostringstream all;
  all << in.rdbuf();
  *out = all.str();
  return 0;
}

// Written under a temporary name and renamed, so a reader never sees half a playlist.
int write_whole(const std::string& path, const std::string& text) {
  std::string tmp = path + ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return code_of(errno);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int error = ok ? 0 : errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) std::remove(tmp.c_str());
  return ok ? 0 : code_of(error);
}

struct Holder {
  csm_playlist* p = nullptr;
  Holder() { csm_playlist_create(&p); }
  ~Holder() { csm_playlist_free(p); }
};

}  // namespace

std::string csm_variant_playlist_text(uint64_t bandwidth, const char* media_name) {
  char text[512];
  std::snprintf(text, sizeof text,
                "#EXTM3U\n#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=%" PRIu64
                "\n%s?svMaster=1&svKind=stream\n",
                bandwidth, media_name);
  return text;
}

int csm_localised_media_playlist(const std::string& stored, const char* data_name,
                                 std::string* out) {
  Holder h;
  if (!h.p || csm_playlist_parse(h.p, stored.data(), stored.size()) != 0) return 1;
  std::string text;
  bool header = false, ended = false;
  const char* duration = nullptr;
  std::string tags;
  for (int i = 0; i < h.p->count; ++i) {
    const csm_playlist_entry& e = h.p->entries[i];
    switch (e.tag) {
      case csm_hls_tag::kExtM3u: header = true; break;
      case csm_hls_tag::kTargetDuration:
        tags += "#EXT-X-TARGETDURATION:" + std::to_string(e.number) + "\n";
        break;
      case csm_hls_tag::kMediaSequence:
        tags += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(e.number) + "\n";
        break;
      case csm_hls_tag::kEndList: ended = true; break;
      case csm_hls_tag::kExtInf: duration = e.inf.duration; break;
      case csm_hls_tag::kUri: {
        if (!e.text) break;
        const char* range = std::strstr(e.text, "RANGE=");
        unsigned long long length = 0, offset = 0;
        text += std::string("#EXTINF:") + (duration ? duration : "0") + ",\n";
        if (range && std::sscanf(range + 6, "%llu-%llu", &length, &offset) == 2)
          text +=
              "#EXT-X-BYTERANGE:" + std::to_string(length) + "@" + std::to_string(offset) + "\n";
        text += std::string(data_name) + "?svKeyMethod=none&svKind=video\n";
        duration = nullptr;
        break;
      }
      default: break;
    }
  }
  if (!header) return 1;
  *out = "#EXTM3U\n#EXT-X-VERSION:4\n" + tags + text + (ended ? "#EXT-X-ENDLIST\n" : "");
  return 0;
}

namespace {

// The first description of the kinds in `kind_mask` that target's folder holds.
int find_manifest(const char* target, int kind_mask, std::string* manifest) {
  std::error_code error;
  if (!target || fs::exists(target, error)) return 0;
  std::string path = target;
  size_t slash = path.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  for (auto [name, kind] : {std::pair{"all.mpd", 1}, std::pair{"all.m3u8", 2}}) {
    if ((kind_mask & kind) == 0) continue;
    std::string candidate = folder + "/" + name;
    if (fs::exists(candidate, error)) {
      *manifest = candidate;
      return kind;
    }
  }
  return 0;
}

}  // namespace

int csm_find_stored_manifest(const char* target, std::string* manifest) {
  return find_manifest(target, CSM_STORED_MPD | CSM_STORED_M3U8, manifest);
}

int csm_prepare_stored_playlists(const char* target, int kind_mask, uint64_t bandwidth) {
  std::string manifest;
  int kind = find_manifest(target, kind_mask, &manifest);
  if (kind == 0) return 0;
  std::string folder = manifest.substr(0, manifest.find_last_of("/\\"));
  std::string stored, media;
  int code = read_whole(manifest, &stored);
  if (code != 0) return code;
  const char* data = "all.ts";
  if (kind == CSM_STORED_MPD) {
    std::string converted;
    if (csm_mpd_to_media_playlist(stored.c_str(), &converted) != 0) return 1;
    stored = converted;
  } else {
    std::error_code error;
    // Renamed by an earlier preparation that failed later: it stays.
    if (!fs::exists(folder + "/" + CSM_STORED_DATA, error) &&
        std::rename((folder + "/all.ts").c_str(), (folder + "/" + CSM_STORED_DATA).c_str()) != 0)
      return code_of(errno);
    data = CSM_STORED_DATA;
  }
  if (csm_localised_media_playlist(stored, data, &media) != 0) return 1;
  std::string top = csm_variant_playlist_text(bandwidth, CSM_STORED_MEDIA_PLAYLIST);
  if ((code = write_whole(folder + "/" + CSM_STORED_SECOND, top)) != 0 ||
      (code = write_whole(folder + "/" + CSM_STORED_MEDIA_PLAYLIST, media)) != 0)
    return code;
  // The segment list, its URIs rewritten as the local server rewrites them.
  std::string list;
  if ((code = read_whole(folder + "/ts_list.m3u8", &list)) != 0) return code;
  Holder h;
  csm_playlist_text* written = nullptr;
  if (!h.p || csm_playlist_parse(h.p, list.data(), list.size()) != 0 ||
      csm_playlist_rewrite_uris(h.p, "dummy_url") != 0 || csm_playlist_write(h.p, &written) != 0)
    return 1;
  std::string rewritten(written->text, written->length);
  csm_playlist_text_free(written);
  if ((code = write_whole(folder + "/" + CSM_STORED_SEGMENT_LIST, rewritten)) != 0) return code;
  // The main top-level playlist last: its presence marks the folder prepared.
  return write_whole(folder + "/" + CSM_STORED_MAIN, top);
}

int csm_prepare_download_playlists(const char* target, uint64_t bandwidth) {
  return csm_prepare_stored_playlists(target, CSM_STORED_M3U8, bandwidth);
}

int csm_prepare_local_playlists(const char* target, uint64_t bandwidth) {
  return csm_prepare_stored_playlists(target, CSM_STORED_MPD | CSM_STORED_M3U8, bandwidth);
}

int csm_stored_open_hls(const char* path, int, uint32_t number_low, uint32_t number_high) {
  return csm_prepare_stored_playlists(path, CSM_STORED_M3U8,
                                      uint64_t(number_high) << 32 | number_low);
}
