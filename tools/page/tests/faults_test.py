#!/usr/bin/env python3
"""Faults from outside, through the whole installed system.

One installed system (its monitor, and the main program the monitor starts for the page's
brand) and one page connection (`PageClient`) for the whole file. An ffmpeg-made HLS
presentation (master playlist, one 320x240 variant, H.264 High + AAC-LC, three segments of
2 s, 1 s and 1 s) is served by the local test origin, a fresh origin process per test (a stall
once released stays released in an origin); each case's media
playlist names the origin's behaviour path for its middle segment (the second of three) by
absolute path, so the fault falls between good segments. What the page must see follows the
engine's rules for a failed segment of a complete playlist:

- a 404 (code 16) is tried again silently, three requests 500 ms apart, then passed over;
- a transfer that fails in the transport (a connection dropped mid-body, a body shorter than
  its Content-Length, a response that stalls past the transport's 10 s stall limit or is
  closed when the test releases it) is code 17, which the element answers with "go on" for a
  video-on-demand stream: the segment is passed over at once, never asked for again;
- a body cut short by its own Content-Length, or a shorter file, is a complete transfer: its
  whole pictures are the ones ffmpeg decodes from those bytes; a picture whose bytes were cut
  is marked damaged by the decoder and not shown (ffmpeg conceals it and shows it);
- a segment with stray bytes before its first packet plays whole; one that is no transport
  stream at all (a web page answered 200) gives no picture, and playback goes on;
- a 403 (code 21) on a segment, and a 404 on the media playlist while the stream positions,
  are reported: the page gets a "Player.Status" of severity 3 and the player stops;
- fragmented-MP4 segments asked for without the "~abr.fmp4" kind (so in a transport-stream
  session) are refused as unsupported media (code 5) before one of them is fetched;
- a server that refuses connections: in the on-demand and live modes the engine tries again
  every 2250 ms while the page is told the player is buffering; in the "event" mode, and for
  an address without a mode, the page gets a fatal status and the player stops.

The pictures that reach the page are, bit for bit, ffmpeg's decode of the segments that were
played (with the first picture twice: once at preroll, once when playback starts); around a
stall, where the page sees buffering, the player's pause and resume may show one of the last
pictures before it twice or drop a late one (see `assertPlayedOnAfterAStall`). A picture the
server reports it dropped (its frame stream's sequence numbers jump: the test's page read too
slowly on a loaded machine) stands for the expected picture of its place. No fatal
status comes unless the rule says so, and the main program never crashes: the monitor has no
restart count to ask for, so the test checks what a restart would change: the monitor tells
the page's monitor connection ("Monitor.ServerState", state 2: ended and restarting) and a
restarted main program is another process on other ports; so no such notification may come,
the one main program the monitor started must be the same process (its process id and start
time in /proc) from the first test to the last, and a new "Monitor.Connect" must answer the
same server port. A last test then plays a good stream on the same connection to ffmpeg's
pictures.

Environment: SENTRAVA_BUILD_DIR (the build to install), SENTRAVA_SOURCE_DIR.
"""

import difflib
import hashlib
import json
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from system import (BRAND, SANITIZED, THREAD_SANITIZED, VERSION, Origin, PageClient,  # noqa: E402
                    SystemTestCase, ffmpeg_hashes, make_hls, page, run)

PLAYING, ENDED, STOPPED, BUFFERING = 2, 4, 0, 3
# The segments' lengths in seconds. Playback takes the presentation's length in real time
# whatever is passed over (the last segment's pictures keep their times), so the segments
# are short; the first one is 2 s, so that the three tries of a missing middle segment
# (500 ms apart) and the last segment's download fit in the time it plays.
DURATIONS = (2, 1, 1)
SEGMENTS = len(DURATIONS)
FAULTED = "p_0_1.ts"  # the middle segment
# The transport gives up on a response that sends nothing for this long (the session's
# request time-out of 10 s); the wait for a never-released stall is bounded well above it.
LONGEST_PLAY_SECONDS = 45


