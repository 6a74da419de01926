#!/usr/bin/env python3
"""The engine's local test origin: an HTTP/1.1 server on 127.0.0.1 that serves a folder of
streams, with behaviours chosen by path prefix.

    origin.py ROOT

It binds a free port, prints "PORT <n>" on its standard output and serves until its standard
input closes (the launcher's end of the pipe), then exits.

Paths (P is a path below ROOT):
  /P                           the file, with Range (206, 416), HEAD and keep-alive
  /norange/P                   the file whole (200) whatever Range asks, as a server that
                               does not answer ranges
  /status/<code>/P             that status, with a short body
  /redirect/<code>/<form>/P    a redirect (301, 302, 303, 307, 308) to /P; form "abs" gives an
                               absolute Location, "host" a host-relative one, "rel" a relative one
  /length/<delta>/P            Content-Length off by delta (negative: shorter than the body,
                               which is sent whole), then the connection closes
  /drop/<n>/P                  the head and the first n bytes, then the connection closes
  /throttle/<bytes-per-s>/P    the body at that rate
  /tthrottle/P                 the body at the rate /_control/throttle last set (none at
                               first); a change applies at once, to bodies in flight too
  /stall/<n>/P                 the head and n bytes, then nothing until /_control/release
  /lower/P                     header names in lower case
  /chunked/P                   a chunked body
  /dlna/<seconds>/P            a set-top box's stream: "availableSeekRange.dlna.org" of
                               "1 npt=0-<seconds>", the body chunked from the share of the file
                               that "TimeSeekRange.dlna.org: npt=<t>-" asks (t / seconds, at a
                               188-byte packet boundary); HEAD gives the head alone
  /clength/<text>/P            the file whole with "Content-Length: <text>" as written (say -1
                               or 99999999999), then the connection closes
  /stallhead/P                 nothing at all (not even the head) until /_control/release
  /live/P                      a media playlist slid as a live window, or a template+timeline
                               MPD made dynamic, on the origin clock; a segment of such an MPD
                               that its dynamic form does not list yet answers 404
  /window/<n>/P                a media playlist slid as /live/P does, its window n segments long
  /zeros/<n>                   n zero bytes with their Content-Length, sent a MiB at a time and
                               never held whole (a segment or document far larger than any a
                               client should keep)
Control:
  /_control/advance?ms=N       moves the origin clock on (it starts at 0 and moves only so)
  /_control/clock              the origin clock in ms
  /_control/open               how many requests (not of /_control/) are being answered
  /_control/log                the request log, one line per request:
                               method TAB path TAB range-or-"-" TAB origin-clock-ms TAB peer
                               (the client's address)
  /_control/reset              empties the log
  /_control/release            ends every stall
  /_control/throttle?bps=N     the rate of /tthrottle/ in bytes per second (0: unthrottled)
  /_control/cutnext?match=T&bytes=N
                               the next request whose path holds T gets its head and the
                               first N bytes of its body, then the connection closes (once)

Every response carries "Date" and "X-Date-Epoch" (python's calendar.timegm of that Date, in
seconds), so a test can check its own reading of the Date header.
"""

import calendar
import email.utils
import os
import re
import socketserver
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

LIVE_WINDOW = 3           # segments in a live media playlist
LIVE_AVAILABILITY = "2026-01-01T00:00:00Z"
LIVE_AVAILABILITY_EPOCH = calendar.timegm((2026, 1, 1, 0, 0, 0))


class OriginState:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.lock = threading.Lock()
        self.clock_ms = 0
        self.log = []
        self.release = threading.Event()
        self.tthrottle = 0  # bytes per second of /tthrottle/ (0: none)
        self.cut_next = None  # (text, bytes) of /_control/cutnext until a request takes it
        self.open = 0  # requests (not of /_control/) whose handling has not ended

    def record(self, method, path, range_header, peer):
        with self.lock:
            self.log.append((method, path, range_header or "-", self.clock_ms, peer))

    def take_cut(self, path):
        """The byte count to cut this request's body at, once, or None."""
        with self.lock:
            if self.cut_next is None or self.cut_next[0] not in path:
                return None
            at, self.cut_next = self.cut_next[1], None
            return at

    def file_path(self, path):
        """The file below the root, or None (nothing outside the root is served)."""
        relative = urllib.parse.unquote(path).lstrip("/")
        full = os.path.realpath(os.path.join(self.root, relative))
        if full != self.root and not full.startswith(self.root + os.sep):
            return None
        return full if os.path.isfile(full) else None


