"""What the whole-system tests of the reference page share: the installed tree with its
monitor, the local test origin, ffmpeg's hashes, a page client driven step by step (the
functions of scripts/page.py) and the reference page in headless Chromium.

Every process started here is ended here, by its own handle; every port is a free one.
Environment: SENTRAVA_BUILD_DIR (the build to install), SENTRAVA_SOURCE_DIR.
"""

import functools
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

SOURCE = os.environ.get("SENTRAVA_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))
BUILD = os.environ.get("SENTRAVA_BUILD_DIR", "")
PAGE_FOLDER = os.path.join(SOURCE, "tools", "page")
BRAND, VERSION = "pageplay", "1.0.0"

sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import page  # noqa: E402  scripts/page.py


def sanitizer_of_build():
    """The sanitizer the installed build is instrumented with ("address" is the test
    command's, "thread" ThreadSanitizer's), "" for none."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("SENTRAVA_SANITIZE:"):
                return line.split("=", 1)[1].strip()
    return ""


# An instrumented build may fall behind real time, and then the player drops late pictures (more
# than 100 ms late for the sink), as it must: the tests then allow such gaps.
SANITIZER = sanitizer_of_build() if BUILD else ""
SANITIZED = bool(SANITIZER)
# ThreadSanitizer's build plays many times slower than real time: the player drops most late
# pictures, the last ones of a presentation among them. There the tests check that the
# pictures that come are ffmpeg's, in order, not how many come; what the build is for is that
# no process of the installed system reports a race (InstalledSystem.stop).
THREAD_SANITIZED = SANITIZER == "thread"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


def end(process, seconds):
    """Waits up to `seconds` for a process asked to end, then kills it; reaped either way."""
    try:
        process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def declared_rates(master):
    """The BANDWIDTH of each variant of a master playlist, in order."""
    with open(master) as text:
        return [int(m) for m in re.findall(r"BANDWIDTH=(\d+)", text.read())]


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


def thread_stacks(pid):
    """Every thread's stack of a running process, read by gdb (a failure's diagnostic only;
    gdb is installed by scripts/setup.sh): the text, or why there is none."""
    if not shutil.which("gdb"):
        return "gdb is not installed\n"
    try:
        read = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 40"],
                              capture_output=True, text=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"gdb did not read the stacks: {error}\n"
    lines = [line for line in read.stdout.splitlines(True) if not line.startswith("[New LWP")]
    return "".join(lines) if "Thread" in read.stdout else f"gdb read no stacks: {read.stderr[-2000:]}\n"


class Reports(http.server.SimpleHTTPRequestHandler):
    """Serves the page's files; records the page's reports (GET /r/...)."""

    def do_GET(self):
        if self.path.startswith("/r/"):
            parsed = urllib.parse.urlparse(self.path)
            values = {k: v[-1] for k, v in urllib.parse.parse_qs(parsed.query).items()}
            with self.server.lock:
                self.server.reports.append((parsed.path[3:], values))
                self.server.lock.notify_all()
            self.send_response(204)
            self.end_headers()
            return
        super().do_GET()

    def log_message(self, *args):
        pass


class InstalledSystem:
    """The installed tree with its monitor running; `settings` are further lines of the
    brand's operator settings."""

    def __init__(self, folder, settings=()):
        self.folder = folder
        self.stage = os.path.join(folder, "stage")
        run(["cmake", "--install", BUILD, "--prefix", self.stage])
        data = os.path.join(folder, "data")
        root = os.path.join(data, "sentrava", "LocalLow", "Arvenco", "Sentrava")
        self.port = free_port()
        # Each process's log group writes a file of the folder's "logs" (named
        # <group>.<user>.log), so a failed case can show them.
        logs = os.path.join(folder, "logs")
        os.makedirs(logs)
        def log_files(*groups):
            return [f"{group}.log.file={os.path.join(logs, group)}" for group in groups]
        for sub, lines in (("PlayerManager", [f"websocket.unsecured.ports={self.port}",
                                              *log_files("monitor")]),
                           (BRAND, ["websocket.policy.port=0", "player.audioSink=fakeaudiosink",
                                    *log_files("varn", "Lumetta", "TSP"), *settings])):
            os.makedirs(os.path.join(root, sub))
            with open(os.path.join(root, sub, "sentrava.props"), "w") as props:
                props.write("\n".join(lines) + "\n")
        env = dict(os.environ, XDG_DATA_HOME=data, XDG_CACHE_HOME=os.path.join(folder, "cache"),
                   HOME=folder)
        env.pop("GST_REGISTRY", None)
        # The processes' standard error (the monitor's, which its main programs inherit) goes
        # to a log file of the folder, so a failed case shows what a process that died wrote:
        # AddressSanitizer's report, or the stack of an abort, which it is asked to print
        # (handle_abort; the process still ends, with status 1 in place of SIGABRT's), and
        # the stack of undefined behaviour. Leaks are not looked for: every main program that
        # ends would report those of the libraries GStreamer loads, burying the rest.
        # ThreadSanitizer writes its reports into files of the folder instead, and stop() fails
        # on any. These processes run for minutes: a longer history keeps the stacks of earlier
        # accesses, which the suppressions of GStreamer's hand-overs are matched against.
        self.standard_error = os.path.join(logs, "standard-error.log")
        if SANITIZER == "address":
            options = env.get("ASAN_OPTIONS", "")
            env["ASAN_OPTIONS"] = (options + ":" if options else "") + "handle_abort=1:detect_leaks=0"
            options = env.get("UBSAN_OPTIONS", "")
            env["UBSAN_OPTIONS"] = (options + ":" if options else "") + "print_stacktrace=1"
        self.reports = os.path.join(folder, "tsan")
        if THREAD_SANITIZED:
            os.makedirs(self.reports)
            options = env.get("TSAN_OPTIONS", "")
            env["TSAN_OPTIONS"] = ((options + ":" if options else "") + "history_size=4:" +
                                   "log_path=" + os.path.join(self.reports, "report"))
        self.stacks_shown = False
        with open(self.standard_error, "ab") as standard_error:
            self.monitor = subprocess.Popen([os.path.join(self.stage, "bin", "ArvencoSentravaMonitor")],
                                            env=env, stdout=subprocess.PIPE, stderr=standard_error,
                                            text=True)
        line = self.monitor.stdout.readline()
        if f"listening on ws://127.0.0.1:{self.port}" not in line:
            self.stop()
            raise RuntimeError("the monitor did not start listening: " + line)

    def monitor_children(self):
        """The process ids of the monitor's children (started by any of its threads); a thread
        that ends meanwhile is passed over."""
        pids = []
        tasks = f"/proc/{self.monitor.pid}/task"
        for task in os.listdir(tasks):
            try:
                with open(os.path.join(tasks, task, "children")) as children:
                    pids += [int(p) for p in children.read().split()]
            except OSError:
                continue
        return pids

    def show_stacks(self):
        """The thread stacks of the monitor's children (the main programs) on standard error,
        once per system: at the first request they left unanswered, while they still wait."""
        if self.stacks_shown:
            return
        self.stacks_shown = True
        for pid in self.monitor_children():
            sys.stderr.write(f"==== the thread stacks of process {pid}, which did not answer\n")
            sys.stderr.write(thread_stacks(pid))

    def stop(self):
        self.monitor.send_signal(2)  # Ctrl-C: it stops its servers
        end(self.monitor, 60)
        self.monitor.stdout.close()
        if THREAD_SANITIZED:
            reports = sorted(os.listdir(self.reports))
            if reports:
                with open(os.path.join(self.reports, reports[0]), errors="replace") as report:
                    text = "".join(report.readlines()[:80])
                raise AssertionError(f"ThreadSanitizer reported in {len(reports)} processes of "
                                     f"the installed system; the first:\n{text}")


