#!/usr/bin/env python3
"""A page plays a stream through the whole installed system.

The build is installed into a folder of its own (`cmake --install`, as the run command
installs it), its monitor started there with a data folder, a cache folder and a free port
of its own, and an ffmpeg-made transport stream (H.264 High + AAC-LC) is played:

- by scripts/page.py --play, whose framemd5 lines must be ffmpeg's decode of the stream;
- by scripts/page.py --play of an ffmpeg-made HLS presentation (master playlist, 2 s
  segments) served by the local test origin, through the adaptive-streaming engine: the
  pictures must be ffmpeg's decode of the segments joined;
- the same with an ffmpeg-made DASH presentation (fragmented MP4, video and audio apart);
- by the reference page tools/page/ in headless Chromium, which reports the SHA-256 of every
  picture it received to the page server; they must be ffmpeg's too, for the transport-stream
  file and the HLS and DASH presentations.

The player's first picture comes twice: once when the pipeline prerolls (a page shows it
while paused) and again when playback starts. The sound goes to GStreamer's fake audio sink
(the brand's operator setting "player.audioSink"), which keeps time as a sound output does:
a sink that takes sound as fast as it comes lets the audio run ahead of the pictures, and the
element then drops pictures as late.

Environment: SENTRAVA_BUILD_DIR (the build to install), SENTRAVA_SOURCE_DIR.
"""

import functools
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

