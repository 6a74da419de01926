#!/bin/sh
# Makes the HLS and DASH streams the adaptive-streaming engine's tests run against, with
# ffmpeg, into OUT (once per build tree: a stamp of this script's checksum skips a second run).
# Small and short: 320x240 or smaller, 6 s, 2 s segments. Nothing made here is committed.
#
#   make_stream_fixtures.sh OUT
#
# OUT/hls/         master.m3u8: two H.264 variants and an audio-only variant, an AAC rendition
#                  group "aud" (language eng); v0.m3u8 v1.m3u8 v2.m3u8 and their .ts segments
# OUT/subs/        master.m3u8 with a WebVTT group; .vtt segments carry an X-TIMESTAMP-MAP with
#                  MPEGTS:900000 (ffmpeg 5.1 writes none)
# OUT/fmp4/        fragmented-MP4 segments (init.mp4, .m4s)
# OUT/single/      one .ts file addressed by EXT-X-BYTERANGE
# OUT/iframes/     an I-frame-only playlist and master.m3u8 naming it in EXT-X-I-FRAME-STREAM-INF
# OUT/aes/         AES-128 with an IV (iv.m3u8), with ffmpeg's zero IV when it is given none
#                  (noiv.m3u8), and with no IV attribute, each segment encrypted with its media
#                  sequence number as IV (derived.m3u8); key: OUT/aes/key.bin
# OUT/pdt/         EXT-X-PROGRAM-DATE-TIME on every segment
# OUT/joined/      two playlists joined with EXT-X-DISCONTINUITY (index.m3u8), the same numbered
#                  from 5 (shifted.m3u8), index.m3u8 twice over (12 segments) dated from
#                  2026-01-01T00:00:00Z (dated.m3u8), and master.m3u8 naming index and shifted
#                  as variants
# OUT/packed/      packed audio: ADTS segments led by an ID3 transport-stream timestamp tag
# OUT/ts/          2 s transport streams for the packet readers: h264_aac2.ts (H.264 and two
#                  AAC tracks, eng and fra, PIDs 0x100 0x101 0x102, PMT PID 0x1500, a PCR every
#                  20 ms), hevc_ac3.ts (libx265 + AC-3), mpeg2_mp2.ts (MPEG-2 video + MP2),
#                  smallpes.ts (one audio frame per PES, video at 2 Mbit/s, so start codes and
#                  PES headers fall anywhere in the packets)
# OUT/id3/         ffmpeg -f adts output raw.aac, and the same led by ID3v2.4 timestamp tags:
#                  plain.aac, padded.aac (padding not a multiple of 10 bytes), unsync.aac (an
#                  unsynchronised tag) and wrap.aac (2^32 + 5); values.txt: name, value, tag size
# OUT/subs/swapped/ the subtitle segments with LOCAL before MPEGTS, a NOTE block holding
#                  "-->", CR LF line ends and a byte order mark
# OUT/dash/        timeline.mpd (template + timeline), number.mpd (template + number),
#                  list.mpd (SegmentList), single.mpd (-single_file 1 ranges), base.mpd
#                  (SegmentBase over a +dash+global_sidx file, base.mp4); refresh/ and
#                  hostile/ MPDs written by hand; drm/ the shared cenc_clearkey_dash sample
# OUT/fragmented/  fragmented MP4 (empty moov, a fragment per key frame or 1 s of audio,
#                  tfhd default-base-is-moof): h264.mp4 (libx264), aac.mp4, hevc.mp4
#                  (libx265, B-frames), ac3.mp4, eac3.mp4
# OUT/drm/         the shared common-encryption samples with published keys: cenc_multikey/ and
#                  cbcs_multikey/ (one source packaged as cenc and as cbcs with a 1:9 pattern
#                  and constant IVs), sintel/ (cenc, separate audio and video keys)
set -eu
out=${1:?usage: make_stream_fixtures.sh OUT}
case $out in /*) ;; *) out=$PWD/$out ;; esac  # the script works inside OUT
script="$0"
stamp="$out/.made"
sum=$(sha1sum "$script" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ]; then
  exit 0
fi
command -v ffmpeg >/dev/null || { echo "make_stream_fixtures: ffmpeg is missing" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# The source: 6 s of test pattern and tone.
ff -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
   -t 6 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 64k source.mp4
x264="-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p"

# HLS master: two video variants sharing the AAC group, and the audio-only variant.
mkdir -p hls
# shellcheck disable=SC2086
ff -i source.mp4 -map 0:v -map 0:v -map 0:a $x264 -b:v:0 300k -s:v:0 320x240 -b:v:1 120k \
   -s:v:1 160x120 -c:a aac -b:a 64k -f hls -hls_time 2 -hls_playlist_type vod \
   -master_pl_name master.m3u8 \
   -var_stream_map "v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud,language:eng" \
   -hls_segment_filename 'hls/v%v_seg%d.ts' 'hls/v%v.m3u8'

# WebVTT subtitles, with the timestamp map inserted after each segment's WEBVTT line.
mkdir -p subs
printf '1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,500 --> 00:00:04,000\nWorld\n' \
  > subs.srt
ff -i source.mp4 -i subs.srt -map 0:v -map 1:s -c:v copy -c:s webvtt -f hls -hls_time 2 \
   -hls_playlist_type vod -master_pl_name master.m3u8 -var_stream_map "v:0,s:0,sgroup:subs" \
   'subs/v%v/index.m3u8'
for f in subs/v0/*.vtt; do
  awk 'NR==1 {print; print "X-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000"; next} {print}' \
    "$f" > "$f.tmp" && mv "$f.tmp" "$f"
done

hls_one() {  # hls_one DIR NAME [options...]: one 2 s-segment VOD media playlist of source.mp4
  dir=$1 name=$2
  shift 2
  mkdir -p "$dir"
  ff -i source.mp4 -c copy -f hls -hls_time 2 -hls_playlist_type vod "$@" "$dir/$name"
}

hls_one fmp4 index.m3u8 -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 \
        -hls_segment_filename 'fmp4/seg%d.m4s'
hls_one single index.m3u8 -hls_flags single_file
hls_one iframes iframes.m3u8 -hls_flags iframes_only -hls_segment_filename 'iframes/i%d.ts'
hls_one iframes index.m3u8 -hls_segment_filename 'iframes/seg%d.ts'
{
  printf '#EXTM3U\n#EXT-X-VERSION:4\n'
  printf '#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x240\nindex.m3u8\n'
  printf '#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=300000,RESOLUTION=320x240,URI="iframes.m3u8"\n'
} > iframes/master.m3u8

# AES-128: a fixed key and IV, so tests can decrypt.
mkdir -p aes
printf '0123456789abcdef' > aes/key.bin
printf 'key.bin\naes/key.bin\n000102030405060708090a0b0c0d0e0f\n' > aes/iv.keyinfo
printf 'key.bin\naes/key.bin\n' > aes/noiv.keyinfo
hls_one aes iv.m3u8 -hls_key_info_file aes/iv.keyinfo -hls_segment_filename 'aes/iv%d.ts'
hls_one aes noiv.m3u8 -hls_key_info_file aes/noiv.keyinfo -hls_segment_filename 'aes/noiv%d.ts'
key=$(od -An -tx1 aes/key.bin | tr -d ' \n')
sed -e 's/,IV=0x[0-9a-fA-F]*//' -e 's/^noiv\([0-9]*\)\.ts$/derived\1.ts/' aes/noiv.m3u8 \
  > aes/derived.m3u8