class Origin:
    """The local test origin (streaming/testing/origin.py) serving a folder."""

    def __init__(self, root):
        self.process = subprocess.Popen([sys.executable, os.path.join(SOURCE, "streaming", "testing", "origin.py"), root],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline().split()[1])

    def url(self, path):
        return f"http://127.0.0.1:{self.port}/{path.lstrip('/')}"

    def control(self, what):
        with urllib.request.urlopen(self.url("/_control/" + what), timeout=10) as answer:
            return answer.read().decode()

    def log(self):
        """The request log: (method, path, range, origin clock) per request (the origin's
        further columns, such as the client's address, are left out)."""
        return [tuple(line.split("\t")[:4]) for line in self.control("log").splitlines() if line]

    def stop(self, wait=True):
        """Ends the origin (it ends when its input closes). Its server notices within half a
        second; without `wait` the caller goes on meanwhile and calls `reap` later."""
        self.process.stdin.close()
        if wait:
            self.reap()

    def reap(self):
        end(self.process, 30)
        self.process.stdout.close()


def make_hls(folder, name, seconds, variants, tone=330, segment_type="mpegts", extra=(), durations=None):
    """An ffmpeg-made HLS presentation in folder: one master playlist `name`.m3u8 and per
    variant (width, height, video kbit/s) a media playlist `name`_<i>.m3u8 of 2 s segments
    (or of the whole seconds `durations` gives, one a segment, in order; `seconds` is then
    their sum), H.264 High + AAC-LC, all variants cut from one source at the same times."""
    os.makedirs(folder, exist_ok=True)
    largest = max(variants, key=lambda v: v[0] * v[1])
    if durations is None:
        gop, cutting = ["-g", "50", "-keyint_min", "50"], ["-hls_time", "2"]
    else:
        if sum(durations) != seconds or min(durations) < 1:
            raise ValueError(f"segments of {durations} s for {seconds} s")
        # A key picture where each segment begins and nowhere else; the muxer cuts at the first
        # key picture at or after each whole second, so at those.
        starts = [sum(durations[:i]) for i in range(len(durations))]
        gop = ["-g", str(25 * max(durations)), "-keyint_min", str(25 * max(durations)),
               "-force_key_frames", ",".join(str(t) for t in starts)]
        cutting = ["-hls_time", "1"]
    args = ["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi",
            "-i", f"testsrc2=size={largest[0]}x{largest[1]}:rate=25",
            "-f", "lavfi", "-i", f"sine=frequency={tone}:sample_rate=48000", "-t", str(seconds)]
    streams = []
    for index, (width, height, rate) in enumerate(variants):
        args += ["-map", "0:v", "-map", "1:a"]
        args += [f"-s:v:{index}", f"{width}x{height}", f"-b:v:{index}", f"{rate}k",
                 f"-maxrate:v:{index}", f"{rate}k", f"-bufsize:v:{index}", f"{2 * rate}k"]
        streams.append(f"v:{index},a:{index}")
    args += ["-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", *gop,
             "-sc_threshold", "0", "-bf", "2",
             "-c:a", "aac", "-ac", "2", "-b:a", "96k", "-f", "hls", *cutting,
             "-hls_playlist_type", "vod", "-hls_segment_type", segment_type,
             "-var_stream_map", " ".join(streams), "-master_pl_name", f"{name}.m3u8",
             "-hls_segment_filename", os.path.join(folder, f"{name}_%v_%d." + ("m4s" if segment_type == "fmp4" else "ts")),
             *extra, os.path.join(folder, f"{name}_%v.m3u8")]
    run(args)
    return os.path.join(folder, f"{name}.m3u8")