def status_word(severity, component, code):
    """A packed status word: severity in bits 30-31, the marker bits 26-29, the component in
    bits 21-25 and the code in bits 0-20."""
    return (severity << 30) | (0xF << 26) | ((component & 0x1F) << 21) | (code & 0x1FFFFF)


def main_programs(system):
    """(process id, start time) of every child of the monitor that runs the main program."""
    found = []
    for pid in system.monitor_children():
        try:
            program = os.readlink(f"/proc/{pid}/exe")
            with open(f"/proc/{pid}/stat") as stat:
                # Field 22, the start time, read after the parenthesised command name.
                started = int(stat.read().rsplit(")", 1)[1].split()[19])
        except OSError:
            continue
        if os.path.basename(program) == "ArvencoSentrava":
            found.append((pid, started))
    return sorted(found)


# The place of a picture the decoder conceals: any picture but one of the expected ones.
CONCEALED = object()


def differences(expected, got):
    """Where the pictures differ from the expected ones, as index ranges of both lists."""
    runs = difflib.SequenceMatcher(None, expected, got, autojunk=False).get_opcodes()
    return "; ".join(f"{kind} expected[{a}:{b}] got[{c}:{d}]" for kind, a, b, c, d in runs if kind != "equal")


class Played:
    """What the page saw of one player: its states, its fatal statuses, its pictures and the
    origin's requests for segments."""

    def __init__(self, client, first_event, first_frame, origin):
        player_events = client.events[first_event:]
        self.states = [p.get("playerState") for _, m, p in player_events if m == "Player.StateChanged"]
        self.fatal = [(p["header"]["status"]["statusValue"], p["header"]["status"]["message"])
                      for _, m, p in player_events
                      if m == "Player.Status" and (p.get("header") or {}).get("severity") == 3]
        frames = client.frames[first_frame:]
        self.shapes = {(w, h, f) for _, _, w, h, f, _ in frames}
        self.pictures = [hashlib.sha256(payload).hexdigest() for *_, payload in frames]
        self.requests = [path for method, path, *_ in origin.log() if path.endswith(".ts")]
        # Where the frame stream's sequence numbers jump: pictures the server dropped because
        # the page read too slowly (told apart from the player's own drops when pictures differ).
        sequences = [sequence for _, sequence, *_ in frames]
        self.skipped = [(a, b) for a, b in zip(sequences, sequences[1:]) if b != a + 1]
        # The pictures as the server numbered them: one None for each it reports dropping. A
        # page that reads too slowly (the test's own client on a loaded machine) loses those,
        # and they say nothing of how the player met the fault.
        self.sent = self.pictures[:1]
        for (a, b), picture in zip(zip(sequences, sequences[1:]), self.pictures[1:]):
            self.sent += [None] * max(0, b - a - 1) + [picture]

    def as_expected(self, expected, sent=None):
        """The pictures sent (or a run of them), each one the server dropped taken to be the
        expected picture of its place."""
        sent = self.sent if sent is None else sent
        return [expected[i] if h is None and i < len(expected) else h for i, h in enumerate(sent)]

    def differences(self, expected, got):
        return differences(expected, got) + f" (the frame stream skipped {self.skipped}; states {self.states})"


