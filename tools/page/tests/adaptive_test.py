#!/usr/bin/env python3
"""A page plays adaptive and live HLS through the whole installed system.

The build is installed and its monitor started as in page_play_test.py; a page client (the
functions of scripts/page.py, driven a step at a time) creates a player in frame-packet mode
and plays from the local test origin:

- AdaptiveSwitching: an ffmpeg-made master of three variants of one source (480x360,
  320x240 and 160x120, H.264 High + AAC-LC, 2 s segments, 20 s) whose playlists and segments lie under the origin's
  controlled throttle (/tthrottle/). The session's rate controller chooses: the player starts
  on the lowest variant (a first tune) and rises as the line allows; with the throttle below
  the top variant's rate it settles on the middle one, without a stall longer than a segment;
  with the throttle lifted far above every variant's rate it goes to the top (a segment the
  controller abandons for a switch is asked for again at once). Every picture must be
  ffmpeg's decode of the variant the origin served for its segment, in order (a picture the
  server could not send to a page that read too slowly shows as a gap in the sequence
  numbers; an instrumented build's player may also drop a late one; at most 1 % may be
  missing, 10 % in an instrumented build, where the player's own drops may be 5 %); the
  page sees the download bitrate the engine measures ("Player.Value") below the top
  variant's rate while throttled and above it once free.
- DashAdaptiveSwitching: the same through an ffmpeg-made DASH presentation of three video
  representations (480x360, 320x240, 160x120, 2 s segments, 20 s) and one audio
  representation, its MPD and segments under the throttle (asked for with the "~abr.fmp4"
  kind). The player starts low, settles on the middle representation while throttled and goes
  to the top once free; every picture is
  ffmpeg's decode of the representation the origin served for its segment, the audio's one
  representation is fetched whole, and the page sees the measured download bitrate
  ("Player.Value") below the top representation's rate while throttled and above it once
  free.
- LivePlaysAlongTheEdge (60 s; runs only with SENTRAVA_LONG_TESTS=1, otherwise it reports a
  skip): the origin's sliding window over a 70 s media playlist (/live/P), the origin clock
  moved on as wall time passes. The position the page reads ("GetPosition") advances within
  10 % of wall time and stays behind the live edge by at most the window and a segment; each
  segment is fetched once, in order, once the window holds it.

Environment: SENTRAVA_BUILD_DIR (the build to install), SENTRAVA_SOURCE_DIR,
SENTRAVA_LONG_TESTS.
"""

import hashlib
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from system import (SANITIZED, THREAD_SANITIZED, PageClient, SystemTestCase,  # noqa: E402
                    declared_rates, ffmpeg_hashes, joined_segments, make_hls,
                    resumes_after_buffering, run)

SEGMENT_S = 2.0
FRAME_RATE = 25  # pictures a second of every presentation here (make_hls makes them so too)
SEGMENT_PICTURES = int(FRAME_RATE * SEGMENT_S)
PLAYING, BUFFERING, ENDED = 2, 3, 4
LONG = os.environ.get("SENTRAVA_LONG_TESTS") == "1"
SKIP_CODE = 77  # the test's SKIP_RETURN_CODE in tools/CMakeLists.txt


class SystemTest(SystemTestCase):
    @classmethod
    def setUpClass(cls):
        cls.hls = os.path.join(cls.make_folder("page-adaptive-"), "origin", "hls")
        cls.make_streams()
        cls.serve(os.path.join(cls.folder, "origin"))

    def start(self, url):
        client = PageClient(self.system)
        self.addCleanup(client.close)
        created = client.call("CreatePlayer", {"playerKind": 0, "playerOption": {"optionKind": 0}})
        self.assertIn("playerId", created, created)
        player = created["playerId"]
        started = client.call("StartPlayback", {"url": url, "playerId": player})
        self.assertNotEqual(3, (started.get("header") or {}).get("severity"), started)
        return client, player

    def no_failure(self, client):
        failures = [p for _, m, p in client.events
                    if m == "Player.Status" and (p.get("header") or {}).get("severity") == 3]
        self.assertEqual([], failures)


