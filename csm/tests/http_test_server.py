#!/usr/bin/env python3
"""HTTP server on 127.0.0.1 for the message-client tests. Prints its port, then serves
until killed. Every resource is made from its path, so tests know what to expect."""
import http.server
import socket
import socketserver
import sys
import time
import urllib.parse

BOUNDARY = "SENTRAVA_PARTS"
# Far longer than any time-out a test gives: only the client's time-out ends such a request.
STALL_SECONDS = 120
CHUNKED_BODY = b"Wikipedia in\r\n\r\nchunks."


def pattern(n):
    return bytes(((i * 131) + (i >> 8)) & 0xFF for i in range(n))


def parse_ranges(header, size):
    if not header or not header.startswith("bytes="):
        return None
    ranges = []
    for item in header[6:].split(","):
        first, _, last = item.strip().partition("-")
        first = int(first)
        last = min(int(last), size - 1) if last else size - 1
        ranges.append((first, last))
    return ranges


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/octet-stream", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        query = urllib.parse.parse_qs(url.query)
        kind = parts[0]
        if kind == "bytes":
            self.serve_bytes(int(parts[1]))
        elif kind == "status":
            self.send_body(int(parts[1]), b"")
        elif kind == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(pattern(100))
            self.wfile.flush()
            time.sleep(STALL_SECONDS)
        elif kind == "silent":
            time.sleep(STALL_SECONDS)
        elif kind == "redirect":
            target = query.get("to", ["/bytes/10"])[0]
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("X-Redirect", "yes")
            self.send_header("Content-Length", "5")
            self.end_headers()
            self.wfile.write(b"moved")
        elif kind == "retry":
            self.send_body(503, b"busy", extra=(("Retry-After", "1"),))
        elif kind == "duration":
            self.send_body(200, b"ok", extra=(("X-Content-Duration", "1234567"),))
        elif kind == "headers":
            self.send_response(200)
            for i in range(int(parts[1])):
                self.send_header("X-H-%d" % i, str(i))
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")
        elif kind == "echo-headers":
            body = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items()).encode()
            self.send_body(200, body, "text/plain")
        elif kind == "chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"4;piece=first\r\nWiki\r\n")
            self.wfile.write(b"8\r\npedia in\r\n")
            self.wfile.write(b"B;piece=\"last;one\"\r\n\r\n\r\nchunks.\r\n")
            self.wfile.write(b"0\r\nX-Trailer: end\r\n\r\n")
        elif kind == "parts-in-pieces":
            # Two parts, the first with 70 header lines, sent a few bytes at a time so the
            # client reads names, values and delimiters in pieces.
            body = ("--%s\r\n" % BOUNDARY).encode()
            body += b"".join(b"X-P-%d: value-%d\r\n" % (i, i) for i in range(70))
            body += b"\r\n" + pattern(300) + b"\r\n"
            body += ("--%s\r\nContent-Range: bytes 0-9/300\r\n\r\n" % BOUNDARY).encode()
            body += pattern(10) + ("\r\n--%s--\r\n" % BOUNDARY).encode()
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.send_response(206)
            self.send_header("Content-Type", "multipart/byteranges; boundary=\"%s\"" % BOUNDARY)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.flush()
            for start in range(0, len(body), 5):
                self.wfile.write(body[start:start + 5])
                time.sleep(0.001)
        elif kind == "zeros":
            # n zero bytes as fast as the client takes them, never held whole.
            size = int(parts[1])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            piece = bytes(1 << 20)
            try:
                for start in range(0, size, len(piece)):
                    self.wfile.write(piece[:min(len(piece), size - start)])
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True
        elif kind == "slow":
            size = int(parts[1])
            body = pattern(size)
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            step = max(1, size // 20)
            for start in range(0, size, step):
                self.wfile.write(body[start:start + step])
                self.wfile.flush()
                time.sleep(0.03)
        else:
            self.send_body(404, b"")

    def serve_bytes(self, size):
        body = pattern(size)
        ranges = parse_ranges(self.headers.get("Range"), size)
        if not ranges:
            self.send_body(200, body)
        elif len(ranges) == 1:
            first, last = ranges[0]
            self.send_body(206, body[first:last + 1],
                           extra=[("Content-Range", "bytes %d-%d/%d" % (first, last, size))])
        else:
            out = b""
            for first, last in ranges:
                out += ("--%s\r\nContent-Type: application/octet-stream\r\n"
                        "Content-Range: bytes %d-%d/%d\r\n\r\n" % (BOUNDARY, first, last, size)).encode()
                out += body[first:last + 1] + b"\r\n"
            out += ("--%s--\r\n" % BOUNDARY).encode()
            self.send_body(206, out, "multipart/byteranges; boundary=%s" % BOUNDARY)

    def echo(self):
        length = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(length) if length else b""
        self.send_body(200, self.command.encode() + b":" + data, "text/plain")

    do_POST = echo
    do_PUT = echo
    do_DELETE = echo


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
