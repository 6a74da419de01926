#!/usr/bin/env python3
"""A page plays a stream through the whole installed system.

The build is installed into a folder of its own (`cmake --install`, as the run command
installs it), its monitor started there with a data folder, a cache folder and a free port
of its own, and an ffmpeg-made transport stream (H.264 High + AAC-LC) is played:

- by scripts/page.py --play, whose framemd5 lines must be ffmpeg's decode of the stream (in
  an instrumented build, which may fall behind real time, nine in ten of its pictures, in
  order: see system.assert_pictures);
- by scripts/page.py --play of an ffmpeg-made HLS presentation (master playlist, three 1 s
  segments) served by the local test origin, through the adaptive-streaming engine: the
  pictures must be ffmpeg's decode of the segments joined;
- the same with an ffmpeg-made DASH presentation (fragmented MP4, video and audio apart), and
  with a DASH presentation of transport-stream segments (no fragmented-MP4 kind in its address);
- by the reference page tools/page/ in headless Chromium, which reports the SHA-256 of every
  picture it received to the page server; they must be ffmpeg's too, for the transport-stream
  file and the HLS and DASH presentations (in an instrumented build nine in ten of them);
- by a page client on a system of its own whose brand turns on multithreaded decoding
  ("player.multithreadedDecoding=1"): a 1920x1080 HLS variant, whose pictures must be
  ffmpeg's decode of its segments joined.

The player's first picture comes twice: once when the pipeline prerolls (a page shows it
while paused) and again when playback starts. The sound goes to GStreamer's fake audio sink
(the brand's operator setting "player.audioSink"), which keeps time as a sound output does:
a sink that takes sound as fast as it comes lets the audio run ahead of the pictures, and the
element then drops pictures as late.

Environment: SENTRAVA_BUILD_DIR (the build to install), SENTRAVA_SOURCE_DIR.
"""

import hashlib
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from system import (BRAND, SANITIZED, SOURCE, VERSION, PageClient, SystemTestCase,  # noqa: E402
                    assert_pictures, joined_segments, make_hls, play_in_chromium,
                    resumes_after_buffering, run)


def encode(tone, seconds, *output):
    """ffmpeg's test pictures (320x240, 25 per second) and a sine tone of `seconds`, as H.264
    High with B-frames + AAC-LC stereo, written as the `output` options say."""
    run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
         "-f", "lavfi", "-i", f"sine=frequency={tone}:sample_rate=48000", "-t", str(seconds),
         "-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-bf", "2",
         "-c:a", "aac", "-ac", "2", *output])


