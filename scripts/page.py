#!/usr/bin/env python3
"""What a service page does first, from the command line.

Asks the monitor for the server of a brand ("Monitor.Connect"), opens the server's
WebSocket with the subprotocols "SvDrm.WebSockets" and "osusername.<user text>", calls
"Init" and prints both answers; then tells the monitor it is done ("Monitor.Disconnect").
With --play URL it also creates a player whose pictures come to this program as frame
packets ("CreatePlayer", "StartPlayback"), prints the player's events as they come and the
frame statistics at the end, reports what it received ("SetPlayerValues") once a second,
and can write the first picture as a PNG file and the MD5 of every picture (the form of
ffmpeg's framemd5).
Strings travel percent-encoded, as the protocol has them; they are printed decoded.
Every failure is one line on standard error and exit code 1 (2 for a bad command line).
Only the Python standard library is used.
"""

import argparse
import base64
import hashlib
import json
import os
import socket
import struct
import sys
import time
import urllib.parse

# The failure codes of the monitor's status words (severity 3, component 16).
MONITOR_REFUSALS = {
    1049095: "bad parameters",
    1049076: "server not available",
    1049344: "server limit reached",
    1049345: "setting refused",
}


class Failure(Exception):
    """Ends the program with its message as one line."""


class WebSocket:
    """A minimal RFC 6455 client: text frames out (masked), text frames in."""

    def __init__(self, port, protocols, timeout, what):
        try:
            self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        except OSError as error:
            hint = " (is ArvencoSentravaMonitor running?)" if what == "the monitor" else ""
            raise Failure(f"cannot reach {what} at 127.0.0.1:{port}: {reason(error)}{hint}") from None
        self.what = what
        self.pending = bytearray()
        self.kind, self.message = None, b""
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [
            "GET / HTTP/1.1",
            f"Host: 127.0.0.1:{port}",
            "Upgrade: websocket",
            "Connection: Upgrade",
            f"Sec-WebSocket-Key: {key}",
            "Sec-WebSocket-Version: 13",
        ]
        if protocols:
            lines.append("Sec-WebSocket-Protocol: " + ", ".join(protocols))
        self._send_bytes(("\r\n".join(lines) + "\r\n\r\n").encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self._recv()
            if not chunk:
                raise Failure(f"{what} closed the connection during the handshake")
            response += chunk
        head, rest = response.split(b"\r\n\r\n", 1)
        self.pending = bytearray(rest)
        status = head.split(b"\r\n", 1)[0].decode(errors="replace")
        if status.split(" ")[1:2] != ["101"]:
            raise Failure(f"{what} refused the WebSocket: {status}")

    def _send_bytes(self, data):
        try:
            self.sock.sendall(data)
        except OSError as error:
            raise Failure(f"lost the connection to {self.what}: {reason(error)}") from None

    def _recv(self):
        try:
            return self.sock.recv(1 << 20)
        except socket.timeout:
            raise Failure(f"{self.what} did not answer in time") from None
        except OSError as error:
            raise Failure(f"lost the connection to {self.what}: {reason(error)}") from None

    def _frame(self, opcode, payload):
        mask = os.urandom(4)
        size = len(payload)
        if size < 126:
            header = struct.pack(">BB", 0x80 | opcode, 0x80 | size)
        elif size < 65536:
            header = struct.pack(">BBH", 0x80 | opcode, 0x80 | 126, size)
        else:
            header = struct.pack(">BBQ", 0x80 | opcode, 0x80 | 127, size)
        masked = bytes(byte ^ mask[i % 4] for i, byte in enumerate(payload))
        self._send_bytes(header + mask + masked)

    def _need(self, count):
        """Reads until `count` bytes are pending. What was read stays pending when the read
        times out, so a later call goes on where this one stopped."""
        while len(self.pending) < count:
            chunk = self._recv()
            if not chunk:
                raise Failure(f"{self.what} closed the connection")
            self.pending += chunk

    def send(self, text):
        self._frame(0x1, text.encode())

    def receive(self):
        """The next text message (binary messages are read as text too)."""
        return self.receive_message()[1].decode(errors="replace")

    def receive_message(self):
        """The next message: (True, bytes) for a binary one, (False, bytes) for text. A frame is
        taken only once all of it is here, so a time-out loses nothing."""
        while True:
            self._need(2)
            first, second = self.pending[0], self.pending[1]
            size, at = second & 0x7F, 2
            if size == 126:
                self._need(4)
                (size,) = struct.unpack_from(">H", self.pending, 2)
                at = 4
            elif size == 127:
                self._need(10)
                (size,) = struct.unpack_from(">Q", self.pending, 2)
                at = 10
            mask = None
            if second & 0x80:
                self._need(at + 4)
                mask, at = bytes(self.pending[at:at + 4]), at + 4
            self._need(at + size)
            payload = bytes(self.pending[at:at + size])
            del self.pending[:at + size]
            if mask:
                payload = bytes(byte ^ mask[i % 4] for i, byte in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 0x8:
                raise Failure(f"{self.what} closed the connection")
            if opcode == 0x9:
                self._frame(0xA, payload)
                continue
            if opcode in (0x0, 0x1, 0x2):
                if opcode != 0x0:
                    self.kind, self.message = opcode, b""
                self.message += payload
                if first & 0x80:
                    message, self.message = self.message, b""
                    return self.kind == 0x2, message

    def close(self):
        try:
            self._frame(0x8, struct.pack(">H", 1000))
        except Failure:
            pass
        finally:
            self.sock.close()


def reason(error):
    """An OSError as a few words: "connection refused", "timed out"."""
    if isinstance(error, socket.timeout):
        return "timed out"
    text = error.strerror or str(error) or type(error).__name__
    return text[:1].lower() + text[1:]


def each_string(value, change):
    """A JSON value with `change` applied to every string in it (member names stay)."""
    if isinstance(value, str):
        return change(value)
    if isinstance(value, dict):
        return {key: each_string(item, change) for key, item in value.items()}
    if isinstance(value, list):
        return [each_string(item, change) for item in value]
    return value


def encoded(value):
    """Every string of a JSON value percent-encoded, as the protocol carries it."""
    return each_string(value, lambda text: urllib.parse.quote(text, safe=""))


def decoded(value):
    """Every string of a JSON value percent-decoded, for display and use."""
    return each_string(value, lambda text: urllib.parse.unquote(text, errors="replace"))


def call(connection, method, params, request_id, other=None):
    """The decoded "result" of the method's reply; a JSON-RPC error is a Failure. Messages
    that come before the reply (notifications, frame packets) go to `other` when given."""
    connection.send(json.dumps({"jsonrpc": "2.0", "method": method, "params": encoded(params),
                                "id": request_id}))
    while True:
        binary, data = connection.receive_message()
        if binary:
            if other:
                other(True, data)
            continue
        text = data.decode(errors="replace")
        try:
            reply = json.loads(text)
        except ValueError:
            raise Failure(f"{method}: {connection.what} answered with no JSON: {text[:80]!r}") from None
        if not isinstance(reply, dict) or "method" in reply:
            if other:
                other(False, data)
            continue  # a notification
        if reply.get("id") != request_id:
            continue
        if "error" in reply:
            error = decoded(reply["error"])
            if isinstance(error, dict):
                raise Failure(f"{method} failed: {error.get('message', 'no message')} "
                              f"(JSON-RPC error {error.get('code', '?')})")
            raise Failure(f"{method} failed: {error}")
        if not isinstance(reply.get("result"), dict):
            raise Failure(f"{method}: {connection.what} answered with no result")
        return decoded(reply["result"])


def connect(monitor, brand, version, config=()):
    """Asks the monitor for the server of a brand and version ("Monitor.Connect", request 1),
    with the brand's settings `config` ((key, value) pairs or a dict); the monitor's answer."""
    return call(monitor, "Monitor.Connect",
                {"monitorApiVersion": 1,
                 "initParams": {"appRefID": brand, "version": version, "config": dict(config)}}, 1)


# A frame packet: 19 big-endian words, then the payload. The words used here: header size,
# sequence number, echo value, payload size, width, height, display width, payload format
# (0 RGB, 1 YUV 4:2:0 planes, 2 JPEG).
FRAME_HEADER = struct.Struct(">19I")
FRAME_FORMATS = {0: "rgb", 1: "i420", 2: "jpeg"}
STATE_NAMES = {0: "stopped", 1: "paused", 2: "playing", 3: "buffering", 4: "ended",
               5: "waiting for a picture"}


def png(width, height, rgb):
    """An 8-bit RGB PNG file of the rows in `rgb`."""
    import zlib
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def i420_to_rgb(width, height, planes):
    """BT.601 limited-range 4:2:0 planes to RGB bytes."""
    y_size, c_width = width * height, (width + 1) // 2
    c_size = c_width * ((height + 1) // 2)
    out = bytearray(width * height * 3)
    for row in range(height):
        for column in range(width):
            y = planes[row * width + column] - 16
            index = (row // 2) * c_width + column // 2
            u = planes[y_size + index] - 128
            v = planes[y_size + c_size + index] - 128
            at = (row * width + column) * 3
            out[at] = max(0, min(255, (298 * y + 409 * v + 128) >> 8))
            out[at + 1] = max(0, min(255, (298 * y - 100 * u - 208 * v + 128) >> 8))
            out[at + 2] = max(0, min(255, (298 * y + 516 * u + 128) >> 8))
    return bytes(out)


class Playback:
    """What a page keeps of one player: its events, its frame packets and their statistics."""

    def __init__(self, player, png_path, md5_file):
        self.player = player
        self.png_path = png_path
        self.md5_file = md5_file
        self.frames = 0
        self.bytes = 0
        self.missing = 0
        self.echo = 0
        self.last_sequence = None
        self.shapes = {}
        self.state = None
        self.error = None

    def message(self, binary, data):
        if binary:
            self.frame(data)
            return
        try:
            note = json.loads(data)
        except ValueError:
            return
        method = note.get("method", "")
        params = decoded(note.get("params") or {})
        if params.get("playerId", self.player) != self.player:
            return
        if method == "Player.StateChanged":
            self.state = params.get("playerState")
            print(f"event {method}: {STATE_NAMES.get(self.state, self.state)} {json.dumps(params)}")
        else:
            print(f"event {method}: {json.dumps(params)}")
        header = params.get("header") or {}
        if method == "Player.Status" and header.get("severity") == 3 and self.error is None:
            status = header.get("status") or {}
            self.error = status.get("statusValue")
        sys.stdout.flush()

    def frame(self, data):
        if len(data) < FRAME_HEADER.size:
            raise Failure(f"a frame packet of {len(data)} bytes is shorter than its header")
        words = FRAME_HEADER.unpack_from(data)
        size, sequence, echo, payload_size, width, height = words[:6]
        payload_format = words[7]
        if size < FRAME_HEADER.size or size + payload_size > len(data):
            raise Failure(f"frame packet {sequence}: its sizes ({size} + {payload_size}) pass "
                          f"its {len(data)} bytes")
        payload = data[size:size + payload_size]
        if self.last_sequence is not None and sequence > self.last_sequence + 1:
            self.missing += sequence - self.last_sequence - 1
        self.last_sequence = sequence
        self.echo = echo
        self.frames += 1
        self.bytes += len(data)
        shape = (width, height, FRAME_FORMATS.get(payload_format, str(payload_format)))
        self.shapes[shape] = self.shapes.get(shape, 0) + 1
        if self.md5_file:
            self.md5_file.write(f"{self.frames - 1}, {len(payload)}, {hashlib.md5(payload).hexdigest()}\n")
        if self.png_path and self.frames == 1:
            if payload_format == 1 and payload_size >= width * height * 3 // 2:
                with open(self.png_path, "wb") as out:
                    out.write(png(width, height, i420_to_rgb(width, height, payload)))
            elif payload_format == 2:
                with open(self.png_path, "wb") as out:  # the server's JPEG as it came
                    out.write(payload)

    def report(self, server, request_id, elapsed_ms):
        """The page's report of what it received (the ten values of "SetPlayerValues")."""
        server.send(json.dumps({"jsonrpc": "2.0", "method": "SetPlayerValues", "id": request_id,
                                "params": {"playerId": self.player, "report1": self.echo,
                                           "report2": self.frames, "report3": 0, "report4": 0,
                                           "report5": elapsed_ms, "report6": 0, "report7": 0,
                                           "height": 0, "report9": 0, "report10": 0}}))

    def summary(self, seconds):
        shapes = ", ".join(f"{count} x {w}x{h} {kind}" for (w, h, kind), count in sorted(self.shapes.items()))
        rate = self.frames / seconds if seconds > 0 else 0
        print(f"frames: {self.frames} ({shapes or 'none'}), {self.bytes} bytes, "
              f"{self.missing} missing by sequence number, {rate:.1f} per second")


def play(server, args):
    """Creates a player that sends its pictures to this connection, plays the URL until it
    ends (or --seconds pass), then destroys the player."""
    md5_file = open(args.framemd5, "w") if args.framemd5 else None
    try:
        created = call(server, "CreatePlayer", {"playerKind": 0, "playerOption": {"optionKind": 0}}, 2)
        print("CreatePlayer:", json.dumps(created))
        if (created.get("header") or {}).get("severity") == 3 or "playerId" not in created:
            raise Failure("CreatePlayer failed")
        playback = Playback(created["playerId"], args.png, md5_file)
        started = call(server, "StartPlayback", {"url": args.play, "playerId": playback.player}, 3,
                       playback.message)
        print("StartPlayback:", json.dumps(started))
        if (started.get("header") or {}).get("severity") == 3:
            raise Failure("StartPlayback failed")
        begin = time.monotonic()
        next_report, request_id = begin + 1, 10
        server.sock.settimeout(0.2)
        while playback.state != 4 and playback.error is None:
            now = time.monotonic()
            if now - begin > args.seconds:
                break
            if now >= next_report:
                playback.report(server, request_id, int((now - begin) * 1000))
                request_id, next_report = request_id + 1, now + 1
            try:
                playback.message(*server.receive_message())
            except Failure as failure:
                if "did not answer in time" not in str(failure):
                    raise
        elapsed = time.monotonic() - begin
        server.sock.settimeout(args.timeout)
        playback.summary(elapsed)
        call(server, "DestroyPlayer", {"playerId": playback.player}, 4, playback.message)
        if playback.error is not None:
            raise Failure(f"the player reported the failure status {playback.error}")
        if playback.frames == 0:
            raise Failure("no picture came")
    finally:
        if md5_file:
            md5_file.close()


def refusal(status):
    """What a failure status of the monitor (statusType 3) says: its meaning and its text."""
    detail = status.get("detailedInfo") or {}
    word = detail.get("statusCode", 0)
    code = int(word) & 0x1FFFFF if isinstance(word, (int, float)) else None
    text = f"({MONITOR_REFUSALS.get(code, f'status code {code}')})"
    info = detail.get("info")
    return f"{text}: {info}" if info else text


def setting(text):
    key, equals, value = text.partition("=")
    if not equals or not key:
        raise argparse.ArgumentTypeError(f"expected KEY=VALUE, got {text!r}")
    return key, value


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(2, f"{self.prog}: {message} (see --help)\n")


def run(args):
    monitor = WebSocket(args.monitor_port, ["SvDrm.WebSockets"], args.timeout, "the monitor")
    answer = connect(monitor, args.brand, args.version, args.set)
    print("Monitor.Connect:", json.dumps(answer))
    status = answer.get("svStatus") or {}
    if status.get("statusType") == 3:
        raise Failure("Monitor.Connect refused " + refusal(status))
    if "wsPort" not in answer:
        raise Failure("the monitor serves no server for this brand and version")
    port, user = answer.get("wsPort"), answer.get("osUsername")
    if not isinstance(port, (int, float)) or not 0 < port < 65536 or not isinstance(user, str):
        raise Failure("the monitor's answer has no usable wsPort and osUsername")

    server = WebSocket(int(port), ["SvDrm.WebSockets", "osusername." + user], args.timeout, "the server")
    print("Init:", json.dumps(call(server, "Init", {"initText": args.version}, 1)))
    if args.play:
        play(server, args)
    server.close()
    call(monitor, "Monitor.Disconnect", {}, 2)
    monitor.close()


def main():
    parser = Parser(prog="page.py", description=__doc__.splitlines()[0])
    parser.add_argument("--monitor-port", type=int, default=9005, help="the monitor's port (it prints it at start)")
    parser.add_argument("--brand", default="Arvenco", help="the page's application reference id")
    parser.add_argument("--version", default="1.0.0", help="the server version the page wants")
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE", type=setting,
                        help="a setting for the brand's server (may be repeated)")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--play", metavar="URL", help="play this stream in a player whose pictures come here")
    parser.add_argument("--seconds", type=float, default=60, help="with --play: the longest time to play")
    parser.add_argument("--png", metavar="FILE", help="with --play: write the first picture here")
    parser.add_argument("--framemd5", metavar="FILE",
                        help="with --play: write the MD5 of every picture here, as ffmpeg's framemd5 lines")
    args = parser.parse_args()
    try:
        run(args)
    except Failure as failure:
        print(f"page.py: {failure}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