for i in 0 1 2; do
  openssl aes-128-cbc -d -K "$key" -iv 00000000000000000000000000000000 -in "aes/noiv$i.ts" |
    openssl aes-128-cbc -K "$key" -iv "$(printf '%032x' "$i")" -out "aes/derived$i.ts"
done

hls_one pdt index.m3u8 -hls_flags program_date_time

# Two playlists joined with a discontinuity.
hls_one joined a.m3u8 -hls_segment_filename 'joined/a%d.ts'
hls_one joined b.m3u8 -hls_segment_filename 'joined/b%d.ts'
{
  grep -v '^#EXT-X-ENDLIST' joined/a.m3u8
  echo '#EXT-X-DISCONTINUITY'
  sed -n '/^#EXTINF/,$p' joined/b.m3u8
} > joined/index.m3u8
sed 's/^#EXT-X-MEDIA-SEQUENCE:0$/#EXT-X-MEDIA-SEQUENCE:5/' joined/index.m3u8 > joined/shifted.m3u8
# The same twice over (24 s), dated: each segment's EXT-X-PROGRAM-DATE-TIME from
# 2026-01-01T00:00:00Z on, 2 s apart.
{
  grep -v '^#EXT-X-ENDLIST' joined/index.m3u8
  echo '#EXT-X-DISCONTINUITY'
  sed -n '/^#EXTINF/,$p' joined/index.m3u8
} | awk '/^#EXTINF/ {printf "#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:%02d.000Z\n", 2 * n++} {print}' \
  > joined/dated.m3u8
