#!/usr/bin/env python3
"""A page drives players through the whole installed system, a request at a time.

One installed system (its own monitor, data folder and port) and one local test origin serve
every case; the page is a `PageClient` (the functions of scripts/page.py):

- an ffmpeg-made HLS master of three variants (2 s segments, 16 s), and its first three
  segments as a presentation of their own (the cases that play to the end play that one:
  playback takes real time): the thresholds the page sets ("SetAbrSettings") pin the middle
  variant, whose raw 4:2:0 pictures must be ffmpeg's decode of that variant frame for frame;
  the events come in order and the position the page reads advances with the wall clock;
- a 1920x1080 25 fps variant (two 1 s segments), the same way;
- an ffmpeg-made MPEG-TS file served over HTTP (it plays as a playlist of itself), H.264 + AAC
  and MPEG-2 video + MPEG audio Layer II (our MPEG-2 inverse DCT is not ffmpeg's, so those
  pictures are compared by PSNR);
- a fragmented-MP4 HLS variant that carries video and audio in its segments (its URL names
  the kind before the engine's cut marker, "~abr.fmp4");
- seek, pause, resume, stop and destroy of a player; a page that goes away releases its
  player in the main program.

Environment: SENTRAVA_BUILD_DIR (the build to install), SENTRAVA_SOURCE_DIR.
"""

import errno
import hashlib
import math
import os
import select
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from system import (SANITIZED, PageClient, SystemTestCase, assert_pictures,  # noqa: E402
                    declared_rates, joined_segments, make_hls, play_in_chromium,
                    resumes_after_buffering, run)

STOPPED, PAUSED, PLAYING, ENDED = 0, 1, 2, 4


# Three variants (width, height, video kbit/s); the thresholds pin the middle one.
VARIANTS = [(320, 180, 300), (640, 360, 800), (1280, 720, 2000)]
PINNED = 1
# The top variant's pictures are never compared (the thresholds and the bit-rate limit keep
# the player below it): x264's quicker preset makes it in a fraction of the time.
TOP_PRESET = ("-preset:v:2", "veryfast")
# The segments of the short presentation cut from the 16 s one.
SHORT_SEGMENTS = 3


def i420_md5s(frames):
    return [hashlib.md5(payload).hexdigest() for _, _, _, _, _, payload in frames]