def parse_range(header, size):
    """(start, end) inclusive, None for no range, or "bad" for an unsatisfiable one."""
    if not header:
        return None
    m = re.fullmatch(r"bytes=(\d*)-(\d*)", header.strip())
    if not m or (m.group(1) == "" and m.group(2) == ""):
        return None
    if m.group(1) == "":
        length = int(m.group(2))
        if length == 0:
            return "bad"
        return (max(0, size - length), size - 1)
    start = int(m.group(1))
    end = int(m.group(2)) if m.group(2) else size - 1
    if start >= size or end < start:
        return "bad"
    return (start, min(end, size - 1))


def slide_playlist(text, clock_ms, window=LIVE_WINDOW):
    """A VOD media playlist as a live window: `window` segments ending at the last one
    available by the clock, no ENDLIST until the last segment is in."""
    segment_tags = ("#EXTINF", "#EXT-X-BYTERANGE", "#EXT-X-DISCONTINUITY",
                    "#EXT-X-PROGRAM-DATE-TIME")
    head, segments, current = [], [], []
    for line in text.splitlines():
        if line.startswith("#EXT-X-ENDLIST"):
            continue
        uri = bool(line) and not line.startswith("#")
        if not segments and not current and not uri and not line.startswith(segment_tags):
            head.append(line)
            continue
        current.append(line)
        if uri:
            segments.append(current)
            current = []
    durations = []
    for seg in segments:
        d = 0.0
        for line in seg:
            if line.startswith("#EXTINF:"):
                d = float(line[8:].split(",")[0])
        durations.append(d)
    # Segments available by the clock: the first `window` at clock 0, one more per duration.
    available, elapsed = min(window, len(segments)), 0.0
    for i in range(window, len(segments)):
        elapsed += durations[i - 1]
        if elapsed * 1000 <= clock_ms:
            available = i + 1
    first = max(0, available - window)
    out = []
    for line in head:
        if line.startswith("#EXT-X-MEDIA-SEQUENCE:"):
            continue
        if line.startswith("#EXT-X-PLAYLIST-TYPE"):
            continue
        out.append(line)
    out.insert(1 if out else 0, "#EXT-X-MEDIA-SEQUENCE:%d" % first)
    for seg in segments[first:available]:
        out.extend(seg)
    if available == len(segments):
        out.append("#EXT-X-ENDLIST")
    return "\n".join(out) + "\n"


