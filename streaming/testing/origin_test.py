#!/usr/bin/env python3
"""The local test origin's behaviours, over real sockets: origin_test.py FIXTURES."""

import calendar
import email.utils
import http.client
import os
import socket
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else ""


class Origin:
    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "origin.py"), ROOT],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
        assert line.startswith("PORT "), line
        self.port = int(line.split()[1])

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=20)

    def get(self, path, headers=None, method="GET"):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        c.request(method, path, headers=headers or {})
        r = c.getresponse()
        body = r.read()
        c.close()
        return r, body

    def raw(self, path, extra=""):
        """The whole exchange as bytes, the connection read to its close."""
        s = socket.create_connection(("127.0.0.1", self.port), timeout=20)
        s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n%s\r\n" %
                   (path, extra)).encode())
        data = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            data += piece
        s.close()
        head, _, body = data.partition(b"\r\n\r\n")
        return head.decode("latin-1"), body


def file_bytes(rel):
    with open(os.path.join(ROOT, rel), "rb") as f:
        return f.read()


class OriginTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.o = Origin()

    @classmethod
    def tearDownClass(cls):
        cls.o.close()

    def test_files_ranges_and_head(self):
        whole = file_bytes("hls/v0_seg0.ts")
        r, body = self.o.get("/hls/v0_seg0.ts")
        self.assertEqual((r.status, body), (200, whole))
        r, body = self.o.get("/hls/v0_seg0.ts", {"Range": "bytes=10-99"})
        self.assertEqual(r.status, 206)
        self.assertEqual(body, whole[10:100])
        self.assertEqual(r.getheader("Content-Range"), "bytes 10-99/%d" % len(whole))
        r, body = self.o.get("/hls/v0_seg0.ts", {"Range": "bytes=-5"})
        self.assertEqual(body, whole[-5:])
        r, _ = self.o.get("/hls/v0_seg0.ts", {"Range": "bytes=%d-" % len(whole)})
        self.assertEqual(r.status, 416)
        r, body = self.o.get("/hls/v0_seg0.ts", method="HEAD")
        self.assertEqual((r.status, body, int(r.getheader("Content-Length"))), (200, b"", len(whole)))
        r, _ = self.o.get("/../../etc/passwd")
        self.assertEqual(r.status, 404)
        # A server that does not answer ranges: the file whole, with no Content-Range.
        r, body = self.o.get("/norange/hls/v0_seg0.ts", {"Range": "bytes=10-99"})
        self.assertEqual((r.status, body, r.getheader("Content-Range")), (200, whole, None))
        self.assertEqual(r.getheader("Accept-Ranges"), "none")

    def test_keep_alive(self):
        c = http.client.HTTPConnection("127.0.0.1", self.o.port, timeout=20)
        for _ in range(3):
            c.request("GET", "/hls/v0.m3u8")
            r = c.getresponse()
            self.assertEqual(r.status, 200)
            r.read()
        c.close()

    def test_status_and_redirects(self):
        r, _ = self.o.get("/status/503/x")
        self.assertEqual(r.status, 503)
        port = self.o.port
        for code in (301, 302, 303, 307, 308):
            for form, location in (("abs", "http://127.0.0.1:%d/hls/v0.m3u8" % port),
                                   ("host", "/hls/v0.m3u8"), ("rel", "../../../hls/v0.m3u8")):
                r, _ = self.o.get("/redirect/%d/%s/hls/v0.m3u8" % (code, form))
                self.assertEqual(r.status, code)
                self.assertEqual(r.getheader("Location"), location)

    def test_lengths_drops_lower_case_and_chunked(self):
        whole = file_bytes("hls/v1_seg0.ts")
        head, body = self.o.raw("/length/-100/hls/v1_seg0.ts")
        self.assertIn("Content-Length: %d" % (len(whole) - 100), head)
        self.assertEqual(body, whole)
        head, body = self.o.raw("/length/100/hls/v1_seg0.ts")
        self.assertIn("Content-Length: %d" % (len(whole) + 100), head)
        self.assertEqual(body, whole)
        head, body = self.o.raw("/drop/1000/hls/v1_seg0.ts")
        self.assertEqual(body, whole[:1000])
        head, _ = self.o.raw("/lower/hls/v1_seg0.ts")
        self.assertIn("content-length:", head)
        self.assertNotIn("Content-Length:", head)
        r, body = self.o.get("/chunked/hls/v1_seg0.ts")
        self.assertEqual(r.getheader("Transfer-Encoding"), "chunked")
        self.assertEqual(body, whole)
        r, body = self.o.get("/zeros/3000000")
        self.assertEqual(r.getheader("Content-Length"), "3000000")
        self.assertEqual(body, bytes(3000000))

    def test_odd_content_lengths_and_a_silent_head(self):
        whole = file_bytes("hls/v0.m3u8")
        for text in ("-1", "99999999999", "abc"):
            head, body = self.o.raw("/clength/%s/hls/v0.m3u8" % text)
            self.assertIn("Content-Length: %s\r\n" % text, head + "\r\n")
            self.assertEqual(body, whole)
        s = socket.create_connection(("127.0.0.1", self.o.port), timeout=20)
        s.sendall(b"GET /stallhead/hls/v0.m3u8 HTTP/1.1\r\nHost: x\r\n\r\n")
        s.settimeout(0.2)
        with self.assertRaises(socket.timeout):
            s.recv(4096)  # not even the head
        s.settimeout(20)
        self.o.get("/_control/release")
        self.assertEqual(s.recv(4096), b"")
        s.close()

    def test_stall_until_released(self):
        s = socket.create_connection(("127.0.0.1", self.o.port), timeout=20)
        s.sendall(b"GET /stall/10/hls/v0.m3u8 HTTP/1.1\r\nHost: x\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data or len(data.partition(b"\r\n\r\n")[2]) < 10:
            data += s.recv(4096)
        self.assertEqual(data.partition(b"\r\n\r\n")[2], file_bytes("hls/v0.m3u8")[:10])
        self.o.get("/_control/release")
        self.assertEqual(s.recv(4096), b"")  # closed after the release
        s.close()

    def test_controlled_throttle_applies_to_bodies_in_flight(self):
        whole = file_bytes("hls/v1_seg0.ts")
        self.assertEqual(self.o.get("/_control/throttle?bps=0")[1], b"0\n")
        self.assertEqual(self.o.get("/tthrottle/hls/v1_seg0.ts")[1], whole)
        for bad in ("-5", "fast", "1e3"):
            self.assertEqual(self.o.get("/_control/throttle?bps=" + bad)[0].status, 400)
        self.o.get("/_control/throttle?bps=1")  # a byte a second
        s = socket.create_connection(("127.0.0.1", self.o.port), timeout=20)
        s.sendall(b"GET /tthrottle/hls/v1_seg0.ts HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(4096)
        s.settimeout(0.3)
        try:
            while True:
                piece = s.recv(4096)
                if not piece:
                    break
                data += piece
        except socket.timeout:
            pass
        head, _, body = data.partition(b"\r\n\r\n")
        self.assertIn(b"Content-Length: %d" % len(whole), head)
        self.assertLess(len(body), 8)  # throttled: a few bytes so far
        self.o.get("/_control/throttle?bps=0")  # the rest at once
        s.settimeout(20)
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            body += piece
        s.close()
        self.assertEqual(body, whole)

    def test_dates(self):
        r, _ = self.o.get("/hls/master.m3u8")
        date = r.getheader("Date")
        self.assertEqual(calendar.timegm(email.utils.parsedate(date)),
                         int(r.getheader("X-Date-Epoch")))

    def test_live_playlist_slides_on_the_origin_clock(self):
        self.o.get("/_control/reset")
        clock = int(self.o.get("/_control/clock")[1])
        self.o.get("/_control/advance?ms=%d" % -clock)
        _, body = self.o.get("/live/hls/v2.m3u8")
        text = body.decode()
        self.assertIn("#EXT-X-MEDIA-SEQUENCE:0", text)
        self.assertEqual(text.count("#EXTINF"), 3)
        self.assertNotIn("#EXT-X-ENDLIST", text)
        self.o.get("/_control/advance?ms=2100")
        text = self.o.get("/live/hls/v2.m3u8")[1].decode()
        self.assertIn("#EXT-X-MEDIA-SEQUENCE:1", text)
        self.assertIn("v2_seg3.ts", text)
        self.assertIn("#EXT-X-ENDLIST", text)
        log = self.o.get("/_control/log")[1].decode().splitlines()
        self.assertEqual([l.split("\t")[3] for l in log], ["0", "2100"])
        self.o.get("/_control/advance?ms=-2100")

    def test_window_playlist_slides_with_its_own_length(self):
        clock = int(self.o.get("/_control/clock")[1])
        self.o.get("/_control/advance?ms=%d" % -clock)
        text = self.o.get("/window/5/joined/dated.m3u8")[1].decode()
        self.assertIn("#EXT-X-MEDIA-SEQUENCE:0", text)
        self.assertEqual(text.count("#EXTINF"), 5)
        self.assertEqual(text.count("#EXT-X-PROGRAM-DATE-TIME"), 5)
        self.assertNotIn("#EXT-X-ENDLIST", text)
        self.o.get("/_control/advance?ms=4100")
        text = self.o.get("/window/5/joined/dated.m3u8")[1].decode()
        self.assertIn("#EXT-X-MEDIA-SEQUENCE:2", text)
        self.assertIn("#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:04.000Z", text)
        self.assertEqual(self.o.get("/window/0/joined/dated.m3u8")[0].status, 400)
        self.o.get("/_control/advance?ms=-4100")

    def test_live_mpd_is_dynamic(self):
        text = self.o.get("/live/dash/timeline.mpd")[1].decode()
        self.assertIn('type="dynamic"', text)
        self.assertIn('availabilityStartTime="2026-01-01T00:00:00Z"', text)
        self.assertNotIn("mediaPresentationDuration", text)
        self.assertEqual(text.count("<S "), 2)  # only the first segment of each set at clock 0
        self.o.get("/_control/advance?ms=4000")
        text = self.o.get("/live/dash/timeline.mpd")[1].decode()
        self.assertGreater(text.count("<S "), 2)
        self.o.get("/_control/advance?ms=-4000")

    def test_live_mpd_segments_not_listed_yet_answer_404(self):
        clock = int(self.o.get("/_control/clock")[1])
        self.o.get("/_control/advance?ms=%d" % -clock)
        first = "/live/dash/timeline/chunk-stream0-00001.m4s"
        second = "/live/dash/timeline/chunk-stream0-00002.m4s"
        self.assertEqual(self.o.get(first)[0].status, 200)  # listed from the start
        r, body = self.o.get(second)
        self.assertEqual((r.status, body), (404, b"not yet available\n"))
        self.assertEqual(self.o.get("/dash/timeline/chunk-stream0-00002.m4s")[0].status, 200)
        self.o.get("/_control/advance?ms=4000")  # the second ends at 4 s
        r, body = self.o.get(second)
        self.assertEqual(r.status, 200)
        self.assertEqual(body, file_bytes("dash/timeline/chunk-stream0-00002.m4s"))
        self.assertEqual(self.o.get("/live/dash/timeline/chunk-stream1-00003.m4s")[0].status, 404)
        self.o.get("/_control/advance?ms=-4000")

    def test_request_log(self):
        self.o.get("/_control/reset")
        self.o.get("/hls/v0_seg0.ts", {"Range": "bytes=0-9"})
        self.o.get("/hls/v0.m3u8")
        log = [l.split("\t") for l in self.o.get("/_control/log")[1].decode().splitlines()]
        self.assertEqual([(l[0], l[1], l[2]) for l in log],
                         [("GET", "/hls/v0_seg0.ts", "bytes=0-9"), ("GET", "/hls/v0.m3u8", "-")])
        self.assertEqual([l[4] for l in log], ["127.0.0.1", "127.0.0.1"])

    def test_cut_next_cuts_one_request(self):
        whole = file_bytes("hls/v0_seg0.ts")
        self.assertEqual(self.o.get("/_control/cutnext?match=v0_seg0&bytes=100")[0].status, 200)
        self.assertEqual(self.o.get("/hls/v0.m3u8")[1], file_bytes("hls/v0.m3u8"))  # no match
        head, body = self.o.raw("/hls/v0_seg0.ts")
        self.assertIn("Content-Length: %d" % len(whole), head)
        self.assertEqual(body, whole[:100])
        self.assertEqual(self.o.get("/hls/v0_seg0.ts")[1], whole)  # only once

    def test_dlna_stream_announces_its_range_and_starts_at_the_asked_time(self):
        whole = file_bytes("hls/v0_seg0.ts")
        r, body = self.o.get("/dlna/4/hls/v0_seg0.ts")
        self.assertEqual(r.getheader("availableSeekRange.dlna.org"), "1 npt=0-4")
        self.assertEqual(r.getheader("Transfer-Encoding"), "chunked")
        self.assertEqual(body, whole)
        for asked, share in (("npt=2-", 0.5), ("npt=1.0-", 0.25), ("npt=9-", 1.0)):
            at = int(len(whole) * share) // 188 * 188
            r, body = self.o.get("/dlna/4/hls/v0_seg0.ts", {"TimeSeekRange.dlna.org": asked})
            self.assertEqual(body, whole[at:], asked)
        r, body = self.o.get("/dlna/4/hls/v0_seg0.ts", method="HEAD")
        self.assertEqual(r.getheader("availableSeekRange.dlna.org"), "1 npt=0-4")
        self.assertEqual(body, b"")
        self.assertEqual(self.o.get("/dlna/0/hls/v0_seg0.ts")[0].status, 404)


if __name__ == "__main__":
    unittest.main(verbosity=1)