def joined_segments(playlist, out):
    """The segments of a media playlist joined into one file (ffmpeg decodes that)."""
    folder = os.path.dirname(playlist)
    with open(playlist) as text, open(out, "wb") as joined:
        names = [line.strip() for line in text if line.strip() and not line.startswith("#")]
        for name in names:
            with open(os.path.join(folder, name), "rb") as segment:
                joined.write(segment.read())
    return out


class SystemTestCase(unittest.TestCase):
    """A test class over one installed system and its own folder. Its `setUpClass` calls
    `make_folder`, makes its streams there and calls `serve`; what has been started is
    stopped, and the folder removed, when the class ends, after a failed set-up too."""

    @classmethod
    def make_folder(cls, prefix):
        if not BUILD:
            raise RuntimeError("SENTRAVA_BUILD_DIR must name the build to install")
        cls.folder = tempfile.mkdtemp(prefix=prefix, dir=os.environ.get("SENTRAVA_TEST_ROOT"))
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        # Cleanups run last first: the logs are shown before the folder goes.
        cls.failed = False
        cls.addClassCleanup(cls.show_logs_after_a_failure)
        return cls.folder

    def run(self, result=None):
        failed = (lambda: result.failures + result.errors) if result else (lambda: [])
        before = list(failed())
        outcome = super().run(result)
        new = [entry for entry in failed() if entry not in before]
        if new:
            type(self).failed = True
            # At once, not only in the summary at the end: a later case that hangs until the
            # test's time limit would leave this one's cause unprinted.
            for _, text in new:
                sys.stderr.write(f"\n==== {self.id()}\n{text}")
            if not getattr(type(self), "logs_shown", False):
                type(self).logs_shown = True
                type(self).show_logs_after_a_failure(once=True)
        return outcome

    @classmethod
    def show_logs_after_a_failure(cls, lines=200, once=False):
        """After a failed case, the last lines of every log file the installed system wrote
        (the monitor's, the main program's, the player's), so the cause can be read from the
        test's output once its folder is gone: at the first failed case, and again at the end
        of the class when it failed."""
        if not getattr(cls, "failed", False) or not getattr(cls, "folder", None):
            return
        sys.stderr.write("==== the logs " + ("at the first failed case" if once else "at the end") + "\n")
        for top, _, files in sorted(os.walk(cls.folder)):
            for name in sorted(files):
                if not name.endswith(".log"):
                    continue
                path = os.path.join(top, name)
                try:
                    with open(path, errors="replace") as log:
                        tail = log.readlines()[-lines:]
                except OSError:
                    continue
                sys.stderr.write(f"==== {os.path.relpath(path, cls.folder)} (last {len(tail)} lines)\n")
                sys.stderr.writelines(tail)

    @classmethod
    def serve(cls, root=None, settings=()):
        """The origin over root (none without one), then the installed system (with the
        brand's further operator `settings`)."""
        if root is not None:
            cls.origin = Origin(root)
            cls.addClassCleanup(cls.origin.stop)
        cls.system = InstalledSystem(cls.folder, settings)
        cls.addClassCleanup(cls.system.stop)

    def ffmpeg_pictures(self, stream, count, algorithm="md5"):
        """What a player shows of the stream: the hashes of ffmpeg's pictures, `count` of
        them, the first twice (the preroll picture, then every picture)."""
        hashes = ffmpeg_hashes(stream, algorithm)
        self.assertEqual(count, len(hashes))
        return [hashes[0]] + hashes


