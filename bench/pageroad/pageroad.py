#!/usr/bin/env python3
"""The page road at 1080p60: a 60 s 1920x1080 60 fps H.264 High 12 Mbit/s HLS presentation
(with AAC-LC sound) from the local test origin, played by a player of the installed system
(monitor, server, player, frame stream) whose pictures come to a page client here as frame
packets, the system pinned to two cores, the brand's "player.multithreadedDecoding" on (and
off, for comparison).

Every picture must come: the page client counts the frame packets (the first picture comes
twice, once at preroll and again when playback starts), checks their sequence numbers and
hashes every payload, which must be ffmpeg's decode of the variant, picture for picture. It
prints the pictures expected (ffprobe's count of the variant's frames, plus the preroll
picture), arrived, dropped (missing from the count, by sequence number and as the frame
packets and the player's "GetQos" report them), late (arrived more than 100 ms after their
time, reckoned from the earliest arrival), the wall time from "StartPlayback" to the end, the
CPU seconds of the server processes (the monitor and every process below it) and of the pinned
cores in all, the page client's CPU seconds, the load average, and pass or fail (pass: none
dropped, none late, no pause for buffering once playing, every picture ffmpeg's).

A sampler in a process of its own reads, every 5 ms at the start and every 20 ms after, each
server thread's run and wait-for-a-core time (schedstat), the page connection's two socket
queues and the pinned cores' busy time, and prints: per thread name the run and wait seconds
(the frame writer is "WsLoop"), for the 300 ms before each loss who ran and who waited and how
much the page had left unread, and the pictures lost in seconds where other work took a tenth
of a core or more of the pinned cores against those lost in the others (--samples keeps the
samples as JSON).

The stream, its hashes and its frame count are made once into the cache folder and reused.
Environment: none; see --help. Run by bench/pageroad/run.sh.
"""

import argparse
import collections
import concurrent.futures
import hashlib
import json
import multiprocessing
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
LATE_SECONDS = 0.1  # as the video sink's threshold for a late picture


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build", "release"),
                        help="an optimised build to install (default build/release)")
    parser.add_argument("--cores", default="0,1", help="the cores of the installed system")
    parser.add_argument("--client-cores", default="",
                        help="the cores of the page client and the origin (default: the others)")
    parser.add_argument("--decoding", choices=("on", "off", "both"), default="both",
                        help="player.multithreadedDecoding: on, off, or on then off")
    parser.add_argument("--cache", default=os.path.join(os.environ.get("XDG_CACHE_HOME") or
                                                        os.path.expanduser("~/.cache"),
                                                        "sentrava-bench", "pageroad"))
    parser.add_argument("--seconds", type=int, default=60, help="the stream's length")
    parser.add_argument("--client-nice", type=int, default=0,
                        help="the nice value of the page client's reading and hashing threads "
                             "(say -10 on a loaded machine; the system's processes keep theirs)")
    parser.add_argument("--no-reports", action="store_true",
                        help="send no \"SetPlayerValues\" reports (the reference page sends one a "
                             "second; the frame stream's pacer reads them)")
    parser.add_argument("--samples", default="",
                        help="write the thread and socket samples of each run to PATH.<option>.json")
    parser.add_argument("--make-only", action="store_true", help="make the stream and stop")
    return parser.parse_args()


def cores(text):
    chosen = set()
    for item in text.split(","):
        bounds = item.split("-")
        chosen.update(range(int(bounds[0]), int(bounds[-1]) + 1))
    return chosen


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


# --- the stream ------------------------------------------------------------------------------