SOURCE = os.environ.get("SENTRAVA_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BUILD = os.environ.get("SENTRAVA_BUILD_DIR", "")
PAGE_FOLDER = os.path.join(SOURCE, "tools", "page")
BRAND, VERSION = "pageplay", "1.0.0"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


def ffmpeg_hashes(stream, algorithm):
    """The per-picture hashes of ffmpeg's decode of the stream's video as 4:2:0 planes."""
    kind = "framemd5" if algorithm == "md5" else "framehash"
    extra = [] if algorithm == "md5" else ["-hash", algorithm]
    out = run(["ffmpeg", "-nostdin", "-v", "error", "-i", stream, "-map", "0:v", "-pix_fmt", "yuv420p",
               "-f", kind] + extra + ["-"]).stdout
    hashes = []
    for line in out.splitlines():
        if line.startswith("#") or not line.strip():
            continue
        value = line.split(",")[-1].strip()
        hashes.append(value.split("=")[-1])
    return hashes


class Reports(http.server.SimpleHTTPRequestHandler):
    """Serves the page's files; records the page's reports (GET /r/...)."""

    def do_GET(self):
        if self.path.startswith("/r/"):
            parsed = urllib.parse.urlparse(self.path)
            values = {k: v[-1] for k, v in urllib.parse.parse_qs(parsed.query).items()}
            with self.server.lock:
                self.server.reports.append((parsed.path[3:], values))
            self.send_response(204)
            self.end_headers()
            return
        super().do_GET()

    def log_message(self, *args):
        pass


class InstalledSystem:
    """The installed tree with its monitor running."""

    def __init__(self, folder):
        self.folder = folder
        self.stage = os.path.join(folder, "stage")
        run(["cmake", "--install", BUILD, "--prefix", self.stage])
        data = os.path.join(folder, "data")
        root = os.path.join(data, "sentrava", "LocalLow", "Arvenco", "Sentrava")
        self.port = free_port()
        for sub, lines in (("PlayerManager", [f"websocket.unsecured.ports={self.port}"]),
                           (BRAND, ["websocket.policy.port=0", "player.audioSink=fakeaudiosink"])):
            os.makedirs(os.path.join(root, sub))
            with open(os.path.join(root, sub, "sentrava.props"), "w") as props:
                props.write("\n".join(lines) + "\n")
        env = dict(os.environ, XDG_DATA_HOME=data, XDG_CACHE_HOME=os.path.join(folder, "cache"),
                   HOME=folder)
        env.pop("GST_REGISTRY", None)
        # The streaming plug-in and the server library each link the common library, and the
        # plug-in exports its symbols (the element's tests replace its engine factory through
        # them), so the server's copies interpose the plug-in's: AddressSanitizer calls that
        # a one-definition violation. Only this one check is off; every other report counts.
        options = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (options + ":" if options else "") + "detect_odr_violation=0"
        self.monitor = subprocess.Popen([os.path.join(self.stage, "bin", "ArvencoSentravaMonitor")],
                                        env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        line = self.monitor.stdout.readline()
        if f"listening on ws://127.0.0.1:{self.port}" not in line:
            self.stop()
            raise RuntimeError("the monitor did not start listening: " + line)

    def stop(self):
        self.monitor.send_signal(2)  # Ctrl-C: it stops its servers
        try:
            self.monitor.wait(60)
        except subprocess.TimeoutExpired:
            self.monitor.kill()
            self.monitor.wait()
        self.monitor.stdout.close()


class PagePlaysThroughTheSystem(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BUILD:
            raise RuntimeError("SENTRAVA_BUILD_DIR must name the build to install")
        cls.folder = tempfile.mkdtemp(prefix="page-play-", dir=os.environ.get("SENTRAVA_TEST_ROOT"))
        cls.stream = os.path.join(cls.folder, "clip.ts")
        run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "3",
             "-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-bf", "2",
             "-c:a", "aac", "-ac", "2", "-f", "mpegts", cls.stream])
        # An HLS presentation (master playlist, one variant of 2 s segments) from the local origin.
        hls = os.path.join(cls.folder, "origin", "hls")
        os.makedirs(hls)
        run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
             "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000", "-t", "6",
             "-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-g", "50", "-bf", "2",
             "-c:a", "aac", "-ac", "2", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
             "-hls_segment_filename", os.path.join(hls, "v0_%d.ts"), "-master_pl_name", "master.m3u8",
             os.path.join(hls, "v0.m3u8")])
        # A DASH presentation (SegmentTemplate with a timeline, 2 s fragmented-MP4 segments, video
        # and audio in adaptation sets of their own) from the same origin.
        dash = os.path.join(cls.folder, "origin", "dash")
        os.makedirs(dash)
        run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
             "-f", "lavfi", "-i", "sine=frequency=550:sample_rate=48000", "-t", "6",
             "-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-g", "50", "-bf", "2",
             "-c:a", "aac", "-ac", "2", "-f", "dash", "-seg_duration", "2", "-use_timeline", "1",
             "-use_template", "1", "-adaptation_sets", "id=0,streams=v id=1,streams=a",
             os.path.join(dash, "manifest.mpd")])
        cls.origin = subprocess.Popen([sys.executable, os.path.join(SOURCE, "streaming", "testing", "origin.py"),
                                       os.path.join(cls.folder, "origin")],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        cls.origin_port = int(cls.origin.stdout.readline().split()[1])
        cls.system = InstalledSystem(cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.system.stop()
        cls.origin.stdin.close()  # the origin ends when its input closes
        cls.origin.wait(30)
        cls.origin.stdout.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def expected(self, algorithm, stream=None, count=75):
        hashes = ffmpeg_hashes(stream or self.stream, algorithm)
        self.assertEqual(count, len(hashes))
        return [hashes[0]] + hashes  # the preroll picture, then every picture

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
        self.assertEqual(self.expected("md5"), self.play_with_page_py("file://" + self.stream, "file"))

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
        self.assertEqual(self.expected("md5", self.joined_hls(), 150), self.play_with_page_py(url, "hls"))

    def test_page_py_plays_dash_from_the_origin_to_ffmpegs_pictures(self):
        manifest = os.path.join(self.folder, "origin", "dash", "manifest.mpd")
        url = f"http://127.0.0.1:{self.origin_port}/dash/manifest.mpd~abr.fmp4?abrmode=vod"
        self.assertEqual(self.expected("md5", manifest, 150), self.play_with_page_py(url, "dash"))

    def play_in_chromium(self, url, expected):
        """The reference page in headless Chromium plays the URL; its pictures must be `expected`."""
        self.assertIsNotNone(shutil.which("chromium"), "chromium is not installed (scripts/setup.sh installs it)")
        pages = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                functools.partial(Reports, directory=PAGE_FOLDER))
        pages.reports, pages.lock = [], threading.Lock()
        threading.Thread(target=pages.serve_forever, daemon=True).start()
        query = urllib.parse.urlencode({"monitor": self.system.port, "brand": BRAND, "version": VERSION,
                                        "url": url, "autoplay": 1, "report": "/r/"})
        profile = tempfile.mkdtemp(prefix="profile-", dir=self.folder)
        browser = subprocess.Popen(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                    "--disable-background-networking", "--disable-component-update",
                                    "--disable-sync", "--no-first-run", "--remote-debugging-port=0",
                                    "--user-data-dir=" + profile,
                                    f"http://127.0.0.1:{pages.server_address[1]}/index.html?{query}"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            def frames():
                with pages.lock:
                    reports = list(pages.reports)
                done = [v for what, v in reports if what == "done"]
                failures = [v for what, v in reports if what == "failure"]
                got = {int(v["n"]): v for what, v in reports if what == "frame"}
                return done, failures, got, reports

            # Bounded by the test's own limit: the page reports "done" when the player ends.
            for _ in range(1500):
                done, failures, got, reports = frames()
                if failures or (done and len(got) >= int(done[0]["frames"])):
                    break
                time.sleep(0.1)
            self.assertEqual([], failures)
            self.assertTrue(done, f"the page never saw the end; it reported {reports[:20]}")
            ours = [got[n]["sha256"] for n in sorted(got)]
            self.assertEqual(sorted(got), list(range(len(got))))
            self.assertEqual(expected, ours)
            self.assertEqual({("320", "240", "1")}, {(v["width"], v["height"], v["format"]) for v in got.values()})
            states = [v.get("state") for what, v in reports if what == "event" and v.get("state") is not None]
            self.assertIn("2", states)  # playing
            self.assertEqual("4", states[-1])  # ended
        finally:
            browser.terminate()
            try:
                browser.wait(30)
            except subprocess.TimeoutExpired:
                browser.kill()
                browser.wait()
            pages.shutdown()
            pages.server_close()

    def test_the_reference_page_in_chromium_plays_a_transport_stream_to_ffmpegs_pictures(self):
        self.play_in_chromium("file://" + self.stream, self.expected("sha256"))

    def test_the_reference_page_in_chromium_plays_hls_from_the_origin_to_ffmpegs_pictures(self):
        url = f"http://127.0.0.1:{self.origin_port}/hls/master.m3u8?abrmode=vod"
        self.play_in_chromium(url, self.expected("sha256", self.joined_hls(), 150))

    def test_the_reference_page_in_chromium_plays_dash_from_the_origin_to_ffmpegs_pictures(self):
        manifest = os.path.join(self.folder, "origin", "dash", "manifest.mpd")
        url = f"http://127.0.0.1:{self.origin_port}/dash/manifest.mpd~abr.fmp4?abrmode=vod"
        self.play_in_chromium(url, self.expected("sha256", manifest, 150))


if __name__ == "__main__":
    unittest.main(verbosity=2)
