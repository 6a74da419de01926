#!/usr/bin/env python3
"""What a service page does first, from the command line.

Asks the monitor for the server of a brand ("Monitor.Connect"), opens the server's
WebSocket with the subprotocols "SvDrm.WebSockets" and "osusername.<user text>", calls
"Init" and prints both answers; then tells the monitor it is done ("Monitor.Disconnect").
Strings travel percent-encoded, as the protocol has them; they are printed decoded.
Every failure is one line on standard error and exit code 1 (2 for a bad command line).
Only the Python standard library is used.
"""

import argparse
import base64
import json
import os
import socket
import struct
import sys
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
        self.pending = b""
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
        head, self.pending = response.split(b"\r\n\r\n", 1)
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
            return self.sock.recv(65536)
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

    def _take(self, count):
        while len(self.pending) < count:
            chunk = self._recv()
            if not chunk:
                raise Failure(f"{self.what} closed the connection")
            self.pending += chunk
        taken, self.pending = self.pending[:count], self.pending[count:]
        return taken

    def send(self, text):
        self._frame(0x1, text.encode())

    def receive(self):
        message = b""
        while True:
            first, second = self._take(2)
            size = second & 0x7F
            if size == 126:
                (size,) = struct.unpack(">H", self._take(2))
            elif size == 127:
                (size,) = struct.unpack(">Q", self._take(8))
            mask = self._take(4) if second & 0x80 else None
            payload = self._take(size)
            if mask:
                payload = bytes(byte ^ mask[i % 4] for i, byte in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 0x8:
                raise Failure(f"{self.what} closed the connection")
            if opcode == 0x9:
                self._frame(0xA, payload)
                continue
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if first & 0x80:
                    return message.decode(errors="replace")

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


def encoded(value):
    """Every string of a JSON value percent-encoded, as the protocol carries it."""
    if isinstance(value, str):
        return urllib.parse.quote(value, safe="")
    if isinstance(value, dict):
        return {key: encoded(item) for key, item in value.items()}
    if isinstance(value, list):
        return [encoded(item) for item in value]
    return value


def decoded(value):
    """Every string of a JSON value percent-decoded, for display and use."""
    if isinstance(value, str):
        return urllib.parse.unquote(value, errors="replace")
    if isinstance(value, dict):
        return {key: decoded(item) for key, item in value.items()}
    if isinstance(value, list):
        return [decoded(item) for item in value]
    return value


def call(connection, method, params, request_id):
    """The decoded "result" of the method's reply; a JSON-RPC error is a Failure."""
    connection.send(json.dumps({"jsonrpc": "2.0", "method": method, "params": encoded(params),
                                "id": request_id}))
    while True:
        text = connection.receive()
        try:
            reply = json.loads(text)
        except ValueError:
            raise Failure(f"{method}: {connection.what} answered with no JSON: {text[:80]!r}") from None
        if not isinstance(reply, dict) or "method" in reply:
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
    answer = call(monitor, "Monitor.Connect",
                  {"monitorApiVersion": 1,
                   "initParams": {"appRefID": args.brand, "version": args.version,
                                  "config": dict(args.set)}}, 1)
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