class PagePlaysThroughTheSystem(SystemTestCase):
    @classmethod
    def setUpClass(cls):
        cls.make_folder("page-play-")
        cls.stream = os.path.join(cls.folder, "clip.ts")
        encode(440, 3, "-f", "mpegts", cls.stream)
        # An HLS presentation (master playlist, one variant of three 1 s segments) from the local
        # origin. (Playback takes real time: the presentations are short.)
        hls = os.path.join(cls.folder, "origin", "hls")
        os.makedirs(hls)
        encode(330, 3, "-g", "25", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
               "-hls_segment_filename", os.path.join(hls, "v0_%d.ts"), "-master_pl_name", "master.m3u8",
               os.path.join(hls, "v0.m3u8"))
        # A DASH presentation (SegmentTemplate with a timeline, 1 s fragmented-MP4 segments, video
        # and audio in adaptation sets of their own) from the same origin.
        dash = os.path.join(cls.folder, "origin", "dash")
        os.makedirs(dash)
        encode(550, 3, "-g", "25", "-f", "dash", "-seg_duration", "1", "-use_timeline", "1",
               "-use_template", "1", "-adaptation_sets", "id=0,streams=v id=1,streams=a",
               os.path.join(dash, "manifest.mpd"))
        # A DASH presentation of three 1 s transport-stream segments (video and audio in one
        # program), listed by an MPD of the transport-stream profile written here.
        dash_ts = os.path.join(cls.folder, "origin", "dash-ts")
        os.makedirs(dash_ts)
        encode(660, 3, "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-f", "segment",
               "-segment_time", "1", "-segment_format", "mpegts", "-segment_start_number", "1",
               os.path.join(dash_ts, "seg-%d.ts"))
        with open(os.path.join(dash_ts, "ts.mpd"), "w") as mpd:
            mpd.write('<?xml version="1.0"?>\n'
                      '<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" '
                      'profiles="urn:mpeg:dash:profile:mp2t-simple:2011" '
                      'mediaPresentationDuration="PT3S" minBufferTime="PT1S"><Period start="PT0S">'
                      '<AdaptationSet id="0" contentType="video" mimeType="video/mp2t">'
                      '<Representation id="av" bandwidth="400000" width="320" height="240" '
                      'codecs="avc1.640014,mp4a.40.2"><SegmentTemplate timescale="1000" '
                      'duration="1000" startNumber="1" media="seg-$Number$.ts"/>'
                      '</Representation></AdaptationSet></Period></MPD>\n')
        cls.serve(os.path.join(cls.folder, "origin"))
        cls.origin_port = cls.origin.port

    def expected(self, algorithm, stream=None, count=75):
        return self.ffmpeg_pictures(stream or self.stream, count, algorithm)

    def play_with_page_py(self, url, name):
        """page.py --play of the URL: its output and the MD5 of every picture it received."""
        md5s = os.path.join(self.folder, name + ".md5")
        first = os.path.join(self.folder, name + ".png")
        result = subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "page.py"),
                                 "--monitor-port", str(self.system.port), "--brand", BRAND,
                                 "--version", VERSION, "--play", url,
                                 "--seconds", "120", "--png", first, "--framemd5", md5s],
                                capture_output=True, text=True, timeout=180)
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertIn("event Player.StateChanged: playing", result.stdout)
        self.assertIn("event Player.StateChanged: ended", result.stdout)
        with open(first, "rb") as png:
            self.assertEqual(b"\x89PNG", png.read(4))
        with open(md5s) as lines:
            return [line.split(",")[2].strip() for line in lines]

    def test_page_py_plays_a_transport_stream_to_ffmpegs_pictures(self):
        ours = self.play_with_page_py("file://" + self.stream, "file")
        assert_pictures(self, self.expected("md5"), ours, 0.9)

    def joined_hls(self):
        """The HLS variant's segments joined into one transport stream (ffmpeg decodes that)."""
        hls = os.path.join(self.folder, "origin", "hls")
        joined = os.path.join(self.folder, "v0.ts")
        with open(joined, "wb") as out:
            for index in range(3):
                with open(os.path.join(hls, f"v0_{index}.ts"), "rb") as segment:
                    out.write(segment.read())
        return joined

    def test_page_py_plays_hls_from_the_origin_to_ffmpegs_pictures(self):
        url = f"http://127.0.0.1:{self.origin_port}/hls/master.m3u8?abrmode=vod"
        assert_pictures(self, self.expected("md5", self.joined_hls(), 75),
                        self.play_with_page_py(url, "hls"), 0.9)

    def test_page_py_plays_dash_from_the_origin_to_ffmpegs_pictures(self):
        manifest = os.path.join(self.folder, "origin", "dash", "manifest.mpd")
        url = f"http://127.0.0.1:{self.origin_port}/dash/manifest.mpd~abr.fmp4?abrmode=vod"
        assert_pictures(self, self.expected("md5", manifest, 75),
                        self.play_with_page_py(url, "dash"), 0.9)

    def test_page_py_plays_dash_of_transport_stream_segments_to_ffmpegs_pictures(self):
        # Its address names no fragmented-MP4 kind: the engine's transport-stream session reads it.
        segments = [os.path.join(self.folder, "origin", "dash-ts", f"seg-{n}.ts") for n in (1, 2, 3)]
        joined = os.path.join(self.folder, "dash-ts.ts")
        with open(joined, "wb") as out:
            for name in segments:
                with open(name, "rb") as segment:
                    out.write(segment.read())
        url = f"http://127.0.0.1:{self.origin_port}/dash-ts/ts.mpd?abrmode=vod"
        assert_pictures(self, self.expected("md5", joined, 75),
                        self.play_with_page_py(url, "dash-ts"), 0.9)

    def play_in_chromium(self, url, expected):
        play_in_chromium(self, self.system, url, expected)

    def test_the_reference_page_in_chromium_plays_a_transport_stream_to_ffmpegs_pictures(self):
        self.play_in_chromium("file://" + self.stream, self.expected("sha256"))

    def test_the_reference_page_in_chromium_plays_hls_from_the_origin_to_ffmpegs_pictures(self):
        url = f"http://127.0.0.1:{self.origin_port}/hls/master.m3u8?abrmode=vod"
        self.play_in_chromium(url, self.expected("sha256", self.joined_hls(), 75))

    def test_the_reference_page_in_chromium_plays_dash_from_the_origin_to_ffmpegs_pictures(self):
        manifest = os.path.join(self.folder, "origin", "dash", "manifest.mpd")
        url = f"http://127.0.0.1:{self.origin_port}/dash/manifest.mpd~abr.fmp4?abrmode=vod"
        self.play_in_chromium(url, self.expected("sha256", manifest, 75))