printf '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000\nindex.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=200000\nshifted.m3u8\n' \
  > joined/master.m3u8

# Packed audio: ADTS segments of 2 s, each led by an ID3v2.4 tag whose PRIV frame
# "com.apple.streaming.transportStreamTimestamp" holds the 33-bit 90 kHz time of its start.
mkdir -p packed
for i in 0 1 2; do
  ff -ss "$((i * 2))" -t 2 -i source.mp4 -map 0:a -c:a aac -b:a 64k -f adts "packed/raw$i.aac"
done
python3 - packed <<'EOF'
import struct, sys
d = sys.argv[1]
def syncsafe(n):
    return bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])
lines = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:2", "#EXT-X-MEDIA-SEQUENCE:0",
         "#EXT-X-PLAYLIST-TYPE:VOD"]
for i in range(3):
    pts = 126000 + i * 180000  # 1.4 s, then 2 s apart
    owner = b"com.apple.streaming.transportStreamTimestamp\0"
    frame_body = owner + struct.pack(">Q", pts & ((1 << 33) - 1))
    frame = b"PRIV" + syncsafe(len(frame_body)) + b"\0\0" + frame_body
    tag = b"ID3\x04\x00\x00" + syncsafe(len(frame)) + frame
    with open("%s/raw%d.aac" % (d, i), "rb") as f:
        audio = f.read()
    with open("%s/seg%d.aac" % (d, i), "wb") as f:
        f.write(tag + audio)
    lines += ["#EXTINF:2.000000,", "seg%d.aac" % i]
lines.append("#EXT-X-ENDLIST")
open(d + "/index.m3u8", "w").write("\n".join(lines) + "\n")
EOF
rm -f packed/raw*.aac

# Transport streams for the packet readers: 2 s of the source's picture and two tones.
mkdir -p ts
tones="-f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi -i sine=frequency=660:sample_rate=48000"
pattern="-f lavfi -i testsrc2=size=320x240:rate=25"
# shellcheck disable=SC2086
ff $pattern $tones -t 2 -map 0:v -map 1:a -map 2:a $x264 -c:a aac -b:a 64k \
   -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra \
   -streamid 0:0x100 -streamid 1:0x101 -streamid 2:0x102 -mpegts_pmt_start_pid 0x1500 \
   -pcr_period 20 -f mpegts ts/h264_aac2.ts
# shellcheck disable=SC2086
ff $pattern $tones -t 2 -map 0:v -map 1:a -c:v libx265 -preset ultrafast \
   -x265-params log-level=none -pix_fmt yuv420p -c:a ac3 -b:a 96k -f mpegts ts/hevc_ac3.ts
# shellcheck disable=SC2086
ff $pattern $tones -t 2 -map 0:v -map 1:a -c:v mpeg2video -b:v 400k -c:a mp2 -b:a 128k \
   -f mpegts ts/mpeg2_mp2.ts
# shellcheck disable=SC2086
ff $pattern $tones -t 2 -map 0:v -map 1:a $x264 -b:v 2M -c:a aac -b:a 64k -pes_payload_size 0 \
   -f mpegts ts/smallpes.ts

# ADTS, bare and led by ID3v2.4 transport-stream timestamp tags of four kinds.
mkdir -p id3
ff -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:a aac -b:a 64k -f adts id3/raw.aac
python3 - id3 <<'EOF'
import struct, sys
d = sys.argv[1]
def syncsafe(n):
    return bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])
def priv(value, unsync=False):
    body = b"com.apple.streaming.transportStreamTimestamp\0" + struct.pack(">Q", value)
    flags = b"\0\0"
    if unsync:
        body = body.replace(b"\xff", b"\xff\x00")
        flags = b"\0\x02"
    return b"PRIV" + syncsafe(len(body)) + flags + body
def tag(frames, size=None, flags=0):
    size = len(frames) if size is None else size
    return b"ID3\x04\x00" + bytes([flags]) + syncsafe(size) + frames + b"\0" * (size - len(frames))
audio = open(d + "/raw.aac", "rb").read()
# A value whose bytes hold 0xFF, so that the unsynchronisation inserts zeros after them.
unsync_value = 0x1FF00FF00
tags = {
    "plain": tag(priv(126000)),
    "padded": tag(priv(126000), size=1027),
    "unsync": tag(priv(unsync_value, unsync=True), flags=0x80),
    "wrap": tag(priv((1 << 32) + 5)),
}
with open(d + "/values.txt", "w") as values:
    for name, value in (("plain", 126000), ("padded", 126000), ("unsync", unsync_value),
                        ("wrap", (1 << 32) + 5)):
        open("%s/%s.aac" % (d, name), "wb").write(tags[name] + audio)
        values.write("%s\t%d\t%d\n" % (name, value, len(tags[name])))