class FaultsFromOutside(SystemTestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.join(cls.make_folder("page-faults-"), "origin")
        cls.hls = os.path.join(cls.root, "hls")
        make_hls(cls.hls, "p", sum(DURATIONS), [(320, 240, 300)], durations=DURATIONS)
        cls.segments = [ffmpeg_hashes(os.path.join(cls.hls, f"p_0_{i}.ts"), "sha256") for i in range(SEGMENTS)]
        if [len(pictures) for pictures in cls.segments] != [25 * s for s in DURATIONS]:  # 25 per second
            raise RuntimeError(f"ffmpeg made segments of {[len(p) for p in cls.segments]} pictures")
        make_hls(os.path.join(cls.root, "fmp4"), "f", 2, [(320, 240, 300)], segment_type="fmp4")
        with open(os.path.join(cls.hls, FAULTED), "rb") as faulted:
            cls.faulted = faulted.read()
        cls.serve()  # each case starts an origin of its own
        cls.client = PageClient(cls.system)
        cls.addClassCleanup(cls.client.close)
        cls.programs = main_programs(cls.system)

    def setUp(self):
        self.origin = Origin(self.root)

    def tearDown(self):
        # The next case starts meanwhile (an origin of its own on another port).
        self.origin.stop(wait=False)
        self.addClassCleanup(self.origin.reap)

    # -- the presentation and its faults --------------------------------------------------

    def presentation(self, name, faulted_path):
        """A master playlist whose media playlist names `faulted_path` for the middle segment."""
        with open(os.path.join(self.hls, "p_0.m3u8")) as media:
            lines = media.read().splitlines()
        self.assertEqual(1, lines.count(FAULTED))
        with open(os.path.join(self.hls, f"{name}.m3u8"), "w") as media:
            media.write("\n".join(faulted_path if line == FAULTED else line for line in lines) + "\n")
        with open(os.path.join(self.hls, "p.m3u8")) as master:
            text = master.read()
        self.assertIn("p_0.m3u8", text)
        with open(os.path.join(self.hls, f"{name}_master.m3u8"), "w") as master:
            master.write(text.replace("p_0.m3u8", f"{name}.m3u8"))
        return self.origin.url(f"/hls/{name}_master.m3u8?abrmode=vod")

    def ffmpeg_pictures_of(self, data, name):
        """ffmpeg's pictures of a segment's bytes (written outside the origin's folder), each
        with the file position of the packet it was decoded from."""
        path = os.path.join(self.folder, name + ".ts")
        with open(path, "wb") as out:
            out.write(data)
        frames = json.loads(run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_frames",
                                 "-show_entries", "frame=pkt_pos", "-of", "json", path]).stdout)["frames"]
        hashes = ffmpeg_hashes(path, "sha256")
        self.assertEqual(len(frames), len(hashes))
        return [(int(f["pkt_pos"]), h) for f, h in zip(frames, hashes)]

    def video_packets(self):
        """(file position, size) of the faulted segment's video packets, in file order."""
        path = os.path.join(self.hls, FAULTED)
        packets = json.loads(run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_packets",
                                  "-show_entries", "packet=pos,size", "-of", "json", path]).stdout)["packets"]
        return [(int(p["pos"]), int(p["size"])) for p in packets]

    def expected(self, middle):
        """The pictures of the first segment, then `middle`, then the last segment's, the
        first picture twice (preroll, then playback)."""
        pictures = self.segments[0] + middle + self.segments[2]
        return [pictures[0]] + pictures

    # -- playing ----------------------------------------------------------------------------

    def play(self, url, while_playing=None, until=(ENDED, STOPPED)):
        """Plays the URL on the page's connection until the player ends or stops (or reaches
        another state of `until`; bounded), then destroys it. `while_playing(states)` runs at
        every message."""
        client = self.client
        first_event, first_frame = len(client.events), len(client.frames)
        created = client.call("CreatePlayer", {"playerKind": 0, "playerOption": {"optionKind": 0}})
        self.assertEqual(0, created["header"]["severity"], created)
        player = created["playerId"]

        def states():
            return [p.get("playerState") for _, m, p in client.events[first_event:]
                    if m == "Player.StateChanged" and p.get("playerId") == player]

        try:
            started = client.call("StartPlayback", {"url": url, "playerId": player})
            self.assertEqual(0, started["header"]["severity"], started)

            def over():
                now = states()
                if while_playing is not None:
                    while_playing(now)
                return bool(now) and now[-1] in until

            finished = client.pump(over, LONGEST_PLAY_SECONDS)
        finally:
            client.call("DestroyPlayer", {"playerId": player})
        played = Played(client, first_event, first_frame, self.origin)
        self.assertTrue(finished, f"the player reached none of {until}: states {played.states}")
        if played.pictures:
            self.assertEqual({(320, 240, 1)}, played.shapes)  # 4:2:0 planes
        return played

    def assertMainProgramLives(self):
        """No restart was reported to the page's monitor connection, and the main program the
        monitor started is still the same process."""
        notes = []
        monitor = self.client.monitor
        monitor.sock.settimeout(0.05)
        try:
            while True:
                try:
                    notes.append(monitor.receive())
                except page.Failure as failure:
                    if "did not answer in time" not in str(failure):
                        raise
                    break
        finally:
            monitor.sock.settimeout(60)
        self.assertEqual([], [n for n in notes if "Monitor.ServerState" in n])
        self.assertEqual(1, len(self.programs), self.programs)
        self.assertEqual(self.programs, main_programs(self.system))

    def assertCameInOrder(self, expected, played):
        """Under ThreadSanitizer (see system.THREAD_SANITIZED): each picture that came is one
        of `expected`, in their order (one may come twice, as the paused sink prerolls it)."""
        came = [h for h in played.sent if h is not None]
        self.assertGreater(len(came), 1)
        position = 0
        for index, picture in enumerate(came):
            self.assertIn(picture, expected[position:],
                          f"picture {index} is none of those expected there: " +
                          played.differences(expected, came))
            position = expected.index(picture, position)

    def assertPlayedThrough(self, played, expected):
        got = played.as_expected(expected)
        # A concealed picture holds its place with whatever it shows (none of ffmpeg's).
        expected = [got[i] if h is CONCEALED and i < len(got) and got[i] not in expected else h
                    for i, h in enumerate(expected)]
        if THREAD_SANITIZED:
            self.assertCameInOrder(expected, played)
        else:
            self.assertEqual(expected, got, played.differences(expected, got))
        self.assertEqual([], played.fatal)
        self.assertIn(PLAYING, played.states)
        self.assertEqual(ENDED, played.states[-1])
        self.assertNotIn(STOPPED, played.states)

    def segment_requests(self, faulted_path, faulted_count):
        return ["/hls/p_0_0.ts"] + [faulted_path] * faulted_count + ["/hls/p_0_2.ts"]

    # -- the faults -------------------------------------------------------------------------

    def test_a_segment_answered_404_is_asked_for_three_times_then_passed_over(self):
        path = f"/status/404/hls/{FAULTED}"
        played = self.play(self.presentation("missing", path))
        self.assertPlayedThrough(played, self.expected([]))
        self.assertEqual(self.segment_requests(path, 3), played.requests)
        self.assertMainProgramLives()

    def test_a_segment_that_fails_in_the_transport_is_passed_over_at_once(self):
        size = len(self.faulted)
        cases = [
            ("a connection dropped mid-segment", "dropped", f"/drop/{size // 2}/hls/{FAULTED}"),
            ("a Content-Length longer than the body", "overlong", f"/length/5000/hls/{FAULTED}"),
        ]
        for what, name, path in cases:
            with self.subTest(what):
                self.origin.control("reset")
                played = self.play(self.presentation(name, path))
                self.assertPlayedThrough(played, self.expected([]))
                self.assertEqual(self.segment_requests(path, 1), played.requests)
                self.assertMainProgramLives()

    def test_a_truncated_segment_plays_the_whole_pictures_its_bytes_hold(self):
        size = len(self.faulted)
        # A picture about the middle of the segment, large enough to be cut inside (a P picture).
        position = next(pos for pos, n in self.video_packets() if pos > size // 2 and n > 1500)
        inside = position + 3 * 188 + 17  # inside that picture's packets, not on a packet border
        with open(os.path.join(self.hls, "p_0_1_cut.ts"), "wb") as shorter:
            shorter.write(self.faulted[:position])
        cases = [
            # The announced bytes end inside the picture: the decoder conceals what is missing
            # and shows it, marked damaged, as ffmpeg does (our concealment is not ffmpeg's, so
            # that picture is taken as it comes); every whole picture before it is exact.
            ("a Content-Length shorter than the body", "short", f"/length/{inside - size}/hls/{FAULTED}",
             self.faulted[:inside], position),
            # The file ends where that picture begins: every picture before it.
            ("a shorter file", "cut", "/hls/p_0_1_cut.ts", self.faulted[:position], None),
        ]
        for what, name, path, held, damaged in cases:
            with self.subTest(what):
                self.origin.control("reset")
                decoded = self.ffmpeg_pictures_of(held, name)
                if damaged is not None:  # ffmpeg conceals the cut picture and shows it
                    self.assertEqual(1, [pos for pos, _ in decoded].count(damaged))
                middle = [h for pos, h in decoded if pos != damaged]
                # The segment's first pictures, not all of them: the cut lies inside them.
                self.assertTrue(0 < len(middle) < len(self.segments[1]), len(middle))
                self.assertEqual(self.segments[1][:len(middle)], middle)
                played = self.play(self.presentation(name, path))
                if damaged is None:
                    self.assertPlayedThrough(played, self.expected(middle))
                else:
                    at = [pos for pos, _ in decoded].index(damaged)
                    expected = self.expected(middle[:at] + [CONCEALED] + middle[at:])
                    self.assertPlayedThrough(played, expected)
                self.assertEqual(self.segment_requests(path, 1), played.requests)
                self.assertMainProgramLives()

    def test_a_segment_of_stray_bytes_plays_what_packets_it_holds(self):
        stray = bytes(0x47 if i % 11 == 0 else 0 for i in range(77))  # sync bytes that lead nowhere
        page_text = b"<html><body>" + b"Please sign in to the network. " * 2000 + b"</body></html>"
        cases = [
            # The demux finds the first packet after them: the whole segment plays.
            ("stray bytes before the first packet", "stray", stray + self.faulted, self.segments[1]),
            # A 200 answer that is no transport stream: no picture of it, and on.
            ("a web page in its place", "portal", page_text, []),
        ]
        for what, name, content, middle in cases:
            with self.subTest(what):
                self.origin.control("reset")
                with open(os.path.join(self.hls, f"p_0_1_{name}.ts"), "wb") as segment:
                    segment.write(content)
                path = f"/hls/p_0_1_{name}.ts"
                played = self.play(self.presentation(name, path))
                self.assertPlayedThrough(played, self.expected(middle))
                self.assertEqual(self.segment_requests(path, 1), played.requests)
                self.assertMainProgramLives()

    def assertPlayedOnAfterAStall(self, played):
        """The pictures of a stalled middle segment that is passed over. The decoder holds the
        last pictures of the first segment until more data comes; the player pauses its
        pipeline when pictures stop (the page sees buffering) and plays on when one comes. So
        around the stall a picture may come twice (the paused sink prerolls it) and one held
        back may come too late for the sink (more than 100 ms) and be dropped. Every other
        picture comes once, in order: the first segment's up to its last few, then the whole
        last segment; none of the stalled segment. A picture the server reports it dropped
        (its sequence numbers jump) stands for the expected one."""
        first, last = self.segments[0], self.segments[2]
        if THREAD_SANITIZED:
            self.assertCameInOrder([first[0]] + first + last, played)
            self.assertEqual([], played.fatal)
            self.assertEqual(ENDED, played.states[-1])
            self.assertNotIn(STOPPED, played.states)
            return
        settled = len(first) - 8
        head = [first[0]] + first[:settled]
        got = played.as_expected(head)
        self.assertEqual(head, got[:1 + settled], played.differences([first[0]] + first, got))
        tail = played.as_expected(last, played.sent[-len(last):])
        self.assertEqual(last, tail, played.differences(last, tail))
        around = played.sent[1 + settled:-len(last)]
        dropped = around.count(None)  # by the server (see Played.sent)
        around = [h for h in around if h is not None]
        places = [first.index(h) if h in first[settled:] else None for h in around]
        self.assertNotIn(None, places, played.differences(first, around))
        said = f"{places} (the frame stream skipped {played.skipped})"
        self.assertEqual(sorted(places), places, said)  # in order, a picture at most repeated
        self.assertTrue(all(places.count(p) <= 2 for p in places), said)
        # At most two lost besides those the server dropped; four in an instrumented build,
        # which may fall further behind real time around the stall.
        lost = 4 if SANITIZED else 2
        self.assertGreaterEqual(len(set(places)) + dropped, len(first) - settled - lost, said)
        self.assertEqual([], played.fatal)
        self.assertEqual(ENDED, played.states[-1])
        self.assertNotIn(STOPPED, played.states)

    def stall_path(self):
        """The middle segment through the origin's stall, halfway through its bytes."""
        return f"/stall/{len(self.faulted) // 2}/hls/{FAULTED}"

    def assertPassedOverTheStall(self, played, path):
        """A stalled middle segment asked for once and passed over; playback went on to the end."""
        self.assertPlayedOnAfterAStall(played)
        self.assertEqual([BUFFERING, PLAYING, BUFFERING, PLAYING, ENDED], played.states)
        self.assertEqual(self.segment_requests(path, 1), played.requests)
        self.assertMainProgramLives()

    def test_a_stall_released_while_the_page_waits_is_passed_over_and_playback_goes_on(self):
        path = self.stall_path()
        released = []

        def release_when_waiting(states):
            # The first segment has played out and the page shows the wait.
            if not released and PLAYING in states and states[-1] == BUFFERING:
                self.origin.control("release")
                released.append(list(states))

        played = self.play(self.presentation("stalled", path), release_when_waiting)
        self.assertEqual([[BUFFERING, PLAYING, BUFFERING]], released)
        self.assertPassedOverTheStall(played, path)

    def test_a_stall_never_released_ends_at_the_stall_limit_and_playback_goes_on(self):
        path = self.stall_path()
        played = self.play(self.presentation("hung", path))
        self.assertPassedOverTheStall(played, path)

    def test_a_fault_the_engine_reports_gives_the_page_a_fatal_status_and_stops_the_player(self):
        segment = f"/status/403/hls/{FAULTED}"
        playlist = "/status/404/hls/p_0.m3u8"
        with open(os.path.join(self.hls, "p.m3u8")) as master:
            text = master.read()
        with open(os.path.join(self.hls, "lost_master.m3u8"), "w") as master:
            master.write(text.replace("p_0.m3u8", playlist))
        # The engine's status words (component 25): failure 10, caused by the engine's code:
        # 21 for a segment answered 401 or 403, 11 for a playlist not found while positioning.
        cases = [
            ("a segment answered 403", self.presentation("forbidden", segment), 21,
             [segment], ["/hls/p_0_0.ts", segment]),
            ("a media playlist answered 404", self.origin.url("/hls/lost_master.m3u8?abrmode=vod"), 11,
             [], []),
        ]
        for what, url, cause, failed, allowed in cases:
            with self.subTest(what):
                self.origin.control("reset")
                played = self.play(url)
                self.assertEqual([(status_word(3, 25, 10), status_word(3, 25, cause))], played.fatal)
                self.assertEqual(STOPPED, played.states[-1])
                self.assertNotIn(ENDED, played.states)
                # What came before the stop is the start of the first segment's pictures.
                first = [self.segments[0][0]] + self.segments[0]
                got = played.as_expected(first)
                self.assertEqual(first[:len(got)], got)
                # The failed request once (never tried again), and nothing after it.
                for path in failed:
                    self.assertEqual(1, played.requests.count(path))
                self.assertEqual([], [path for path in played.requests if path not in allowed])
                self.assertMainProgramLives()

    def test_fragmented_mp4_segments_without_their_kind_are_refused_before_they_are_fetched(self):
        played = self.play(self.origin.url("/fmp4/f.m3u8?abrmode=vod"))
        # Failure 7 of the engine (component 25), caused by its code 5: unsupported media.
        self.assertEqual([(status_word(3, 25, 7), status_word(3, 25, 5))], played.fatal)
        self.assertEqual(STOPPED, played.states[-1])
        self.assertNotIn(ENDED, played.states)
        self.assertEqual([], played.pictures)
        media = [path for _, path, *_ in self.origin.log() if path.endswith((".m4s", ".mp4"))]
        self.assertEqual([], media)
        self.assertMainProgramLives()

    def test_an_unreachable_stream_gives_the_page_a_fatal_status_and_stops_the_player(self):
        # A loopback port bound and never listened on: every connection to it is refused.
        refusing = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(refusing.close)
        refusing.bind(("127.0.0.1", 0))
        server = f"http://127.0.0.1:{refusing.getsockname()[1]}"
        # The engine's connection failure (its code 3) is answered "go on" for the
        # video-on-demand and live modes: the engine tries again every 2250 ms for as long as
        # the player lives, and the page is told the player is buffering (the element's
        # starvation), with no fatal status. In the event mode it is reported at once as the
        # engine's failure 11 caused by its code 3. An address without a mode is refused at
        # the start (the engine's own failure 14).
        for mode in ("vod", "live"):
            with self.subTest(mode):
                played = self.play(f"{server}/x.m3u8?abrmode={mode}", until=(BUFFERING, ENDED, STOPPED))
                self.assertEqual([BUFFERING], played.states)
                self.assertEqual([], played.fatal)
                self.assertEqual([], played.pictures)
        cases = [
            ("the event mode", f"{server}/x.m3u8?abrmode=event", (status_word(3, 25, 11), status_word(3, 25, 3))),
            ("no mode", f"{server}/x.m3u8", (status_word(3, 21, 14), status_word(3, 21, 14))),
        ]
        for what, url, fatal in cases:
            with self.subTest(what):
                played = self.play(url)
                self.assertEqual([fatal], played.fatal)
                self.assertEqual(STOPPED, played.states[-1])
                self.assertEqual([], played.pictures)
                self.assertMainProgramLives()

    # -- after them all ---------------------------------------------------------------------

    def test_a_later_player_on_the_same_connection_plays_to_ffmpegs_pictures(self):
        played = self.play(self.origin.url("/hls/p.m3u8?abrmode=vod"))
        self.assertPlayedThrough(played, self.expected(self.segments[1]))
        self.assertEqual([f"/hls/p_0_{i}.ts" for i in range(SEGMENTS)], played.requests)
        self.assertMainProgramLives()
        # The monitor still answers with the server it started: a restarted one has new ports.
        again = page.WebSocket(self.system.port, ["SvDrm.WebSockets"], 60, "the monitor")
        try:
            answer = page.connect(again, BRAND, VERSION)
            self.assertEqual(self.client.server.sock.getpeername()[1], int(answer["wsPort"]))
            page.call(again, "Monitor.Disconnect", {}, 2)
        finally:
            again.close()


def load_tests(loader, tests, pattern):
    """The faults first, in this order, then the later player."""
    order = [
        "test_a_segment_answered_404_is_asked_for_three_times_then_passed_over",
        "test_a_segment_that_fails_in_the_transport_is_passed_over_at_once",
        "test_a_truncated_segment_plays_the_whole_pictures_its_bytes_hold",
        "test_a_segment_of_stray_bytes_plays_what_packets_it_holds",
        "test_a_stall_released_while_the_page_waits_is_passed_over_and_playback_goes_on",
        "test_a_stall_never_released_ends_at_the_stall_limit_and_playback_goes_on",
        "test_a_fault_the_engine_reports_gives_the_page_a_fatal_status_and_stops_the_player",
        "test_fragmented_mp4_segments_without_their_kind_are_refused_before_they_are_fetched",
        "test_an_unreachable_stream_gives_the_page_a_fatal_status_and_stops_the_player",
        "test_a_later_player_on_the_same_connection_plays_to_ffmpegs_pictures",
    ]
    names = loader.getTestCaseNames(FaultsFromOutside)  # those the command line asks for
    if not loader.testNamePatterns:
        assert set(names) == set(order), set(names) ^ set(order)
    suite = unittest.TestSuite()
    for name in order:
        if name in names:
            suite.addTest(FaultsFromOutside(name))
    return suite


if __name__ == "__main__":
    unittest.main(verbosity=2)
