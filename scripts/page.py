#!/usr/bin/env python3
"""What a service page does first, from the command line.

Asks the monitor for the server of a brand ("Monitor.Connect"), opens the server's
WebSocket with the subprotocols "SvDrm.WebSockets" and "osusername.<user text>", calls
"Init" and prints both answers; then tells the monitor it is done ("Monitor.Disconnect").
Only the Python standard library is used.
"""

import argparse
import base64
import json
import os
import socket
import struct
import sys


class WebSocket:
    """A minimal RFC 6455 client: text frames out (masked), text frames in."""

    def __init__(self, port, protocols, timeout):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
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
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the connection closed during the handshake")
            response += chunk
        head, self.pending = response.split(b"\r\n\r\n", 1)
        status = head.split(b"\r\n", 1)[0].decode(errors="replace")
        if status.split(" ")[1:2] != ["101"]:
            raise ConnectionError("handshake refused: " + status)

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
        self.sock.sendall(header + mask + masked)

    def _take(self, count):
        while len(self.pending) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the connection closed")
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
                raise ConnectionError("the peer closed the connection")
            if opcode == 0x9:
                self._frame(0xA, payload)
                continue
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if first & 0x80:
                    return message.decode()

    def close(self):
        try:
            self._frame(0x8, struct.pack(">H", 1000))
        finally:
            self.sock.close()


def call(connection, method, params, request_id):
    connection.send(json.dumps({"jsonrpc": "2.0", "method": method, "params": params, "id": request_id}))
    while True:
        reply = json.loads(connection.receive())
        if "method" in reply:
            continue  # a notification
        if reply.get("id") != request_id:
            continue
        if "error" in reply:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply["result"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--monitor-port", type=int, default=9005, help="the monitor's port (it prints it at start)")
    parser.add_argument("--brand", default="Arvenco", help="the page's application reference id")
    parser.add_argument("--version", default="1.0.0", help="the server version the page wants")
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE",
                        help="a setting for the brand's server (may be repeated)")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()
    config = dict(item.split("=", 1) for item in args.set)

    monitor = WebSocket(args.monitor_port, ["SvDrm.WebSockets"], args.timeout)
    answer = call(monitor, "Monitor.Connect",
                  {"monitorApiVersion": 1,
                   "initParams": {"appRefID": args.brand, "version": args.version, "config": config}}, 1)
    print("Monitor.Connect:", json.dumps(answer))
    if "wsPort" not in answer:
        print("the monitor serves no server for this brand and version", file=sys.stderr)
        return 1

    server = WebSocket(int(answer["wsPort"]), ["SvDrm.WebSockets", "osusername." + answer["osUsername"]], args.timeout)
    print("Init:", json.dumps(call(server, "Init", {"initText": args.version}, 1)))
    server.close()
    call(monitor, "Monitor.Disconnect", {}, 2)
    monitor.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