EOF

# The subtitle segments again with the timestamp map's keys swapped, a NOTE block that holds
# "-->", CR LF line ends and a byte order mark.
mkdir -p subs/swapped
for f in subs/v0/*.vtt; do
  awk 'NR==1 {printf "\357\273\277%s\r\n", $0; next}
       /^X-TIMESTAMP-MAP/ {printf "X-TIMESTAMP-MAP=LOCAL:00:00:00.000, MPEGTS:900000\r\n\r\n"
                           printf "NOTE 00:00:00.100 --> 00:00:00.200 is no cue\r\n"; next}
       {printf "%s\r\n", $0}' "$f" > "subs/swapped/$(basename "$f")"
done

# DASH.
mkdir -p dash/timeline dash/number dash/list dash/single
dash() {  # dash DIR [options...]
  dir=$1
  shift
  ff -i source.mp4 -map 0:v -map 0:a -c copy -f dash -seg_duration 2 "$@" "dash/$dir/manifest.mpd"
}
dash timeline -use_template 1 -use_timeline 1
dash number -use_template 1 -use_timeline 0
dash list -use_template 0 -use_timeline 0
dash single -single_file 1
for kind in timeline number list single; do
  # The manifest beside its folder names its media through a BaseURL.
  python3 - "dash/$kind/manifest.mpd" "dash/$kind.mpd" "$kind/" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
text = re.sub(r"(<Period\b[^>]*>)", lambda m: m.group(1) + "\n\t\t<BaseURL>%s</BaseURL>" % sys.argv[3],
              text, count=1)
open(sys.argv[2], "w").write(text)
EOF
done

# SegmentBase: one file with a global sidx; the MPD names its init and index ranges.
ff -i source.mp4 -map 0:v -c copy -movflags +dash+global_sidx -f mp4 dash/base.mp4
python3 - dash/base.mp4 dash/base.mpd <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
at, boxes = 0, {}
while at + 8 <= len(data):
    size, kind = struct.unpack(">I4s", data[at:at + 8])
    if size == 1:
        size = struct.unpack(">Q", data[at + 8:at + 16])[0]
    boxes.setdefault(kind.decode("latin-1"), (at, size))
    if size < 8:
        break
    at += size
moov = boxes["moov"]
sidx = boxes["sidx"]
init = "0-%d" % (moov[0] + moov[1] - 1)
index = "%d-%d" % (sidx[0], sidx[0] + sidx[1] - 1)
mpd = """<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011"
     type="static" mediaPresentationDuration="PT6.0S" minBufferTime="PT2.0S">
  <Period id="0" start="PT0.0S">
    <AdaptationSet id="0" contentType="video" mimeType="video/mp4" segmentAlignment="true">
      <Representation id="0" codecs="avc1.42c00d" bandwidth="800000" width="320" height="240">
        <BaseURL>base.mp4</BaseURL>
        <SegmentBase indexRange="%s">
          <Initialization range="%s"/>
        </SegmentBase>
      </Representation>
    </AdaptationSet>
  </Period>
</MPD>
""" % (index, init)
open(sys.argv[2], "w").write(mpd)
EOF

# Fragmented MP4 as a packager writes it, one file per codec.
mkdir -p fragmented
frag="-movflags +frag_keyframe+empty_moov+default_base_moof -f mp4"
audio_frag="-movflags +empty_moov+default_base_moof -frag_duration 1000000 -f mp4"
# shellcheck disable=SC2086
{
  ff -i source.mp4 -map 0:v -c copy $frag fragmented/h264.mp4
  ff -i source.mp4 -map 0:a -c copy $audio_frag fragmented/aac.mp4
  ff -f lavfi -i testsrc2=size=160x120:rate=25 -t 3 -c:v libx265 -preset ultrafast \
     -x265-params keyint=25:bframes=2:log-level=error -pix_fmt yuv420p $frag fragmented/hevc.mp4
  # The AC-3 writers need their first packet before the moov (delay_moov).
  ac3_frag="-movflags +delay_moov+default_base_moof -frag_duration 1000000 -f mp4"
  ff -i source.mp4 -map 0:a -ac 2 -c:a ac3 -b:a 96k $ac3_frag fragmented/ac3.mp4
  ff -i source.mp4 -map 0:a -ac 2 -c:a eac3 -b:a 96k $ac3_frag fragmented/eac3.mp4
}

# DASH by hand (dash/refresh/, dash/hostile/) and the shared common-encryption sample
# (dash/drm/: cenc_clearkey_dash of the project's public sample files).
# refresh/: three-periods.mpd then two-periods.mpd (the first period dropped), and
# one-rep.mpd then two-reps.mpd (a changed representation set), all over number/'s segments.
# hostile/: d=0 with r=-1, r=2^31-1, timescale="0", "%01000d" and "%n" in a template.
mkdir -p dash/refresh dash/hostile dash/drm
python3 - dash <<'EOF'
import sys
d = sys.argv[1]
head = ('<?xml version="1.0" encoding="utf-8"?>\n<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" '
        'profiles="urn:mpeg:dash:profile:isoff-live:2011" type="dynamic" '
        'availabilityStartTime="2017-03-01T10:00:00Z" minimumUpdatePeriod="PT2S" '
        'timeShiftBufferDepth="PT30S">\n')
def period(pid, reps='<Representation id="0" bandwidth="761821" codecs="avc1.42c00d"/>'):
    return ('<Period id="%s" duration="PT6S"><BaseURL>/dash/number/</BaseURL>'
            '<AdaptationSet id="0" contentType="video" mimeType="video/mp4">'
            '<SegmentTemplate timescale="1000" duration="2000" startNumber="1" '
            'initialization="init-stream$RepresentationID$.m4s" '
            'media="chunk-stream$RepresentationID$-$Number%%05d$.m4s"/>%s'
            '</AdaptationSet></Period>\n' % (pid, reps))
def write(name, body):
    open("%s/%s" % (d, name), "w").write(head + body + "</MPD>\n")
write("refresh/three-periods.mpd", period("a") + period("b") + period("c"))
write("refresh/two-periods.mpd", period("b") + period("c"))
write("refresh/one-rep.mpd", period("a"))
write("refresh/two-reps.mpd", period("a", '<Representation id="0" bandwidth="761821"/>'
                                          '<Representation id="1" bandwidth="64376"/>'))
def hostile(template):
    return ('<Period id="h" duration="PT10S"><AdaptationSet id="0" contentType="video">%s'
            '<Representation id="0" bandwidth="1000"/></AdaptationSet></Period>\n' % template)
write("hostile/d0.mpd", hostile('<SegmentTemplate timescale="1" media="$Number$.m4s">'
                                '<SegmentTimeline><S t="0" d="0" r="-1"/></SegmentTimeline></SegmentTemplate>'))
write("hostile/rmax.mpd", hostile('<SegmentTemplate timescale="1" media="$Number$.m4s">'
                                  '<SegmentTimeline><S t="0" d="1" r="2147483647"/></SegmentTimeline></SegmentTemplate>'))
write("hostile/timescale0.mpd", hostile('<SegmentTemplate timescale="0" duration="2" media="$Number$.m4s"/>'))
write("hostile/width1000.mpd", hostile('<SegmentTemplate timescale="1" duration="2" media="$Number%01000d$.m4s"/>'))
write("hostile/percent-n.mpd", hostile('<SegmentTemplate timescale="1" duration="2" media="$Number%n$.m4s"/>'))
EOF
# The shared sample files: SENTRAVA_SHARED_FIXTURES, else shared/fixtures beside the
# repository, else the workplace's folder (as scripts/fixtures/shared-folder.sh finds them).
repo=$(cd "$(dirname "$script")/.." && pwd)
if [ -n "${SENTRAVA_SHARED_FIXTURES:-}" ]; then
  shared=$SENTRAVA_SHARED_FIXTURES
elif [ -d "$repo/../shared/fixtures" ]; then
  shared=$(cd "$repo/../shared/fixtures" && pwd)
else
  shared=/work/shared/fixtures
fi
cp "$shared"/drm/cenc_clearkey_dash/* dash/drm/
mkdir -p drm/cenc_multikey drm/cbcs_multikey drm/sintel
cp "$shared"/drm/cenc_multikey_testsrc/* drm/cenc_multikey/
cp "$shared"/drm/cbcs_multikey_testsrc/* drm/cbcs_multikey/
cp "$shared"/drm/cenc_sintel_multidrm/* drm/sintel/

rm -f source.mp4 subs.srt
echo "$sum" > "$stamp"