class Stream:
    """The cached presentation: master.m3u8 over v.m3u8 of 2 s transport-stream segments, the
    segments joined (variant.ts), ffmpeg's MD5 of every 4:2:0 picture and ffprobe's count."""

    FPS, WIDTH, HEIGHT, KBITS = 60, 1920, 1080, 12000

    def __init__(self, cache, seconds):
        self.folder = os.path.join(cache, f"hls-1080p60-high-12M-{seconds}s")
        self.seconds = seconds
        done = os.path.join(self.folder, "done")
        if not os.path.exists(done):
            self.make()
            with open(done, "w") as mark:
                mark.write("made\n")
        with open(os.path.join(self.folder, "frames.md5")) as lines:
            self.hashes = [line.strip() for line in lines if line.strip()]
        with open(os.path.join(self.folder, "count")) as count:
            self.count = int(count.read())
        self.variant = os.path.join(self.folder, "variant.ts")
        self.bytes = os.path.getsize(self.variant)

    def make(self):
        encoded = os.path.join(self.folder, "encoded")
        if not os.path.exists(encoded):
            shutil.rmtree(self.folder, ignore_errors=True)
            os.makedirs(self.folder)
            print(f"making the stream in {self.folder} (once)", flush=True)
            self.encode()
            with open(encoded, "w") as mark:
                mark.write("encoded\n")
        print("hashing its pictures with ffmpeg and counting them with ffprobe (once)", flush=True)
        self.hash()

    def encode(self):
        # A noisy test picture panning slowly (x264 cannot code it away), x264's default High
        # profile (preset medium, three B-frames, CABAC, 8x8 transform) capped at 12 Mbit/s,
        # a key picture every 2 s where the segments are cut.
        gop = str(2 * self.FPS)
        pan = (f"crop={self.WIDTH}:{self.HEIGHT}:x='240+200*sin(n/90)':y='135+120*cos(n/130)',"
               "noise=alls=6:allf=t")
        run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi",
             "-i", f"testsrc2=size=2400x1350:rate={self.FPS}",
             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", str(self.seconds),
             "-vf", pan, "-c:v", "libx264", "-threads", "4", "-profile:v", "high",
             "-preset", "medium", "-pix_fmt", "yuv420p", "-b:v", f"{self.KBITS}k",
             "-maxrate", f"{self.KBITS}k", "-bufsize", f"{2 * self.KBITS}k", "-g", gop,
             "-keyint_min", gop, "-sc_threshold", "0", "-c:a", "aac", "-ac", "2", "-b:a", "128k",
             "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
             "-hls_segment_filename", os.path.join(self.folder, "v_%d.ts"),
             "-master_pl_name", "master.m3u8", os.path.join(self.folder, "v.m3u8")])

    def hash(self):
        with open(os.path.join(self.folder, "v.m3u8")) as text:
            names = [line.strip() for line in text if line.strip() and not line.startswith("#")]
        with open(os.path.join(self.folder, "variant.ts"), "wb") as joined:
            for name in names:
                with open(os.path.join(self.folder, name), "rb") as segment:
                    shutil.copyfileobj(segment, joined)
        variant = os.path.join(self.folder, "variant.ts")
        out = run(["ffmpeg", "-nostdin", "-v", "error", "-threads", "4", "-i", variant, "-map", "0:v",
                   "-pix_fmt", "yuv420p", "-f", "framemd5", "-"]).stdout
        hashes = [line.split(",")[-1].strip() for line in out.splitlines()
                  if line.strip() and not line.startswith("#")]
        probe = run(["ffprobe", "-v", "error", "-threads", "4", "-count_frames", "-select_streams", "v:0",
                     "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", variant]).stdout
        count = int(probe.split()[0])  # the stream's line (a program's may follow)
        if count != len(hashes) or count != self.FPS * self.seconds:
            raise RuntimeError(f"ffprobe counts {count} frames, ffmpeg hashed {len(hashes)}, "
                               f"{self.FPS * self.seconds} were made")
        with open(os.path.join(self.folder, "frames.md5"), "w") as lines:
            lines.write("\n".join(hashes) + "\n")
        with open(os.path.join(self.folder, "count"), "w") as text:
            text.write(f"{count}\n")


# --- the processes and cores -----------------------------------------------------------------

TICKS = os.sysconf("SC_CLK_TCK")


def descendants(pid):
    """The process ids below `pid` (children of any of its threads, recursively)."""
    found, queue = [], [pid]
    while queue:
        parent = queue.pop()
        try:
            tasks = os.listdir(f"/proc/{parent}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{parent}/task/{task}/children") as children:
                    for child in children.read().split():
                        found.append(int(child))
                        queue.append(int(child))
            except OSError:
                continue
    return found


def process_times(pids):
    """{pid: (name, CPU seconds, allowed cores)} of the processes still there."""
    times = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                text = stat.read()
            with open(f"/proc/{pid}/status") as status:
                allowed = next(line.split(":", 1)[1].strip() for line in status
                               if line.startswith("Cpus_allowed_list"))
        except (OSError, StopIteration):
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as line:
                name = os.path.basename(line.read().split(b"\0")[0].decode(errors="replace")) or name
        except OSError:
            pass
        fields = text[text.rindex(")") + 2:].split()
        times[pid] = (name, (int(fields[11]) + int(fields[12])) / TICKS, allowed)
    return times