class PagePlays1080pOnSeveralDecodingThreads(SystemTestCase):
    """The brand's operator setting "player.multithreadedDecoding=1" turns on the players'
    multithreaded decoding (the streaming element's "using_multithreaded_decoder"): a page
    plays a 1920x1080 25 fps HLS variant (two 1 s segments), whose pictures come as ffmpeg
    decodes them, in order, as on one thread."""

    @classmethod
    def setUpClass(cls):
        root = os.path.join(cls.make_folder("page-threads-"), "origin")
        cls.big = make_hls(os.path.join(root, "big"), "master", 2, [(1920, 1080, 3000)], tone=440,
                           durations=(1, 1))
        cls.serve(root, settings=["player.multithreadedDecoding=1"])

    def test_a_1080p_variant_plays_to_ffmpegs_pictures_with_multithreaded_decoding(self):
        client = PageClient(self.system)
        try:
            created = client.call("CreatePlayer", {"playerKind": 0, "playerOption": {"optionKind": 0}})
            self.assertNotEqual(3, (created.get("header") or {}).get("severity"), created)
            player = created["playerId"]
            started = client.call("StartPlayback", {"url": self.origin.url("big/master.m3u8?abrmode=vod"),
                                                    "playerId": player})
            self.assertNotEqual(3, (started.get("header") or {}).get("severity"), started)
            ended = client.pump(lambda: 4 in client.states(player), 150)
            self.assertTrue(ended, f"no end; states {client.states(player)}")
            client.call("DestroyPlayer", {"playerId": player})
            frames = list(client.frames)
            dropped = client.dropped
            resumes = resumes_after_buffering(client.states(player))
        finally:
            client.close()
        variant = joined_segments(os.path.join(os.path.dirname(self.big), "master_0.m3u8"),
                                  os.path.join(self.folder, "big.ts"))
        self.assertEqual({(1920, 1080, 1)}, {(w, h, kind) for _, _, w, h, kind, _ in frames})
        # As on one thread (tools_page_control): an instrumented build decodes 1080p slower
        # than real time, and the page reads its pictures slower than they come, so there the
        # frame stream may drop some.
        if not SANITIZED:
            self.assertEqual(0, dropped, "pictures the frame stream dropped")
        md5s = [hashlib.md5(payload).hexdigest() for _, _, _, _, _, payload in frames]
        assert_pictures(self, self.ffmpeg_pictures(variant, 50), md5s, 0.0, resumes)


if __name__ == "__main__":
    unittest.main(verbosity=2)