class AdaptiveSwitching(SystemTest):
    VARIANTS = [(480, 360, 1500), (320, 240, 500), (160, 120, 150)]
    # Long enough to move down and back up: freed once a lower picture shows, the player has
    # fetched the next four or five segments throttled (the top variant's again from the one
    # after); the rest plays in real time.
    SECONDS = 20
    THROTTLE = 110000  # bytes per second: 880 kbit/s, between the top two variants
    # The throttle lifted: 16 Mbit/s, far above every variant, yet slow enough that each
    # segment's download lasts long enough to be measured (a local origin's unthrottled
    # answer can arrive within a millisecond, too soon for a throughput sample).
    FREE = 2000000

    @classmethod
    def make_streams(cls):
        master = make_hls(cls.hls, "abr", cls.SECONDS, cls.VARIANTS)
        cls.rates = declared_rates(master)
        # The same master with its variants named by absolute paths under the throttle.
        with open(master) as text, open(os.path.join(cls.hls, "tabr.m3u8"), "w") as out:
            for line in text:
                out.write("/tthrottle/hls/" + line if line.strip().endswith(".m3u8") else line)
        cls.hashes = []
        for index in range(len(cls.VARIANTS)):
            playlist = os.path.join(cls.hls, f"abr_{index}.m3u8")
            joined = joined_segments(playlist, os.path.join(cls.folder, f"abr_{index}.ts"))
            cls.hashes.append(ffmpeg_hashes(joined, "md5"))

    def picture_of(self, payload):
        """(variant, picture number) of ffmpeg's decode that this picture is, or None."""
        if not hasattr(self, "pictures"):
            self.pictures = {h: (v, n) for v, hashes in enumerate(self.hashes) for n, h in enumerate(hashes)}
        return self.pictures.get(hashlib.md5(payload).hexdigest())

    def start_throttled(self, path):
        """A player of `path` on the origin held to THROTTLE (the throttle removed at the end)."""
        self.assertEqual([self.SECONDS * FRAME_RATE] * 3, [len(h) for h in self.hashes])
        self.assertEqual(3, len(self.rates))
        self.assertTrue(self.rates[1] < self.THROTTLE * 8 < self.rates[0], self.rates)
        self.origin.control(f"throttle?bps={self.THROTTLE}")
        self.addCleanup(self.origin.control, "throttle?bps=0")
        self.origin.control("reset")
        return self.start(self.origin.url(path))

    def free_once(self, client, player, video_requests):
        """Plays throttled until half the video segments were asked for (or the end), then frees
        the origin and plays to the end; returns when the origin was freed (seconds since the
        client began) and the video requests made until then."""
        half = self.SECONDS // 4
        self.assertTrue(client.pump(lambda: len(video_requests()) >= half or ENDED in client.states(player), 60),
                        "the video segments were not asked for while throttled")
        throttled = video_requests()
        freed_at = time.monotonic() - client.begin
        self.origin.control(f"throttle?bps={self.FREE}")
        self.assertTrue(client.pump(lambda: ENDED in client.states(player), 90), "the player never ended")
        self.no_failure(client)
        client.call("DestroyPlayer", {"playerId": player})
        return freed_at, throttled

    def played_variants(self, requests, throttled):
        """The variant (representation) each segment came from: the one of its last request (a
        number asked for twice in a row was abandoned for a switch the first time). It starts on
        the lowest, settles on the middle one under the throttle and ends on the top."""
        served = {}
        for i, (number, variant) in enumerate(requests):
            if number in served:
                self.assertEqual(requests[i - 1][0], number, f"segment {number} was fetched twice: {requests}")
            served[number] = variant
        self.assertEqual(list(range(self.SECONDS // 2)), sorted(served))
        played = [served[k] for k in range(self.SECONDS // 2)]
        self.assertEqual(2, played[0], played)  # the lowest first, as the rate controller starts
        rises = [i for i, (_, v) in enumerate(throttled) if v != 2]
        self.assertTrue(rises, f"never rose while throttled: {throttled}")
        self.assertIn(1, [v for _, v in throttled[rises[0]:]], f"never settled on the middle: {throttled}")
        self.assertEqual(0, played[-1], f"never reached the top once free: {played}")
        return served

    def pictures_in_order(self, client, frames):
        """Checks that each picture the page got is one of ffmpeg's decode of a variant, in
        order, few missing; returns their (picture numbers, (variant, number)s). The first comes
        twice (the preroll, then playing). A picture the server could not send to a page that
        read too slowly uses up its sequence number, so a missing picture must show as a gap in
        the sequence numbers as well, and few may. An instrumented build may also drop a late
        picture in the player, before the server numbers it: there a gap in the pictures may be
        wider than the gap in the sequence numbers, never narrower, and the player's own drops
        are bounded apart (a segment passed over would show as those). When the player paused
        for buffering and plays on, the paused sink prerolls the picture that ends the pause
        and then plays it: that one picture comes twice, once for each such resume."""
        self.assertEqual(client.frames[0][5], client.frames[1][5])
        received = client.frames[1:]
        found = [self.picture_of(f[5]) for f in received]
        self.assertNotIn(None, found)
        # Raw 4:2:0 pictures of the size of their variant: the decoders follow each switch.
        self.assertEqual([self.VARIANTS[v][:2] + (1,) for v, _ in found], [f[2:5] for f in received])
        numbers = [n for _, n in found]
        self.assertEqual(0, numbers[0])
        if THREAD_SANITIZED:  # pictures in order, however many (see system.THREAD_SANITIZED)
            self.assertEqual(sorted(set(numbers)), numbers)
            return numbers, found
        self.assertEqual(frames - 1, numbers[-1])
        sequences = [f[1] for f in received]
        sequence_steps = [b - a for a, b in zip(sequences, sequences[1:])]
        picture_steps = [b - a for a, b in zip(numbers, numbers[1:])]
        repeats = [i for i, p in enumerate(picture_steps) if p == 0]
        self.assertLessEqual(len(repeats), self.resumes_after_buffering(client),
                             f"pictures repeated at {repeats} without a pause for buffering")
        for i in repeats:
            self.assertEqual((1, found[i]), (sequence_steps[i], found[i + 1]), i)
        sequence_steps = [s for i, s in enumerate(sequence_steps) if i not in repeats]
        picture_steps = [p for i, p in enumerate(picture_steps) if i not in repeats]
        if SANITIZED:
            self.assertTrue(all(0 < s <= p for s, p in zip(sequence_steps, picture_steps)),
                            list(zip(sequence_steps, picture_steps)))
        else:
            self.assertEqual(sequence_steps, picture_steps)
        # At most 1 % missing. In an instrumented build at most 10 %, of which the player's own
        # drops at most 5 %: still less than a segment's worth (a segment passed over would show).
        missing = frames - (len(received) - len(repeats))
        server_dropped = sum(s - 1 for s in sequence_steps)
        said = f"{missing} missing, {server_dropped} of them dropped by the frame stream"
        allowed = frames // 10 if SANITIZED else frames // 100
        self.assertLessEqual(missing, allowed, "too many pictures missing: " + said)
        player_allowed = frames // 20 if SANITIZED else 0
        self.assertLess(player_allowed, SEGMENT_PICTURES)
        self.assertLessEqual(missing - server_dropped, player_allowed,
                             "too many dropped by the player: " + said)
        return numbers, found

    @staticmethod
    def resumes_after_buffering(client):
        """How often the player, once playing, paused for buffering and played on."""
        return resumes_after_buffering(
            [p.get("playerState") for _, m, p in client.events if m == "Player.StateChanged"])

    def played_to_the_end_without_a_long_stall(self, client, buffering_too):
        """The player ended; in the optimised build no stall once playing was longer than a
        segment, between pictures (and, with buffering_too, in buffering). An instrumented
        build on a loaded machine (CI runs three tests a core beside the fuzzers) can hold the
        player back by more than a segment with nothing wrong: there the time is not checked,
        the pictures' order and completeness are (pictures_in_order)."""
        changes = [(t, p.get("playerState")) for t, m, p in client.events if m == "Player.StateChanged"]
        self.assertEqual(ENDED, changes[-1][1])
        if SANITIZED:
            return
        playing_at = next(t for t, s in changes if s == PLAYING)
        arrivals = [f[0] for f in client.frames if f[0] >= playing_at]
        self.assertLess(max(b - a for a, b in zip(arrivals, arrivals[1:])), SEGMENT_S)
        if buffering_too:
            for (t, state), (after, _) in zip(changes, changes[1:]):
                if state == BUFFERING and t > playing_at:
                    self.assertLess(after - t, SEGMENT_S, f"buffering from {t:.2f} s to {after:.2f} s")

    def rate_reached_the_page(self, client, freed_at):
        """The measured download bitrate reached the page: below the top variant's rate while
        throttled, above it once free."""
        values = [(t, p.get("renditionValue")) for t, m, p in client.events if m == "Player.Value"]
        self.assertTrue(any(v < self.rates[0] for t, v in values if t < freed_at), values)
        self.assertTrue(any(v > self.rates[0] for t, v in values if t > freed_at), values)

    def test_throttled_playback_starts_low_settles_below_the_throttle_and_rises(self):
        frames = self.SECONDS * FRAME_RATE
        client, player = self.start_throttled("/hls/tabr.m3u8?abrmode=vod")

        def video_requests():
            out = []
            for _, path, _, _ in self.origin.log():
                m = re.fullmatch(r"/tthrottle/hls/abr_(\d)_(\d+)\.ts", path)
                if m:
                    out.append((int(m.group(2)), int(m.group(1))))
            return out

        freed_at, throttled = self.free_once(client, player, video_requests)

        # Each picture one of ffmpeg's decode of the variant the origin served for its segment.
        numbers, found = self.pictures_in_order(client, frames)
        served = self.played_variants(video_requests(), throttled)
        self.assertEqual([served[n // SEGMENT_PICTURES] for n in numbers], [v for v, _ in found])

        self.played_to_the_end_without_a_long_stall(client, buffering_too=True)

        self.rate_reached_the_page(client, freed_at)


def make_dash(folder, name, seconds, variants, tone=330):
    """An ffmpeg-made DASH presentation in folder: `name`.mpd (SegmentTemplate with a timeline)
    with one video representation per variant (width, height, video kbit/s), numbered 0.. in
    that order, and the audio as representation len(variants); 2 s segments cut at the same
    times, H.264 High + AAC-LC."""
    os.makedirs(folder, exist_ok=True)
    largest = max(variants, key=lambda v: v[0] * v[1])
    args = ["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi",
            "-i", f"testsrc2=size={largest[0]}x{largest[1]}:rate={FRAME_RATE}",
            "-f", "lavfi", "-i", f"sine=frequency={tone}:sample_rate=48000", "-t", str(seconds)]
    for index, (width, height, rate) in enumerate(variants):
        args += ["-map", "0:v", f"-s:v:{index}", f"{width}x{height}", f"-b:v:{index}", f"{rate}k",
                 f"-maxrate:v:{index}", f"{rate}k", f"-bufsize:v:{index}", f"{2 * rate}k"]
    args += ["-map", "1:a", "-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p",
             "-g", str(SEGMENT_PICTURES), "-keyint_min", str(SEGMENT_PICTURES),
             "-sc_threshold", "0", "-bf", "2",
             "-c:a", "aac", "-ac", "2", "-b:a", "96k", "-f", "dash", "-seg_duration", "2",
             "-use_template", "1", "-use_timeline", "1",
             "-init_seg_name", name + "_init_$RepresentationID$.m4s",
             "-media_seg_name", name + "_$RepresentationID$_$Number%05d$.m4s",
             "-adaptation_sets", "id=0,streams=v id=1,streams=a", os.path.join(folder, f"{name}.mpd")]
    run(args)
    return os.path.join(folder, f"{name}.mpd")


class DashAdaptiveSwitching(AdaptiveSwitching):
    @classmethod
    def setUpClass(cls):
        cls.dash = os.path.join(cls.make_folder("page-adaptive-dash-"), "origin", "dash")
        cls.make_streams()
        cls.serve(os.path.join(cls.folder, "origin"))

    @classmethod
    def make_streams(cls):
        mpd = make_dash(cls.dash, "abr", cls.SECONDS, cls.VARIANTS)
        with open(mpd) as text:
            video = text.read().split('contentType="audio"')[0]
        cls.rates = [int(m) for m in re.findall(r'bandwidth="(\d+)"', video)]
        cls.hashes = []
        for index in range(len(cls.VARIANTS)):
            # The representation's initialisation segment and its segments, joined.
            joined = os.path.join(cls.folder, f"abr_{index}.mp4")
            with open(joined, "wb") as out:
                with open(os.path.join(cls.dash, f"abr_init_{index}.m4s"), "rb") as init:
                    out.write(init.read())
                for number in range(1, cls.SECONDS // 2 + 1):
                    with open(os.path.join(cls.dash, f"abr_{index}_{number:05d}.m4s"), "rb") as segment:
                        out.write(segment.read())
            cls.hashes.append(ffmpeg_hashes(joined, "md5"))

    def test_throttled_playback_starts_low_settles_below_the_throttle_and_rises(self):
        frames = self.SECONDS * FRAME_RATE
        client, player = self.start_throttled("/tthrottle/dash/abr.mpd~abr.fmp4?abrmode=vod")

        def requests(video):
            out = []
            for _, path, _, _ in self.origin.log():
                m = re.fullmatch(r"/tthrottle/dash/abr_(\d)_(\d+)\.m4s", path.split("?")[0])
                if m and (int(m.group(1)) != len(self.VARIANTS)) == video:
                    out.append((int(m.group(2)) - 1, int(m.group(1))))
            return out

        freed_at, throttled = self.free_once(client, player, lambda: requests(True))

        # Each picture one of ffmpeg's decode of the representation the origin served for its
        # segment.
        numbers, found = self.pictures_in_order(client, frames)
        served = self.played_variants(requests(True), throttled)
        # The audio: every segment of its one representation once, in order.
        audio_files = [n for n in os.listdir(self.dash) if re.fullmatch(rf"abr_{len(self.VARIANTS)}_\d+\.m4s", n)]
        self.assertEqual(list(range(len(audio_files))), [n for n, _ in requests(False)])
        self.assertEqual([served[n // SEGMENT_PICTURES] for n in numbers], [v for v, _ in found])

        self.played_to_the_end_without_a_long_stall(client, buffering_too=False)

        self.rate_reached_the_page(client, freed_at)


class LivePlaysAlongTheEdge(SystemTest):
    SECONDS = 70
    WINDOW = 3  # segments in the origin's live window
    PLAY_S = 60

    @classmethod
    def setUpClass(cls):
        if not LONG:
            raise unittest.SkipTest("the 60 s live case runs with SENTRAVA_LONG_TESTS=1")
        super().setUpClass()

    @classmethod
    def make_streams(cls):
        make_hls(cls.hls, "live", cls.SECONDS, [(320, 240, 300)])

    def edge_ms(self, clock_ms):
        """The end of the live window at the origin clock: the first WINDOW segments at 0, one
        more each segment duration."""
        available = min(self.WINDOW + int(clock_ms // (SEGMENT_S * 1000)), self.SECONDS // 2)
        return int(available * SEGMENT_S * 1000)

    def test_the_position_follows_the_live_edge_for_a_minute(self):
        self.origin.control("reset")
        client, player = self.start(self.origin.url("/live/hls/live_0.m3u8?abrmode=live"))
        begin, advanced, clock, samples = time.monotonic(), 0, 0, []
        while time.monotonic() - begin < self.PLAY_S:
            now_ms = int((time.monotonic() - begin) * 1000)
            if now_ms > advanced:  # the origin's clock keeps up with wall time
                clock = int(self.origin.control(f"advance?ms={now_ms - advanced}"))
                advanced = now_ms
            client.pump(lambda: False, 0.5)
            answer = client.call("GetPosition", {"playerId": player, "positionMode": 0})
            if PLAYING in client.states(player):
                self.assertEqual(0, (answer.get("header") or {}).get("severity", 0), answer)
                samples.append((time.monotonic() - begin, answer["position"], clock))
        self.no_failure(client)
        self.assertNotIn(ENDED, client.states(player))
        client.call("DestroyPlayer", {"playerId": player})

        self.assertGreater(len(samples), self.PLAY_S)
        # A live window's position counts from the window's start (the session seeks from the
        # base, so the stream answers its place in the window): playing along the edge, it stays
        # inside the window as the window slides on, never behind its start.
        window_ms = self.WINDOW * SEGMENT_S * 1000
        for t, position, clock in samples:
            self.assertTrue(0 <= position <= window_ms, f"{position} ms into the window at {t:.1f} s")
        # Each segment once, in order, and only once the window held it.
        fetched = []
        for _, path, _, clock in self.origin.log():
            m = re.fullmatch(r"/live/hls/live_0_(\d+)\.ts", path)
            if m:
                number = int(m.group(1))
                fetched.append(number)
                self.assertGreaterEqual(self.edge_ms(int(clock)), (number + 1) * SEGMENT_S * 1000)
        self.assertEqual(list(range(len(fetched))), fetched)
        self.assertGreaterEqual(len(fetched), self.PLAY_S // 2)
        sequences = [f[1] for f in client.frames]
        self.assertEqual(list(range(sequences[0], sequences[0] + len(sequences))), sequences)


if __name__ == "__main__":
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    # Nothing but skips: the skip code, so CTest reports the case as not run.
    sys.exit(SKIP_CODE if result.skipped and len(result.skipped) >= result.testsRun else 0)