def core_busy(chosen):
    """The busy seconds of each chosen core so far (all but idle and I/O wait)."""
    busy = {}
    with open("/proc/stat") as stat:
        for line in stat:
            name, *values = line.split()
            if name.startswith("cpu") and name[3:].isdigit() and int(name[3:]) in chosen:
                ticks = [int(v) for v in values[:8]]
                busy[int(name[3:])] = (sum(ticks) - ticks[3] - ticks[4]) / TICKS
    return busy


def load_average():
    with open("/proc/loadavg") as load:
        return " ".join(load.read().split()[:3])


# --- the page client -------------------------------------------------------------------------

class Receiver:
    """Reads the server's WebSocket on a thread of its own: frame packets are timed, their
    headers kept and their payloads hashed on a small pool (hashlib lets go of the interpreter
    lock), text messages kept as events and answers. Reading takes each message straight into
    a buffer of its size, so the client keeps up with 180 MB of pictures a second."""

    def __init__(self, connection, player, nice):
        self.connection = connection
        self.sock = connection.sock
        self.pending = connection.pending  # what the handshake read past its end
        self.player = player
        self.nice = nice
        self.hashing = concurrent.futures.ThreadPoolExecutor(2, initializer=self.prioritise)
        self.frames = []  # (arrival, sequence, width, height, format, dropped before, md5 future)
        self.events = []  # (arrival, method, params)
        self.echo = 0  # the last packet's echo value, which the page's report returns
        self.answers = {}
        self.changed = threading.Condition()
        self.failure = None
        self.stop_at_answer = None
        self.thread = threading.Thread(target=self.read_all, daemon=True)

    def prioritise(self):
        if self.nice:
            os.setpriority(os.PRIO_PROCESS, threading.get_native_id(), self.nice)

    def start(self):
        self.thread.start()

    def exactly(self, count):
        """`count` bytes from the connection (what is pending first), as one bytearray."""
        out = bytearray(count)
        view = memoryview(out)
        have = min(count, len(self.pending))
        view[:have] = self.pending[:have]
        del self.pending[:have]
        while have < count:
            got = self.sock.recv_into(view[have:], count - have)
            if got == 0:
                raise ConnectionError("the server closed the connection")
            have += got
        return out

    def message(self):
        """The next whole message: (binary, bytearray)."""
        fragments, kind = [], None
        while True:
            first, second = self.exactly(2)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack(">H", self.exactly(2))[0]
            elif size == 127:
                size = struct.unpack(">Q", self.exactly(8))[0]
            if second & 0x80:
                raise ConnectionError("the server masked a frame")
            payload = self.exactly(size)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("the server closed the connection")
            if opcode == 0x9:
                self.connection._frame(0xA, bytes(payload))
                continue
            if opcode == 0xA:
                continue
            if opcode != 0x0:
                kind = opcode
            fragments.append(payload)
            if first & 0x80:
                return kind == 0x2, fragments[0] if len(fragments) == 1 else bytearray().join(fragments)

    def read_all(self):
        try:
            self.prioritise()
            while True:
                binary, data = self.message()
                now = time.monotonic()
                if binary:
                    self.frame(now, data)
                    continue
                note = json.loads(data)
                with self.changed:
                    if "method" in note:
                        self.events.append((now, note["method"], page.decoded(note.get("params") or {})))
                    elif "id" in note:
                        self.answers[note["id"]] = note
                    self.changed.notify_all()
                if self.stop_at_answer is not None and self.stop_at_answer in self.answers:
                    return
        except Exception as error:  # noqa: BLE001  the main thread reports it
            with self.changed:
                self.failure = f"{type(error).__name__}: {error}"
                self.changed.notify_all()

    def frame(self, now, data):
        words = struct.unpack_from(">19I", data)
        size, sequence, _, payload_size, width, height = words[:6]
        if size < 76 or size + payload_size > len(data):
            raise ValueError(f"frame packet {sequence}: sizes {size} + {payload_size} pass its {len(data)} bytes")
        payload = memoryview(data)[size:size + payload_size]
        digest = self.hashing.submit(lambda: hashlib.md5(payload).hexdigest())
        with self.changed:
            self.frames.append((now, sequence, width, height, words[7], words[12], digest))
            self.echo = words[2]
            self.changed.notify_all()

    def wait(self, until, seconds):
        with self.changed:
            return self.changed.wait_for(lambda: until() or self.failure, timeout=seconds)

    def states(self):
        return [p.get("playerState") for _, m, p in self.events
                if m == "Player.StateChanged" and p.get("playerId", self.player) == self.player]