def dynamic_mpd(text, clock_ms):
    """A static template+timeline MPD as a dynamic one: only the segments that have ended by the
    clock stay in each SegmentTimeline."""
    def iso(seconds):
        return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))

    text = re.sub(r'\s+mediaPresentationDuration="[^"]*"', "", text)
    text = text.replace('type="static"', 'type="dynamic"')
    extra = ('availabilityStartTime="%s" publishTime="%s" minimumUpdatePeriod="PT2S" '
             'timeShiftBufferDepth="PT30S" ' % (LIVE_AVAILABILITY,
                                                 iso(LIVE_AVAILABILITY_EPOCH + clock_ms // 1000)))
    text = re.sub(r"<MPD\s", lambda m: "<MPD " + extra, text, count=1)

    def timeline(match):
        scale_m = re.search(r'timescale="(\d+)"', match.group(1))
        scale = int(scale_m.group(1)) if scale_m else 1
        entries = timeline_entries(match.group(2))
        kept = [e for e in entries if (e[0] + e[1]) * 1000 <= clock_ms * scale] or entries[:1]
        body = "".join('<S t="%d" d="%d" />' % e for e in kept)
        return match.group(1) + body + match.group(3)

    return re.sub(r"(<SegmentTemplate\b[^>]*>\s*<SegmentTimeline>)(.*?)(</SegmentTimeline>)",
                  timeline, text, flags=re.S)


def timeline_entries(timeline):
    """The (t, d) of each segment a SegmentTimeline lists, in order."""
    entries, t = [], 0
    for s in re.finditer(r"<S\s([^>]*)/>", timeline):
        attrs = dict(re.findall(r'(\w+)="(-?\d+)"', s.group(1)))
        t = int(attrs.get("t", t))
        d = int(attrs["d"])
        for _ in range(int(attrs.get("r", 0)) + 1):
            entries.append((t, d))
            t += d
    return entries


def template_segments(mpd_path):
    """{full path: (end, timescale, index)} of every segment the template+timeline MPD names."""
    with open(mpd_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    base_m = re.search(r"<BaseURL>([^<]*)</BaseURL>", text)
    base = base_m.group(1).strip() if base_m else ""
    if base.startswith("/") or "://" in base:
        return {}
    folder = os.path.join(os.path.dirname(mpd_path), base)
    out = {}
    for rep in re.finditer(r'<Representation\b[^>]*\bid="([^"]*)"[^>]*>(.*?)</Representation>',
                           text, flags=re.S):
        tm = re.search(r"<SegmentTemplate\b([^>]*)>\s*<SegmentTimeline>(.*?)</SegmentTimeline>",
                       rep.group(2), flags=re.S)
        if not tm:
            continue
        attrs = dict(re.findall(r'(\w+)="([^"]*)"', tm.group(1)))
        media, scale = attrs.get("media", ""), int(attrs.get("timescale", "1"))
        number = int(attrs.get("startNumber", "1"))
        for index, (t, d) in enumerate(timeline_entries(tm.group(2))):
            def field(m, n=number + index, t=t):
                value = n if m.group(1) == "Number" else t
                return (m.group(2) or "%d") % value
            name = media.replace("$RepresentationID$", rep.group(1))
            name = re.sub(r"\$(Number|Time)(%0\d+d)?\$", field, name)
            out[os.path.realpath(os.path.join(folder, name))] = (t + d, scale, index)
    return out


def not_yet_listed(state, full, clock_ms):
    """Whether `full` is a segment of a template+timeline MPD (in its folder or one above, up
    to the root) that the MPD's dynamic form at `clock_ms` does not list yet."""
    folder = os.path.dirname(full)
    while True:
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".mpd"):
                continue
            segment = template_segments(os.path.join(folder, name)).get(full)
            if segment is not None:
                end, scale, index = segment
                return index > 0 and end * 1000 > clock_ms * scale
        if folder == state.root or not folder.startswith(state.root):
            return False
        folder = os.path.dirname(folder)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None
    server_version = "origin"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    # -- response helpers -------------------------------------------------------------------
    def head(self, code, headers, lower=False):
        self.send_response_only(code)
        now = time.time()
        date = email.utils.formatdate(now, usegmt=True)
        epoch = calendar.timegm(email.utils.parsedate(date))
        all_headers = [("Date", date), ("X-Date-Epoch", str(epoch))] + headers
        for name, value in all_headers:
            self.send_header(name.lower() if lower else name, value)
        self.end_headers()

    def simple(self, code, body=b"", headers=(), close=False):
        hs = [("Content-Length", str(len(body))), ("Content-Type", "text/plain")] + list(headers)
        if close:
            hs.append(("Connection", "close"))
            self.close_connection = True
        self.head(code, hs)
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.counted(self.handle_request)

    def do_GET(self):
        self.counted(self.handle_request)

    def counted(self, handle):
        """Runs `handle`, counted among the open requests unless it is a control request."""
        if self.path.startswith("/_control/"):
            return handle()
        with self.state.lock:
            self.state.open += 1
        try:
            return handle()
        finally:
            with self.state.lock:
                self.state.open -= 1

    # -- dispatch ---------------------------------------------------------------------------
    def handle_request(self):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        st = self.state
        if path.startswith("/_control/"):
            return self.control(path[len("/_control/"):], urllib.parse.parse_qs(url.query))
        st.record(self.command, self.path, self.headers.get("Range"), self.client_address[0])
        parts = path.lstrip("/").split("/")
        kind = parts[0]
        try:
            if kind == "status":
                code = int(parts[1])
                # 204 and 304 carry no body: one would be read as the next response.
                body = b"" if code in (204, 304) else b"status %d\n" % code
                return self.simple(code, body)
            if kind == "redirect":
                code, form, rest = int(parts[1]), parts[2], "/".join(parts[3:])
                if form == "abs":
                    location = "http://127.0.0.1:%d/%s" % (self.server.server_address[1], rest)
                elif form == "host":
                    location = "/" + rest
                else:
                    location = "../../../" + rest
                return self.simple(code, b"", [("Location", location)])
            if kind == "length":
                return self.serve("/".join(parts[2:]), length_delta=int(parts[1]))
            if kind == "drop":
                return self.serve("/".join(parts[2:]), drop_after=int(parts[1]))
            if kind == "throttle":
                return self.serve("/".join(parts[2:]), rate=int(parts[1]))
            if kind == "tthrottle":
                return self.serve("/".join(parts[1:]), rate=lambda: self.state.tthrottle)
            if kind == "stall":
                return self.serve("/".join(parts[2:]), stall_after=int(parts[1]))
            if kind == "lower":
                return self.serve("/".join(parts[1:]), lower=True)
            if kind == "norange":
                return self.serve("/".join(parts[1:]), ranges=False)
            if kind == "chunked":
                return self.serve("/".join(parts[1:]), chunked=True)
            if kind == "dlna":
                return self.dlna(path)
            if kind == "live":
                return self.serve("/".join(parts[1:]), live=True)
            if kind == "window":
                window = int(parts[1])
                if window < 1:
                    raise ValueError("window")
                return self.serve("/".join(parts[2:]), live=True, window=window)
            if kind == "clength":
                return self.odd_length(urllib.parse.unquote(parts[1]), "/".join(parts[2:]))
            if kind == "zeros":
                return self.zeros(int(parts[1]))
            if kind == "stallhead":
                self.state.release.wait(60)
                self.close_connection = True
                return None
        except (ValueError, IndexError):
            return self.simple(400, b"bad behaviour path\n")
        return self.serve(path, drop_after=st.take_cut(path))

    def control(self, what, query):
        st = self.state
        if what == "advance":
            with st.lock:
                st.clock_ms += int(query.get("ms", ["0"])[0])
                body = b"%d\n" % st.clock_ms
            return self.simple(200, body)
        if what == "clock":
            with st.lock:
                return self.simple(200, b"%d\n" % st.clock_ms)
        if what == "open":
            with st.lock:
                return self.simple(200, b"%d\n" % st.open)
        if what == "log":
            with st.lock:
                body = "".join("%s\t%s\t%s\t%d\t%s\n" % e for e in st.log).encode()
            return self.simple(200, body)
        if what == "reset":
            with st.lock:
                st.log.clear()
            return self.simple(200, b"")
        if what == "throttle":
            try:
                bps = int(query.get("bps", ["0"])[0])
            except ValueError:
                bps = -1
            if bps < 0:
                return self.simple(400, b"bps must be a whole number, 0 or more\n")
            with st.lock:
                st.tthrottle = bps
            return self.simple(200, b"%d\n" % bps)
        if what == "cutnext":
            try:
                at = int(query.get("bytes", ["0"])[0])
            except ValueError:
                at = -1
            match = query.get("match", [""])[0]
            if at < 0 or not match:
                return self.simple(400, b"cutnext needs match and bytes (0 or more)\n")
            with st.lock:
                st.cut_next = (match, at)
            return self.simple(200, b"")
        if what == "release":
            st.release.set()
            return self.simple(200, b"")
        return self.simple(404, b"unknown control\n")

    def odd_length(self, text, path):
        """The file with a Content-Length the client cannot trust, then the connection ends."""
        full = self.state.file_path(path)
        if full is None:
            return self.simple(404, b"not found\n")
        with open(full, "rb") as f:
            data = f.read()
        self.close_connection = True
        self.head(200, [("Content-Length", text), ("Connection", "close")])
        if self.command != "HEAD":
            self.wfile.write(data)
        return None

    def zeros(self, size):
        """`size` zero bytes, a MiB at a time, until they are sent or the client leaves."""
        self.head(200, [("Content-Type", "video/mp2t"), ("Content-Length", str(size))])
        if self.command == "HEAD":
            return None
        piece = bytes(1 << 20)
        try:
            for at in range(0, size, len(piece)):
                self.wfile.write(piece[:min(len(piece), size - at)])
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        return None

    def dlna(self, path):
        m = re.fullmatch(r"/dlna/(\d+)(/.*)", path)
        seconds = int(m.group(1)) if m else 0
        full = self.state.file_path(m.group(2)) if m else None
        if full is None or seconds <= 0:
            return self.simple(404, b"not found\n")
        with open(full, "rb") as f:
            data = f.read()
        at = 0
        m = re.fullmatch(r"npt=(\d+(?:\.\d+)?)-", self.headers.get("TimeSeekRange.dlna.org", ""))
        if m:
            share = min(float(m.group(1)), seconds) / seconds
            at = int(len(data) * share) // 188 * 188
        self.head(200, [("Content-Type", "video/mp2t"),
                        ("availableSeekRange.dlna.org", "1 npt=0-%d" % seconds),
                        ("Transfer-Encoding", "chunked")])
        if self.command == "HEAD":
            return None
        step = 18800
        try:
            for i in range(at, len(data), step):
                chunk = data[i:i + step]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        return None

    def serve(self, path, length_delta=0, drop_after=None, rate=None, stall_after=None,
              lower=False, chunked=False, live=False, ranges=True, window=LIVE_WINDOW):
        st = self.state
        full = st.file_path(path)
        if full is None:
            return self.simple(404, b"not found\n")
        with open(full, "rb") as f:
            data = f.read()
        ctype = "application/octet-stream"
        if full.endswith(".m3u8"):
            ctype = "application/vnd.apple.mpegurl"
        elif full.endswith(".mpd"):
            ctype = "application/dash+xml"
        elif full.endswith(".vtt"):
            ctype = "text/vtt"
        elif full.endswith(".ts"):
            ctype = "video/mp2t"
        if live:
            with st.lock:
                clock = st.clock_ms
            if full.endswith(".m3u8"):
                data = slide_playlist(data.decode(), clock, window).encode()
            elif full.endswith(".mpd"):
                data = dynamic_mpd(data.decode(), clock).encode()
            elif not_yet_listed(st, full, clock):
                return self.simple(404, b"not yet available\n")
        size = len(data)
        code, body, headers = 200, data, [("Accept-Ranges", "bytes" if ranges else "none")]
        r = parse_range(self.headers.get("Range"), size) if ranges else None
        if r == "bad":
            return self.simple(416, b"", [("Content-Range", "bytes */%d" % size)])
        if r is not None:
            code, body = 206, data[r[0]:r[1] + 1]
            headers.append(("Content-Range", "bytes %d-%d/%d" % (r[0], r[1], size)))
        headers.append(("Content-Type", ctype))
        if chunked:
            headers.append(("Transfer-Encoding", "chunked"))
            self.head(code, headers, lower)
            if self.command == "HEAD":
                return
            step = 1000
            for i in range(0, len(body), step):
                piece = body[i:i + step]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return
        declared = len(body) + length_delta
        headers.append(("Content-Length", str(max(0, declared))))
        close = length_delta != 0 or drop_after is not None
        if close:
            headers.append(("Connection", "close"))
            self.close_connection = True
        self.head(code, headers, lower)
        if self.command == "HEAD":
            return
        if drop_after is not None:
            self.wfile.write(body[:drop_after])
            self.wfile.flush()
            return
        if stall_after is not None:
            self.wfile.write(body[:stall_after])
            self.wfile.flush()
            st.release.wait(60)
            self.close_connection = True
            return
        if callable(rate):
            return self.paced(body, rate)
        if rate:
            # Paced against the start, so that late wake-ups do not add up: chunk k leaves
            # at k x step / rate seconds.
            step = max(1, rate // 20)
            start = time.monotonic()
            for k, i in enumerate(range(0, len(body), step)):
                delay = start + k * step / rate - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                self.wfile.write(body[i:i + step])
                self.wfile.flush()
            return
        self.wfile.write(body)


    def paced(self, body, current_rate):
        """The body at the rate `current_rate()` gives, read again before every chunk (0 sends
        the rest at once). Chunks of a 20th of a second; a late wake-up is not made up."""
        at, due = 0, time.monotonic()
        while at < len(body):
            rate = current_rate()
            if rate <= 0:
                self.wfile.write(body[at:])
                break
            step = max(1, rate // 20)
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            self.wfile.write(body[at:at + step])
            self.wfile.flush()
            at += step
            due = max(due, time.monotonic() - 0.05) + step / rate
        self.wfile.flush()


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Tests open dozens of connections at once; with the default backlog of 5 the kernel drops
    # the rest of the connection requests, and on a loaded machine the client's retries can
    # outlast its request time-out.
    request_queue_size = 128


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: origin.py ROOT\n")
        return 2
    if not sys.argv[1] or not os.path.isdir(sys.argv[1]):
        sys.stderr.write("origin.py: no such folder: %r\n" % sys.argv[1])
        return 2
    Handler.state = OriginState(sys.argv[1])
    server = Server(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    sys.stdin.read()  # until the launcher closes its end
    Handler.state.release.set()
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