class PageDrivesPlayers(SystemTestCase):
    @classmethod
    def setUpClass(cls):
        root = os.path.join(cls.make_folder("page-control-"), "origin")
        cls.master = make_hls(os.path.join(root, "three"), "master", 16, VARIANTS, extra=TOP_PRESET)
        cls.short = cut_presentation(cls.master, "short", SHORT_SEGMENTS)
        cls.big = make_hls(os.path.join(root, "big"), "master", 2, [(1920, 1080, 3000)], tone=440,
                           durations=(1, 1))
        cls.clip = os.path.join(root, "clip.ts")
        run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
             "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000", "-t", "2",
             "-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-bf", "2",
             "-c:a", "aac", "-ac", "2", "-f", "mpegts", cls.clip])
        cls.mpeg2 = os.path.join(root, "mpeg2.ts")
        run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
             "-f", "lavfi", "-i", "sine=frequency=550:sample_rate=48000", "-t", "2",
             "-c:v", "mpeg2video", "-b:v", "2M", "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p",
             "-c:a", "mp2", "-b:a", "192k", "-ac", "2", "-f", "mpegts", cls.mpeg2])
        cls.fmp4 = make_hls(os.path.join(root, "fmp4"), "master", 4, [(320, 240, 500)], tone=770,
                            segment_type="fmp4")
        cls.serve(root)

    def setUp(self):
        self.page = PageClient(self.system)

    def tearDown(self):
        # The next case plays with no thresholds.
        self.page.call("SetAbrSettings", {"abrSettings": {
            "firstThresholds": {"firstValue1": 0}, "secondThresholds": {"secondValue1": 0}}})
        self.page.close()

    def lowest_variant(self, master):
        """The declared bit rate of a presentation's lowest variant, and its segments joined
        into one file."""
        lowest = declared_rates(master)[0]
        name = os.path.basename(master)[:-len(".m3u8")]
        variant = joined_segments(os.path.join(os.path.dirname(master), f"{name}_0.m3u8"),
                                  os.path.join(self.folder, f"{name}_lowest.ts"))
        return lowest, variant

    def create(self):
        created = self.page.call("CreatePlayer", {"playerKind": 0, "playerOption": {"optionKind": 0}})
        self.assertNotEqual(3, (created.get("header") or {}).get("severity"), created)
        return created["playerId"]

    def start(self, player, url):
        started = self.page.call("StartPlayback", {"url": url, "playerId": player})
        self.assertNotEqual(3, (started.get("header") or {}).get("severity"), started)

    def play_to_the_end(self, player, url, seconds=150):
        self.start(player, url)
        ended = self.page.pump(lambda: ENDED in self.page.states(player), seconds)
        self.assertTrue(ended, f"no end; states {self.page.states(player)}")
        self.page.call("DestroyPlayer", {"playerId": player})
        return list(self.page.frames)

    def test_thresholds_pin_the_middle_of_three_variants_to_ffmpegs_pictures(self):
        # The thresholds of a player take effect when its pipeline opens (a player's own ones
        # are for a pipeline that is open already): the page sets the defaults first.
        bandwidths = declared_rates(self.short)
        self.assertEqual(len(VARIANTS), len(bandwidths))
        low, high = bandwidths[PINNED - 1] + 1, bandwidths[PINNED + 1] - 1
        answer = self.page.call("SetAbrSettings", {"abrSettings": {
            "firstThresholds": {"firstValue1": high}, "secondThresholds": {"secondValue1": low}}})
        self.assertNotEqual(3, (answer.get("header") or {}).get("severity"), answer)
        player = self.create()
        url = self.origin.url("three/short.m3u8?abrmode=vod")
        self.origin.control("reset")  # the request log from here on
        frames = self.play_to_the_end(player, url)
        variant = joined_segments(os.path.join(os.path.dirname(self.short), f"short_{PINNED}.m3u8"),
                                  os.path.join(self.folder, "pinned.ts"))
        # Only the pinned variant's segments were fetched, and its pictures came.
        fetched = {path for _, path, _, _ in self.origin.log() if path.startswith("/three/") and path.endswith(".ts")}
        self.assertEqual({f"master_{PINNED}"}, {os.path.basename(p).rsplit("_", 1)[0] for p in fetched})
        width, height = VARIANTS[PINNED][:2]
        self.assertEqual({(width, height, 1)}, {(w, h, kind) for _, _, w, h, kind, _ in frames})
        self.assert_played(player, self.ffmpeg_pictures(variant, 50 * SHORT_SEGMENTS), frames, 0.9)

    def test_the_reference_page_in_chromium_plays_the_variant_its_highest_bit_rate_allows(self):
        lowest, variant = self.lowest_variant(self.short)
        play_in_chromium(self, self.system, self.origin.url("three/short.m3u8?abrmode=vod"),
                         self.ffmpeg_pictures(variant, 50 * SHORT_SEGMENTS, "sha256"), size=("320", "180"),
                         settings={"maxBitrate": lowest})

    def test_a_1080p_variant_plays_to_ffmpegs_pictures(self):
        player = self.create()
        frames = self.play_to_the_end(player, self.origin.url("big/master.m3u8?abrmode=vod"))
        variant = joined_segments(os.path.join(os.path.dirname(self.big), "master_0.m3u8"),
                                  os.path.join(self.folder, "big.ts"))
        self.assertEqual({(1920, 1080, 1)}, {(w, h, kind) for _, _, w, h, kind, _ in frames})
        # An instrumented build decodes 1080p slower than real time, and the page reads its
        # pictures slower than they come: there the frame stream may drop some.
        if not SANITIZED:
            self.assertEqual(0, self.page.dropped, "pictures the frame stream dropped")
        self.assert_played(player, self.ffmpeg_pictures(variant, 50), frames, 0.0)

    def test_a_transport_stream_file_over_http_plays_to_ffmpegs_pictures(self):
        player = self.create()
        frames = self.play_to_the_end(player, self.origin.url("clip.ts?abrmode=vod"))
        self.assert_played(player, self.ffmpeg_pictures(self.clip, 50), frames, 0.9)

    def test_an_mpeg2_transport_stream_over_http_plays_close_to_ffmpegs_pictures(self):
        player = self.create()
        frames = self.play_to_the_end(player, self.origin.url("mpeg2.ts?abrmode=vod"))
        self.assertEqual({(320, 240, 1)}, {(w, h, kind) for _, _, w, h, kind, _ in frames})
        reference = ffmpeg_planes(self.mpeg2, 320 * 240 * 3 // 2)
        self.assertEqual(50, len(reference))
        ours = [payload for _, _, _, _, _, payload in frames]
        self.assertGreaterEqual(psnr(reference[0], ours[0]), MPEG2_PSNR)  # the preroll picture
        if not SANITIZED:
            self.assertEqual(len(reference), len(ours) - 1)
        # Each picture is the ffmpeg picture of its place (later ones may be dropped only in
        # an instrumented build): matched in order, none twice.
        at = 0
        for index, picture in enumerate(ours[1:]):
            while at < len(reference) and psnr(reference[at], picture) < MPEG2_PSNR:
                self.assertTrue(SANITIZED, f"picture {index} is not ffmpeg's picture {at}")
                at += 1
            self.assertLess(at, len(reference), f"picture {index} is none of ffmpeg's")
            at += 1
        self.assertGreaterEqual(len(ours) - 1, 0.9 * len(reference))

    def test_a_fragmented_mp4_hls_variant_plays_to_ffmpegs_pictures(self):
        player = self.create()
        frames = self.play_to_the_end(player, self.origin.url("fmp4/master.m3u8~abr.fmp4?abrmode=vod"))
        variant = os.path.join(os.path.dirname(self.fmp4), "master_0.m3u8")
        self.assertEqual({(320, 240, 1)}, {(w, h, kind) for _, _, w, h, kind, _ in frames})
        self.assert_played(player, self.ffmpeg_pictures(variant, 100), frames, 0.9)

    def assert_played(self, player, expected, frames, share):
        """The player's pictures are `expected` (see system.assert_pictures), a picture twice
        for each time it paused for buffering and played on."""
        assert_pictures(self, expected, i420_md5s(frames), share,
                        resumes_after_buffering(self.page.states(player)))

    def position(self, player):
        answer = self.page.call("GetPosition", {"playerId": player})
        return answer.get("position")

    def flushed_position(self, player):
        """The position, read by a round trip, and the pictures come when its answer came: the
        server sends its answer after the pictures it sent before it."""
        position = self.position(player)
        return position, len(self.page.frames)

    def pump_until_position(self, player, least, seconds):
        """Reads the position, taking the messages meanwhile, until it is `least` or more;
        whether it got there within `seconds` (a hang guard). While a seek still positions
        the player, its answer may carry no position yet: that is not there yet either."""
        end = time.monotonic() + seconds
        while True:
            position = self.position(player)
            if position is not None and position >= least:
                return True
            if time.monotonic() > end:
                return False
            self.page.pump(lambda: False, 0.1)

    def pump_for(self, seconds):
        end = time.monotonic() + seconds
        self.page.pump(lambda: time.monotonic() >= end, seconds + 1)

    def test_pause_resume_seek_stop_and_destroy(self):
        # The lowest variant of the 16 s presentation: ffmpeg's pictures with their times.
        lowest, variant = self.lowest_variant(self.master)
        self.page.call("SetAbrSettings", {"abrSettings": {"firstThresholds": {"firstValue1": lowest}}})
        times = ffmpeg_times(variant)
        player = self.create()
        self.start(player, self.origin.url("three/master.m3u8?abrmode=vod"))
        self.assertTrue(self.page.pump(lambda: PLAYING in self.page.states(player), 60),
                        f"never playing; states {self.page.states(player)}")

        # The position follows the wall clock while playing (within 10%).
        self.pump_for(1)
        first, since = self.position(player), time.monotonic()
        self.pump_for(3)
        second, wall = self.position(player), (time.monotonic() - since) * 1000
        self.assertLess(abs((second - first) - wall), 0.1 * wall, (first, second, wall))

        # Paused: the state says so, the position stands and no picture comes. The server
        # answers a call after the pictures it sent before it, so the answer of the first
        # round trip follows a picture that was on its way at the pause, and that of the
        # second every picture sent while paused. The paused sink shows the picture it holds
        # (and plays it again on the resume), just after the state: one that comes after the
        # first answer must be that one.
        self.page.call("PlayerOperationB", {"playerId": player})
        self.assertTrue(self.page.pump(lambda: self.page.states(player)[-1] == PAUSED, 30),
                        f"not paused; states {self.page.states(player)}")
        held, pictures = self.flushed_position(player)
        stood, paused_pictures = self.flushed_position(player)
        self.assertLessEqual(abs(stood - held), 40)
        late = i420_md5s(self.page.frames[pictures:paused_pictures])
        self.assertLessEqual(len(late), 1, "pictures came while paused")

        # Resumed: playing again, the position moves on from where it stood.
        self.page.call("PlayerOperationC", {"playerId": player})
        self.assertTrue(self.page.pump(lambda: self.page.states(player)[-1] == PLAYING, 30),
                        f"not playing again; states {self.page.states(player)}")
        self.assertTrue(self.page.pump(lambda: len(self.page.frames) > paused_pictures, 30),
                        "no picture after the resume")
        if late:
            self.assertEqual(late, i420_md5s(self.page.frames[paused_pictures:paused_pictures + 1]),
                             "a picture came while paused that is not the paused sink's own")
        self.assertTrue(self.pump_until_position(player, held + 500, 30),
                        f"the position stays at {self.position(player)}, paused at {held}")

        # A seek to 12 s: the answer names where it went; the first picture after it is
        # ffmpeg's picture of a time within one segment (2 s) of 12 s.
        sought = self.page.call("Seek", {"playerId": player, "position": 12000})
        before = len(self.page.frames)  # pictures sent before the seek completed may come first
        self.assertNotEqual(3, (sought.get("header") or {}).get("severity"), sought)
        self.assertLessEqual(abs(sought["seekValue2"] - 12000), 2000, sought)  # where it went
        self.assertTrue(self.page.pump(lambda: len(self.page.frames) > before, 60), "no picture after the seek")
        md5 = hashlib.md5(self.page.frames[before][5]).hexdigest()
        self.assertIn(md5, times, "the first picture after the seek is none of ffmpeg's")
        self.assertLessEqual(abs(times[md5] - 12.0), 2.0, times[md5])
        self.assertTrue(self.pump_until_position(player, 10001, 30),
                        f"the position stays at {self.position(player)} after the seek")

        # Stopped: the state says so and no picture comes after it, up to the player's end.
        # A round trip after the state: its answer follows a picture that was on its way.
        self.page.call("PlayerOperationD", {"playerId": player})
        self.assertTrue(self.page.pump(lambda: self.page.states(player)[-1] == STOPPED, 30),
                        f"not stopped; states {self.page.states(player)}")
        _, pictures = self.flushed_position(player)

        # The events came in the order of the requests.
        states = [s for i, s in enumerate(self.page.states(player)) if i == 0 or s != self.page.states(player)[i - 1]]
        order = [PLAYING, PAUSED, PLAYING, STOPPED]
        at = 0
        for state in states:
            if at < len(order) and state == order[at]:
                at += 1
        self.assertEqual(len(order), at, f"states {states}")

        # Destroyed: the player is gone, and so none of its pictures can come any more: none
        # came after the stop.
        destroyed = self.page.call("DestroyPlayer", {"playerId": player})
        self.assertNotEqual(3, (destroyed.get("header") or {}).get("severity"), destroyed)
        gone = self.page.call("GetPosition", {"playerId": player})
        self.assertEqual(3, (gone.get("header") or {}).get("severity"), gone)
        self.assertEqual(pictures, len(self.page.frames))

    def test_a_page_that_goes_away_releases_its_player(self):
        # This case's page stays connected, so the monitor keeps the main program running
        # while the other page comes and goes.
        server = main_program(self.system)
        # The players of the cases before have been destroyed; their threads end soon after the
        # answer (under load, after it), never later than the same bound as below.
        self.assertEqual(set(), threads_after_their_end(server))
        other = PageClient(self.system)
        try:
            created = other.call("CreatePlayer", {"playerKind": 0, "playerOption": {"optionKind": 0}})
            player = created["playerId"]
            other.call("StartPlayback", {"url": self.origin.url("three/master.m3u8?abrmode=vod"), "playerId": player})
            self.assertTrue(other.pump(lambda: PLAYING in other.states(player), 60),
                            f"never playing; states {other.states(player)}")
            self.assertTrue(player_threads(server))
        finally:
            other.server.close()  # the page goes away without destroying its player
            other.monitor.close()
        # The player's threads end once the server knows.
        self.assertEqual(set(), threads_after_their_end(server))
        self.assertEqual(server, main_program(self.system), "the main program was restarted")
        # The page that stayed still plays: its new player's own states (an earlier player of
        # the same id said "playing" too).
        told = len(self.page.events)
        player = self.create()
        self.start(player, self.origin.url("three/master.m3u8?abrmode=vod"))
        self.assertTrue(self.page.pump(lambda: PLAYING in self.page.states(player, told), 60),
                        f"never playing; states {self.page.states(player, told)}")
        self.page.call("DestroyPlayer", {"playerId": player})


def cut_presentation(master, name, count):
    """A presentation `name`.m3u8 beside an ffmpeg-made master: the same variants, each media
    playlist cut after its first `count` segments (the same files), as a complete one."""
    folder = os.path.dirname(master)
    with open(master) as text:
        lines = text.read().splitlines()
    prefix = os.path.basename(master)[:-len(".m3u8")] + "_"
    out = []
    for line in lines:
        if line.startswith(prefix) and line.endswith(".m3u8"):
            with open(os.path.join(folder, line)) as media:
                entries = media.read().splitlines()
            kept, segments = [], 0
            for entry in entries:
                if entry == "#EXT-X-ENDLIST" or segments == count:
                    break
                kept.append(entry)
                if entry and not entry.startswith("#"):
                    segments += 1
            if segments != count:
                raise RuntimeError(f"{line} has fewer than {count} segments")
            line = name + line[len(prefix) - 1:]
            with open(os.path.join(folder, line), "w") as media:
                media.write("\n".join(kept + ["#EXT-X-ENDLIST"]) + "\n")
        out.append(line)
    with open(os.path.join(folder, name + ".m3u8"), "w") as text:
        text.write("\n".join(out) + "\n")
    return os.path.join(folder, name + ".m3u8")


# Our MPEG-2 inverse DCT meets IEEE 1180 but is not ffmpeg's; its own tests hold a GOP's
# pictures above 40 dB of ffmpeg's.
MPEG2_PSNR = 40.0


def ffmpeg_planes(stream, size):
    """ffmpeg's pictures of the stream's video as 4:2:0 planes, one bytes object each."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", stream, "-map", "0:v",
                          "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"],
                         check=True, stdout=subprocess.PIPE).stdout
    return [out[i:i + size] for i in range(0, len(out) - size + 1, size)]


def psnr(reference, picture):
    """Peak signal-to-noise ratio of picture against reference (8-bit samples), in dB."""
    if len(reference) != len(picture):
        return 0.0
    error = sum((a - b) * (a - b) for a, b in zip(reference, picture))
    if error == 0:
        return math.inf
    return 10 * math.log10(255 * 255 * len(reference) / error)


def ffmpeg_times(stream):
    """ffmpeg's pictures of the stream's video: MD5 of the 4:2:0 planes -> time in seconds."""
    out = run(["ffmpeg", "-nostdin", "-v", "error", "-i", stream, "-map", "0:v", "-pix_fmt", "yuv420p",
               "-f", "framemd5", "-"]).stdout
    times, timebase = {}, 1 / 90000
    for line in out.splitlines():
        if line.startswith("#tb 0:"):
            num, den = line.split(":", 1)[1].strip().split("/")
            timebase = int(num) / int(den)
        if line.startswith("#") or not line.strip():
            continue
        fields = [f.strip() for f in line.split(",")]
        times.setdefault(fields[-1], int(fields[2]) * timebase)
    return times


def main_program(system):
    """The process id of the monitor's main program (its one child)."""
    pids = system.monitor_children()
    assert len(pids) == 1, pids
    return pids[0]


# The threads a player runs in the main program: its loop, monitors and engine. (Threads of
# the shared pools, which outlive players, take the name of the thread that started them.)
PLAYER_THREAD_NAMES = {"plr-loop", "plr-monitor", "plr-perf", "Receiver", "Deliverer", "demux:src2", "demux:src3"}


# pidfd_open's flag for the descriptor of one thread (not of its whole process): it becomes
# readable once that thread has ended.
PIDFD_THREAD = os.O_EXCL


def threads_after_their_end(pid, seconds=30):
    """The process's player threads once none is left, or those still there after `seconds`.
    It waits on the end of each player thread itself (a pidfd per thread), then looks again
    for threads started meanwhile; the limit is only a guard against a thread that never ends."""
    deadline = time.monotonic() + seconds
    while True:
        ends = player_thread_ends(pid)
        if ends is None:  # a kernel without thread pidfds (before 6.9): look now and then
            while player_threads(pid) and time.monotonic() < deadline:
                time.sleep(0.1)
            return player_threads(pid)
        if not ends:
            return set()
        try:
            poller = select.poll()
            for fd in ends:
                poller.register(fd, select.POLLIN)
            pending = set(ends)
            while pending:
                left = deadline - time.monotonic()
                if left <= 0:
                    return player_threads(pid)
                for fd, _ in poller.poll(left * 1000):
                    poller.unregister(fd)
                    pending.discard(fd)
        finally:
            for fd in ends:
                os.close(fd)


def task_name(pid, task):
    """The name of one thread of the process; None once it has ended."""
    try:
        with open(f"/proc/{pid}/task/{task}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return None


def player_tasks(pid):
    """The thread ids of the process's threads that belong to a player, with their names."""
    names = {int(task): task_name(pid, task) for task in os.listdir(f"/proc/{pid}/task")}
    return {task: name for task, name in names.items() if name in PLAYER_THREAD_NAMES}


def player_thread_ends(pid):
    """A pidfd for each player thread of the process, taken while the thread is one (a thread
    id the system gave again to another thread meanwhile is let go); None where the kernel
    gives no pidfd of a thread."""
    ends = []
    for task in player_tasks(pid):
        try:
            fd = os.pidfd_open(task, PIDFD_THREAD)
        except ProcessLookupError:
            continue  # it ended meanwhile
        except OSError as error:
            if error.errno != errno.EINVAL:
                raise
            for fd in ends:
                os.close(fd)
            return None
        if task_name(pid, task) in PLAYER_THREAD_NAMES:
            ends.append(fd)
        else:
            os.close(fd)
    return ends


def player_threads(pid):
    """The names of the process's threads that belong to a player."""
    return set(player_tasks(pid).values())


if __name__ == "__main__":
    unittest.main(verbosity=2)