class Sampler:
    """Samples, on a thread of the page client's, every thread of the server processes (its
    name, state, and from schedstat the nanoseconds it has run and waited runnable for a core)
    and the page connection's two socket queues (/proc/net/tcp: the server's bytes not yet
    taken by the client's side, the client's bytes not yet read): every 5 ms for the first
    `dense` seconds, every 20 ms after. It shows which side falls behind when a packet waits:
    a writing thread that waits for a core, or a client that leaves bytes unread."""

    def __init__(self, pids, server_port, client_port, cores, dense=5.0):
        self.pids, self.dense, self.cores = pids, dense, cores
        self.ports = (f"{server_port:04X}", f"{client_port:04X}")
        # (time, {tid: ("", run ns, wait ns)}, server queue, client queue, the pinned cores'
        # busy seconds in all, from /proc/stat: what the server's threads did not run of it
        # was other work)
        self.samples = []
        self.names = {}
        self.stopped = multiprocessing.Event()

    def start(self, begin):
        # In a process of its own (on the client's last core), so that reading /proc never
        # holds the page client's interpreter lock while a packet waits to be read.
        self.begin = begin
        self.results, sending = multiprocessing.Pipe(duplex=False)
        self.process = multiprocessing.Process(target=self.serve, args=(sending,), daemon=True)
        self.process.start()

    def serve(self, sending):
        os.sched_setaffinity(0, {max(os.sched_getaffinity(0))})
        self.run()
        sending.send((self.samples, self.names))

    def stop(self):
        self.stopped.set()
        self.samples, self.names = self.results.recv()
        self.process.join()

    def queues(self):
        server = client = None
        try:
            with open("/proc/net/tcp") as table:
                next(table)
                for line in table:
                    fields = line.split()
                    local, remote = fields[1].split(":")[1], fields[2].split(":")[1]
                    tx, rx = (int(x, 16) for x in fields[4].split(":"))
                    if (local, remote) == self.ports:
                        server = tx
                    elif (remote, local) == self.ports:
                        client = rx
        except OSError:
            pass
        return server, client

    def run(self):
        pids, looked = [], 0.0
        while not self.stopped.is_set():
            now = time.monotonic()
            if now - looked > 0.5:  # processes come and go rarely; walking /proc costs
                pids, looked = self.pids(), now
            threads = {}
            for pid in pids:
                try:
                    tasks = os.listdir(f"/proc/{pid}/task")
                except OSError:
                    continue
                for task in tasks:
                    try:
                        with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                            run_ns, wait_ns, _ = stat.read().split()
                        tid = int(task)
                        if tid not in self.names:
                            with open(f"/proc/{pid}/task/{task}/comm") as comm:
                                self.names[tid] = comm.read().strip()
                    except OSError:
                        continue
                    threads[tid] = ("", int(run_ns), int(wait_ns))
            self.samples.append((now, threads, *self.queues(), sum(core_busy(self.cores).values())))
            self.stopped.wait(0.005 if now - self.begin < self.dense else 0.02)

    def window(self, start, end):
        """Per thread name over [start, end] (seconds since the start): (ms run, ms waited for
        a core) and the largest socket queues (kB)."""
        inside = [s for s in self.samples if start <= s[0] - self.begin <= end]
        if len(inside) < 2:
            return {}, None, None
        first, last = inside[0][1], inside[-1][1]
        use = collections.defaultdict(lambda: [0.0, 0.0])
        for tid, (_, run_ns, wait_ns) in last.items():
            if tid in first:
                name = self.names.get(tid, "?")
                use[name][0] += (run_ns - first[tid][1]) / 1e6
                use[name][1] += (wait_ns - first[tid][2]) / 1e6
        servers = [s[2] for s in inside if s[2] is not None]
        clients = [s[3] for s in inside if s[3] is not None]
        return use, max(servers, default=None), max(clients, default=None)

    def describe(self, start, end):
        use, server, client = self.window(start, end)
        busy = sorted(use.items(), key=lambda item: -(item[1][0] + item[1][1]))[:6]
        threads = ", ".join(f"{name} {run:.0f}+{wait:.0f}" for name, (run, wait) in busy)
        return (f"{start:.2f}-{end:.2f} s: ms run+waiting for a core: {threads}; socket queues at most: "
                f"server {None if server is None else server // 1024} kB, client "
                f"{None if client is None else client // 1024} kB")

    def totals(self):
        """Per thread name over the whole run: (threads, s run, s waited for a core), the
        busiest first."""
        if len(self.samples) < 2:
            return []
        first, last = self.samples[0][1], self.samples[-1][1]
        use = collections.defaultdict(lambda: [0, 0.0, 0.0])
        for tid, (_, run_ns, wait_ns) in last.items():
            before = first.get(tid, ("", 0, 0))
            name = self.names.get(tid, "?")
            use[name][0] += 1
            use[name][1] += (run_ns - before[1]) / 1e9
            use[name][2] += (wait_ns - before[2]) / 1e9
        return sorted(use.items(), key=lambda item: -item[1][1])

    def other_work(self):
        """Per whole second since the start: the share of a core the pinned cores spent on work
        not the server's (their busy time less its threads' run time)."""
        shares, at = [], 0
        for index, sample in enumerate(self.samples):
            if sample[0] - self.begin < at + 1 or index == 0:
                continue
            start = next(s for s in self.samples if s[0] - self.begin >= at)
            ran = sum(run - start[1].get(tid, ("", 0, 0))[1] for tid, (_, run, _) in sample[1].items()) / 1e9
            shares.append(max(0.0, (sample[4] - start[4] - ran) / (sample[0] - start[0])))
            at += 1
        return shares

    def dump(self, path):
        with open(path, "w") as out:
            json.dump({"begin": self.begin, "names": self.names,
                       "samples": [list(sample) for sample in self.samples]}, out)