class PageClient:
    """A page's connection to the running system, driven a step at a time: the monitor's
    answer, the server's WebSocket after "Init", and the players it creates."""

    def __init__(self, system, timeout=60):
        self.system = system
        self.monitor = page.WebSocket(system.port, ["SvDrm.WebSockets"], timeout, "the monitor")
        answer = page.connect(self.monitor, BRAND, VERSION)
        self.server = page.WebSocket(int(answer["wsPort"]),
                                     ["SvDrm.WebSockets", "osusername." + answer["osUsername"]],
                                     timeout, "the server")
        self.watched(lambda: page.call(self.server, "Init", {"initText": VERSION}, 1))
        self.next_id = 100
        self.events = []    # (seconds since the client began, method, decoded params)
        self.frames = []    # (seconds, sequence, width, height, format, payload)
        self.dropped = 0    # pictures the server's frame stream dropped
        self.begin = time.monotonic()

    def message(self, binary, data):
        now = time.monotonic() - self.begin
        if binary:
            words = page.FRAME_HEADER.unpack_from(data)
            size, sequence, _, payload_size, width, height = words[:6]
            self.frames.append((now, sequence, width, height, words[7], data[size:size + payload_size]))
            self.dropped += words[12]  # pictures the server dropped before this one
            return
        note = json.loads(data)
        self.events.append((now, note.get("method", ""), page.decoded(note.get("params") or {})))

    def watched(self, request):
        """request(), with the main programs' thread stacks shown when it goes unanswered."""
        try:
            return request()
        except page.Failure as failure:
            if "did not answer in time" in str(failure):
                self.system.show_stacks()
            raise

    def call(self, method, params):
        self.next_id += 1
        return self.watched(lambda: page.call(self.server, method, params, self.next_id, self.message))

    def pump(self, until, seconds):
        """Receives messages until `until()` holds or `seconds` pass; whether it held."""
        end = time.monotonic() + seconds
        self.server.sock.settimeout(0.2)
        try:
            while not until():
                if time.monotonic() > end:
                    return False
                try:
                    self.message(*self.server.receive_message())
                except page.Failure as failure:
                    if "did not answer in time" not in str(failure):
                        raise
            return True
        finally:
            self.server.sock.settimeout(60)

    def states(self, player, since=0):
        """The player's states the page was told, from its `since`-th event on."""
        return [p.get("playerState") for _, m, p in self.events[since:]
                if m == "Player.StateChanged" and p.get("playerId", player) == player]

    def close(self):
        self.server.close()
        try:
            page.call(self.monitor, "Monitor.Disconnect", {}, 2)
        finally:
            self.monitor.close()