def request(connection, method, params, request_id):
    connection.send(json.dumps({"jsonrpc": "2.0", "method": method, "params": page.encoded(params),
                                "id": request_id}))


def places(hashes, stream):
    """Where each picture after the preroll one stands in the stream (by its hash; None for a
    picture that is none of ffmpeg's), and how many pictures are wrong: the preroll picture
    not the first, pictures that are none of ffmpeg's, pictures out of order or twice."""
    first = {}
    for index, value in enumerate(stream.hashes):
        first.setdefault(value, index)
    at = [first.get(value) for value in hashes[1:]]
    known = [p for p in at if p is not None]
    wrong = (0 if hashes[:1] == stream.hashes[:1] else 1) + at.count(None) + \
        sum(1 for a, b in zip(known, known[1:]) if b <= a)
    return at, wrong


def lateness(frames, at, fps):
    """Per picture after the preroll one whose place is known, how long after its time it
    arrived: its time is its place times the frame interval after the earliest such arrival
    would have it."""
    timed = [(frame[0], place) for frame, place in zip(frames[1:], at) if place is not None]
    if not timed:
        return []
    base = min(t - place / fps for t, place in timed)
    return [t - place / fps - base for t, place in timed]


def play(stream, args, decoding, server_cores, client_cores):
    """One run: the installed system with the option `decoding`; the figures as a dict."""
    folder = tempfile.mkdtemp(prefix="pageroad-")
    figures = {"decoding": decoding}
    origin = system = None
    try:
        origin = system_module.Origin(stream.folder)
        # The monitor starts pinned, and every process it starts inherits its cores.
        os.sched_setaffinity(0, server_cores)
        try:
            system = system_module.InstalledSystem(
                folder, settings=[f"player.multithreadedDecoding={1 if decoding == 'on' else 0}"])
        finally:
            os.sched_setaffinity(0, client_cores)
        monitor = page.WebSocket(system.port, ["SvDrm.WebSockets"], 60, "the monitor")
        answer = page.connect(monitor, system_module.BRAND, system_module.VERSION)
        server = page.WebSocket(int(answer["wsPort"]), ["SvDrm.WebSockets", "osusername." + answer["osUsername"]],
                                60, "the server")
        page.call(server, "Init", {"initText": system_module.VERSION}, 1)
        created = page.call(server, "CreatePlayer", {"playerKind": 0, "playerOption": {"optionKind": 0}}, 2)
        if (created.get("header") or {}).get("severity") == 3 or "playerId" not in created:
            raise RuntimeError(f"CreatePlayer failed: {created}")
        player = created["playerId"]
        server.sock.settimeout(None)
        receiver = Receiver(server, player, args.client_nice)
        receiver.start()
        pids = [system.monitor.pid] + descendants(system.monitor.pid)
        cpu_before = process_times(pids)
        cores_before = core_busy(server_cores)
        load_before = load_average()
        sampler = Sampler(lambda: [system.monitor.pid] + descendants(system.monitor.pid),
                          int(answer["wsPort"]), server.sock.getsockname()[1], server_cores)
        begin = time.monotonic()
        sampler.start(begin)
        client_before = time.process_time()
        request(server, "StartPlayback", {"url": origin.url("master.m3u8?abrmode=vod"), "playerId": player}, 3)
        next_id, next_report, qos, last_qos, threads = 10, begin + 1, {}, None, {}
        limit = begin + stream.seconds + 60
        while time.monotonic() < limit:
            if receiver.wait(lambda: 4 in receiver.states(), max(0.0, next_report - time.monotonic())):
                break
            if receiver.failure:
                break
            now = time.monotonic()
            if now >= next_report:
                # As the reference page: the last echo value, the pictures received, the time
                # (and 0 for the height and the frame rate it knows, so the frame pacer finds
                # the report stale and holds no picture back).
                with receiver.changed:
                    received = len(receiver.frames)
                    echo = receiver.echo
                if not args.no_reports:
                    request(server, "SetPlayerValues",
                            {"playerId": player, "report1": echo, "report2": received, "report3": 0,
                             "report4": 0, "report5": int((now - begin) * 1000), "report6": 0,
                             "report7": 0, "height": 0, "report9": 0, "report10": 0}, next_id)
                for pid in descendants(system.monitor.pid):
                    try:
                        threads[pid] = max(threads.get(pid, 0), len(os.listdir(f"/proc/{pid}/task")))
                    except OSError:
                        pass
                # The player's own count of dropped pictures, asked while it plays.
                request(server, "GetQos", {"playerId": player}, next_id + 1)
                qos[next_id + 1] = now
                next_id, next_report = next_id + 2, now + 1
        end = time.monotonic()
        sampler.stop()
        ended = 4 in receiver.states()
        pids = [system.monitor.pid] + descendants(system.monitor.pid)
        cpu_after = process_times(pids)
        cores_after = core_busy(server_cores)
        figures["client_cpu_s"] = round(time.process_time() - client_before, 2)
        figures["load"] = f"{load_before} -> {load_average()}"
        receiver.stop_at_answer = next_id
        request(server, "DestroyPlayer", {"playerId": player}, next_id)
        receiver.thread.join(30)
        with receiver.changed:
            frames = list(receiver.frames)
            events = list(receiver.events)
            answers = dict(receiver.answers)
            failure = receiver.failure
        for request_id in sorted(qos):
            result = page.decoded((answers.get(request_id) or {}).get("result") or {})
            if result.get("qosValue1") is not None:
                last_qos = result.get("qosValue1")
        server.close()
        page.call(monitor, "Monitor.Disconnect", {}, 2)
        monitor.close()

        started = answers.get(3) or {}
        if "error" in started:
            raise RuntimeError(f"StartPlayback failed: {started['error']}")
        hashes = [f[6].result() for f in frames]
        receiver.hashing.shutdown()
        expected = [stream.hashes[0]] + stream.hashes
        sequences = [f[1] for f in frames]
        gaps = sum(b - a - 1 for a, b in zip(sequences, sequences[1:]) if b > a + 1)
        at, wrong = places(hashes, stream)
        late = lateness(frames, at, stream.FPS)
        # The first arrival after the preroll picture is when playback began to show.
        playing = frames[1][0] - begin if len(frames) > 1 else None
        server_cpu = sum(t for pid, (_, t, _) in cpu_after.items()) - \
            sum(t for pid, (_, t, _) in cpu_before.items() if pid in cpu_after)
        # Where pictures went missing: the frame packets after a gap in the sequence numbers
        # or that say the frame stream dropped some, with the time since the previous packet.
        figures["losses"] = [f"{f[0] - begin:.2f} s: {f[1] - p[1] - 1} by sequence, {f[5]} by the stream, "
                             f"{1000 * (f[0] - p[0]):.0f} ms after the last"
                             for p, f in zip(frames, frames[1:]) if f[1] > p[1] + 1 or f[5]][:10]
        # And how the packets before each loss came: the spacing (ms) of the last six arrivals.
        figures["before_losses"] = [
            f"{frames[i][0] - begin:.2f} s: " + " ".join(
                f"{1000 * (b[0] - a[0]):.0f}" for a, b in zip(frames[max(i - 6, 0):i], frames[max(i - 5, 1):i + 1]))
            for i in range(1, len(frames)) if frames[i][1] > frames[i - 1][1] + 1 or frames[i][5]][:10]
        # Which side fell behind before each loss, and over the start.
        figures["behind"] = [sampler.describe(max(0.0, f[0] - begin - 0.3), f[0] - begin)
                             for p, f in zip(frames, frames[1:]) if f[1] > p[1] + 1 or f[5]][:5]
        figures["behind_start"] = [sampler.describe(a, a + 0.5) for a in (0.0, 0.5, 1.0, 1.5, 2.0, 10.0)]
        # The losses by the other work on the pinned cores in their second: the machine is
        # shared, and a second where others took a tenth of a core or more is not like one
        # where they took nothing.
        shares = sampler.other_work()
        busy_seconds = {i for i, share in enumerate(shares) if share >= 0.1}
        lost = [(int(f[0] - begin), f[1] - p[1] - 1) for p, f in zip(frames, frames[1:]) if f[1] > p[1] + 1]
        figures["by_other_work"] = (f"{len(busy_seconds)} of {len(shares)} seconds had a tenth of a core or more of "
                                    f"other work on the pinned cores ({sum(shares):.1f} core-seconds in all); "
                                    f"pictures lost in those seconds {sum(n for t, n in lost if t in busy_seconds)}, "
                                    f"in the others {sum(n for t, n in lost if t not in busy_seconds)}")
        figures["threads"] = [f"{name} ({count}): {run:.1f} s run, {wait:.1f} s waiting for a core"
                              for name, (count, run, wait) in sampler.totals()[:5]]
        if args.samples:
            sampler.dump(f"{args.samples}.{decoding}.json")
        spacing = sorted(((b[0] - a[0], b[0] - begin) for a, b in zip(frames[1:], frames[2:])), reverse=True)
        figures["widest_spacing"] = [f"{1000 * d:.0f} ms at {t:.2f} s" for d, t in spacing[:3]]
        # What the player said in the first seconds, and the widest spacing there.
        figures["start_events"] = [f"{t - begin:.2f} s {m} {p.get('playerState', '')}".strip()
                                   for t, m, p in events if t - begin < 3][:8]
        figures["start_spacing"] = [f"{1000 * d:.0f} ms at {t:.2f} s" for d, t in sorted(
            ((d, t) for d, t in spacing if t < 3), reverse=True)[:3]]
        figures.update({
            "expected": len(expected), "arrived": len(frames),
            # The stream's pictures that never came (the preroll one aside).
            "dropped": stream.count - len({p for p in at if p is not None}),
            "sequence_gaps": gaps,
            "frame_stream_drops": sum(f[5] for f in frames),
            "player_qos_dropped": last_qos,
            "late": sum(1 for x in late if x > LATE_SECONDS),
            "latest_ms": round(1000 * max(late), 1) if late else None,
            "lateness_p99_ms": round(1000 * sorted(late)[int(0.99 * (len(late) - 1))], 1) if late else None,
            "shapes": sorted({(f[2], f[3], f[4]) for f in frames}),
            "wrong_pictures": wrong,
            "first_and_last_match": (len(hashes) >= 6 and hashes[:3] == expected[:3] and
                                     hashes[-3:] == expected[-3:]),
            "buffering_pauses": system_module.resumes_after_buffering(receiver.states()),
            "ended": ended, "failure": failure,
            "wall_s": round(end - begin, 2),
            "first_picture_s": round(frames[0][0] - begin, 2) if frames else None,
            "playing_s": round(frames[-1][0] - frames[1][0], 2) if len(frames) > 1 else None,
            "start_s": round(playing, 2) if playing is not None else None,
            "server_cpu_s": round(server_cpu, 2),
            "server_processes": {f"{name}[{pid}]": f"{t - cpu_before.get(pid, (0, 0, 0))[1]:.2f} s on cores "
                                 f"{allowed}, at most {threads.get(pid, '?')} threads"
                                 for pid, (name, t, allowed) in sorted(cpu_after.items())},
            "pinned_cores_busy_s": round(sum(cores_after.values()) - sum(cores_before.values()), 2),
            "events": collections.Counter(m for _, m, _ in events).most_common(),
        })
        figures["pass"] = (ended and not failure and figures["dropped"] == 0 and gaps == 0 and
                           figures["buffering_pauses"] == 0 and
                           figures["frame_stream_drops"] == 0 and figures["late"] == 0 and
                           figures["wrong_pictures"] == 0 and figures["arrived"] == figures["expected"])
        return figures
    finally:
        if system:
            system.stop()
        # The transport's own account of each frame it dropped, from the processes' logs.
        figures["transport_drops"] = []
        for root, _, names in os.walk(os.path.join(folder, "logs")):
            for name in sorted(names):
                with open(os.path.join(root, name), errors="replace") as log:
                    figures["transport_drops"] += [line.strip() for line in log if "dropped a binary frame" in line]
        if origin:
            origin.stop()
        shutil.rmtree(folder, ignore_errors=True)


def report(f):
    print(f"== player.multithreadedDecoding {f['decoding']}: {'PASS' if f['pass'] else 'FAIL'}")
    print(f"pictures: expected {f['expected']} (ffprobe's count + the preroll picture), arrived {f['arrived']}, "
          f"dropped {f['dropped']} (sequence gaps {f['sequence_gaps']}, frame-stream drops {f['frame_stream_drops']}, "
          f"player's GetQos {f['player_qos_dropped']}), late {f['late']} (over {int(LATE_SECONDS * 1000)} ms; "
          f"latest {f['latest_ms']} ms, 99th percentile {f['lateness_p99_ms']} ms), "
          f"pauses for buffering once playing {f['buffering_pauses']}")
    print(f"content: {f['wrong_pictures']} pictures not ffmpeg's or out of order (first and last three equal: "
          f"{f['first_and_last_match']}); shapes {f['shapes']}")
    print(f"wall {f['wall_s']} s from StartPlayback to the end (first picture after {f['first_picture_s']} s, "
          f"playing for {f['playing_s']} s); server CPU {f['server_cpu_s']} s; pinned cores busy "
          f"{f['pinned_cores_busy_s']} s in all; page client CPU {f['client_cpu_s']} s; load {f['load']}")
    print(f"losses: {f['losses'] or 'none'}; widest spacing of frame packets: {f['widest_spacing']}")
    print(f"first 3 s: events {f['start_events']}; widest spacing {f['start_spacing']}")
    for line in f.get("before_losses", []):
        print(f"  arrivals before the loss at {line} ms apart")
    print(f"other work: {f.get('by_other_work')}")
    print(f"server threads by name: {'; '.join(f.get('threads', []))}")
    for line in f.get("behind", []):
        print(f"  before a loss, {line}")
    for line in f.get("behind_start", []):
        print(f"  {line}")
    for line in f.get("transport_drops", [])[:10]:
        print(f"  transport: {line}")
    for name, what in f["server_processes"].items():
        print(f"  {name}: {what}")
    print(f"events: {f['events']}; ended {f['ended']}; failure {f['failure']}")
    sys.stdout.flush()