def resumes_after_buffering(states):
    """How often the player, once playing, paused for buffering and played on, in the
    Player.StateChanged states a page saw (playing 2, buffering 3)."""
    later = states[states.index(2):] if 2 in states else []
    return sum(1 for a, b in zip(later, later[1:]) if a == 3 and b == 2)


def assert_pictures(test, expected, ours, share, resumes=0):
    """The pictures must be ffmpeg's, frame for frame. An instrumented build (the test
    command's) may fall behind real time, and then the player drops late pictures, as it
    must, and the page may read too slowly for the frame stream, which drops pictures too:
    there, those that come must be ffmpeg's in order, none twice but the preroll picture, at
    least `share` of them. A player that paused for buffering and played on shows the picture
    that ends the pause twice (its paused sink prerolls it, then plays it): `resumes` such
    pictures may come twice in a row."""
    if not SANITIZED:
        test.assertEqual(expected, ours)
        return
    test.assertEqual(expected[0], ours[0])
    positions = [expected.index(h, 1) if h in expected[1:] else -1 for h in ours[1:]]
    test.assertNotIn(-1, positions, "a picture that is none of ffmpeg's")
    repeats = [i for i, (a, b) in enumerate(zip(positions, positions[1:])) if a == b]
    test.assertLessEqual(len(repeats), resumes,
                         f"pictures repeated at {repeats} without a pause for buffering")
    positions = [p for i, p in enumerate(positions) if i not in repeats]
    test.assertEqual(sorted(set(positions)), positions)
    if THREAD_SANITIZED:
        share = 0.0  # see THREAD_SANITIZED
    test.assertGreaterEqual(len(positions), max(2, share * (len(expected) - 1)))


def play_in_chromium(test, system, url, expected, size=("320", "240"), settings=None):
    """The reference page in headless Chromium plays the URL (with the page's further
    `settings`, e.g. maxBitrate); its pictures must be `expected` (the SHA-256 of each 4:2:0
    picture, in order; in an instrumented build nine in ten of them, see assert_pictures)."""
    test.assertIsNotNone(shutil.which("chromium"), "chromium is not installed (scripts/setup.sh installs it)")
    pages = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Reports, directory=PAGE_FOLDER))
    pages.reports, pages.lock = [], threading.Condition()  # notified on every report
    threading.Thread(target=pages.serve_forever, daemon=True).start()
    query = urllib.parse.urlencode({"monitor": system.port, "brand": BRAND, "version": VERSION,
                                    "url": url, "autoplay": 1, "report": "/r/", **(settings or {})})
    profile = tempfile.mkdtemp(prefix="profile-", dir=system.folder)
    browser = subprocess.Popen(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                "--disable-background-networking", "--disable-component-update",
                                "--disable-sync", "--no-first-run", "--remote-debugging-port=0",
                                "--user-data-dir=" + profile,
                                f"http://127.0.0.1:{pages.server_address[1]}/index.html?{query}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def frames():
            reports = list(pages.reports)
            done = [v for what, v in reports if what == "done"]
            failures = [v for what, v in reports if what == "failure"]
            got = {int(v["n"]): v for what, v in reports if what == "frame"}
            return done, failures, got, reports

        def finished():
            done, failures, got, reports = frames()
            ended = any(what == "event" and v.get("state") == "4" for what, v in reports)
            return failures or (done and ended and len(got) >= int(done[0]["frames"]))

        # The page reports "done" when the player ends, right after the "ended" state (two
        # requests, which may come in either order) and before the last pictures' hashes; each
        # report wakes the wait, whose limit is only a guard against a page that never ends.
        with pages.lock:
            pages.lock.wait_for(finished, timeout=150)
            done, failures, got, reports = frames()
        test.assertEqual([], failures)
        test.assertTrue(done, f"the page never saw the end; it reported {reports[:20]}")
        ours = [got[n]["sha256"] for n in sorted(got)]
        test.assertEqual(sorted(got), list(range(len(got))))
        assert_pictures(test, expected, ours, 0.9)
        test.assertEqual({(size[0], size[1], "1")}, {(v["width"], v["height"], v["format"]) for v in got.values()})
        states = [v.get("state") for what, v in reports if what == "event" and v.get("state") is not None]
        test.assertIn("2", states)  # playing
        test.assertEqual("4", states[-1])  # ended
        return reports
    finally:
        browser.terminate()
        end(browser, 30)
        pages.shutdown()
        pages.server_close()