def main():
    args = arguments()
    stream = Stream(args.cache, args.seconds)
    print(f"stream: {stream.count} pictures 1920x1080 at 60 per second, {stream.seconds} s, "
          f"{stream.bytes * 8 / stream.seconds / 1e6:.2f} Mbit/s in all ({stream.folder})")
    if args.make_only:
        return 0
    os.environ["SENTRAVA_BUILD_DIR"] = os.path.abspath(args.build)
    os.environ["SENTRAVA_SOURCE_DIR"] = SOURCE
    global system_module, page
    sys.path.insert(0, os.path.join(SOURCE, "tools", "page", "tests"))
    import system as system_module  # tools/page/tests/system.py
    import page  # scripts/page.py, which system.py puts on the path
    if system_module.SANITIZED:
        print(f"{args.build} is an instrumented build: the figures would say nothing", file=sys.stderr)
        return 2
    server_cores = cores(args.cores)
    client_cores = cores(args.client_cores) if args.client_cores else \
        set(os.sched_getaffinity(0)) - server_cores
    if not client_cores:
        print("no cores are left for the page client", file=sys.stderr)
        return 2
    before, begin = core_busy(server_cores), time.monotonic()
    time.sleep(2)
    share = (sum(core_busy(server_cores).values()) - sum(before.values())) / (time.monotonic() - begin)
    print(f"system on cores {sorted(server_cores)} (busy with other work {share:.2f} of a core in all "
          f"before the runs), page client and origin on {len(client_cores)} others; load {load_average()}")
    results = []
    for decoding in (("on", "off") if args.decoding == "both" else (args.decoding,)):
        results.append(play(stream, args, decoding, server_cores, client_cores))
        report(results[-1])
    return 0 if all(r["pass"] for r in results) else 1


system_module = page = None

if __name__ == "__main__":
    sys.exit(main())
