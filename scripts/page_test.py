#!/usr/bin/env python3
"""The error paths of scripts/page.py, run as a user runs it.

Against a tiny WebSocket endpoint of this file that answers as it is told, and, when
MONITOR_PROGRAM and MAIN_PROGRAM name the built programs, against the real monitor
installed in a folder of its own with a data folder of its own. Every failure must be one
line on standard error, never a traceback.
"""

import base64
import hashlib
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page.py")
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC11B00"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def status_word(code):
    """The signed 32-bit word of a failure status (severity 3, component 16) of `code`."""
    word = (3 << 30) | (0xF << 26) | (16 << 21) | code
    return word - (1 << 32)


def failure(code, info=None):
    detail = {"statusCode": status_word(code), "payload": status_word(code)}
    if info is not None:
        detail["info"] = urllib.parse.quote(info, safe="")
    return {"svStatus": {"statusType": 3, "detailedInfo": detail}, "monitorVersion": "1%2E0%2E4165"}


class Endpoint:
    """A WebSocket endpoint on 127.0.0.1 that answers each request with `answer(request)`:
    a reply object (its id is filled in), "close" to close the connection, or None for no
    answer. With `refuse`, the handshake is answered with that status line instead."""

    def __init__(self, answer, refuse=None):
        self.answer = answer
        self.refuse = refuse
        self.requests = []
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def close(self):
        self.listener.close()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with connection:
                connection.settimeout(30)
                try:
                    self._talk(connection)
                except (OSError, ValueError):  # the page went away
                    pass

    def _talk(self, connection):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = connection.recv(4096)
            if not chunk:
                return
            head += chunk
        lines = head.decode().split("\r\n")
        headers = {line.split(":", 1)[0].lower(): line.split(":", 1)[1].strip()
                   for line in lines[1:] if ":" in line}
        if self.refuse:
            connection.sendall(f"HTTP/1.1 {self.refuse}\r\nContent-Length: 0\r\n\r\n".encode())
            return
        accept = base64.b64encode(hashlib.sha1((headers["sec-websocket-key"] + GUID).encode()).digest())
        protocol = headers.get("sec-websocket-protocol", "").split(",")[0].strip()
        connection.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept.decode() +
                            "\r\nSec-WebSocket-Protocol: " + protocol + "\r\n\r\n").encode())
        reader = connection.makefile("rb")
        while True:
            first, second = reader.read(2)
            size = second & 0x7F
            if size == 126:
                (size,) = struct.unpack(">H", reader.read(2))
            elif size == 127:
                (size,) = struct.unpack(">Q", reader.read(8))
            mask = reader.read(4)
            payload = bytes(byte ^ mask[i % 4] for i, byte in enumerate(reader.read(size)))
            if first & 0x0F == 0x8:
                return
            request = json.loads(payload)
            self.requests.append(request)
            reply = self.answer(request)
            if reply == "close":
                return
            if reply is None:
                continue
            if isinstance(reply, dict):
                reply = json.dumps(dict(reply, jsonrpc="2.0", id=request["id"]))
            data = reply.encode()
            header = struct.pack(">BB", 0x81, len(data)) if len(data) < 126 else \
                struct.pack(">BBH", 0x81, 126, len(data))
            connection.sendall(header + data)


def run_page(*arguments):
    return subprocess.run([sys.executable, PAGE, "--timeout", "20", *arguments],
                          capture_output=True, text=True, timeout=60)


class PageTestCase(unittest.TestCase):
    def assertOneLineFailure(self, result, text, code=1):
        self.assertEqual(code, result.returncode, result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(1, len(lines), result.stderr)
        self.assertIn(text, lines[0])


class AgainstAnEndpointOfItsOwn(PageTestCase):
    def monitor(self, connect_reply, refuse=None):
        endpoint = Endpoint(lambda request: connect_reply if request["method"] == "Monitor.Connect" else
                            {"result": {"svStatus": {"statusType": 0}}}, refuse)
        self.addCleanup(endpoint.close)
        return endpoint

    def test_each_refusal_of_the_monitor_is_named_and_its_text_decoded(self):
        cases = [
            (1049095, "appRefID must be letters", "bad parameters"),
            (1049076, "no free port for the server", "server not available"),
            (1049344, "the monitor runs 8 servers, as many as it may", "server limit reached"),
            (1049345, "a page may not set websocket.allowed.origins", "setting refused"),
            (1049999, None, "status code 1049999"),
        ]
        for code, info, meaning in cases:
            with self.subTest(code=code):
                endpoint = self.monitor({"result": failure(code, info)})
                result = run_page("--monitor-port", str(endpoint.port))
                expected = f"page.py: Monitor.Connect refused ({meaning})" + (f": {info}" if info else "")
                self.assertOneLineFailure(result, expected)
                self.assertEqual(expected, result.stderr.rstrip())
                self.assertNotIn("serves no server", result.stderr)
                # The answer itself is printed decoded.
                self.assertIn('"monitorVersion": "1.0.4165"', result.stdout)

    def test_a_success_without_ports_is_a_version_not_served(self):
        endpoint = self.monitor({"result": {"svStatus": {"statusType": 0, "detailedInfo": {
            "statusCode": 0, "payload": 0}}, "monitorVersion": "1%2E0%2E4165"}})
        self.assertOneLineFailure(run_page("--monitor-port", str(endpoint.port)),
                                  "the monitor serves no server for this brand and version")

    def test_a_json_rpc_error_is_reported_with_its_code_and_decoded_message(self):
        endpoint = self.monitor({"error": {"code": -32602, "message": "missing%20member%20%22config%22"}})
        self.assertOneLineFailure(run_page("--monitor-port", str(endpoint.port)),
                                  'Monitor.Connect failed: missing member "config" (JSON-RPC error -32602)')

    def test_a_refused_handshake_closed_connection_or_garbage_is_one_line(self):
        refused = self.monitor(None, refuse="403 Forbidden")
        self.assertOneLineFailure(run_page("--monitor-port", str(refused.port)),
                                  "the monitor refused the WebSocket: HTTP/1.1 403 Forbidden")
        closing = self.monitor("close")
        self.assertOneLineFailure(run_page("--monitor-port", str(closing.port)),
                                  "the monitor closed the connection")
        garbage = self.monitor("not json")
        self.assertOneLineFailure(run_page("--monitor-port", str(garbage.port)),
                                  "Monitor.Connect: the monitor answered with no JSON")
        no_result = self.monitor({"result": "x"})
        self.assertOneLineFailure(run_page("--monitor-port", str(no_result.port)),
                                  "Monitor.Connect: the monitor answered with no result")
        bad_port = self.monitor({"result": {"svStatus": {"statusType": 0}, "wsPort": "x",
                                            "osUsername": "u"}})
        self.assertOneLineFailure(run_page("--monitor-port", str(bad_port.port)),
                                  "no usable wsPort and osUsername")

    def test_texts_are_sent_percent_encoded_and_the_whole_road_succeeds(self):
        server = Endpoint(lambda request: {"result": {"header": {"severity": 0}, "text": "a%20b"}})
        self.addCleanup(server.close)
        endpoint = self.monitor({"result": {"svStatus": {"statusType": 0}, "monitorVersion": "1%2E0",
                                            "wsPort": server.port, "wssPort": 1, "osUsername": "abc"}})
        result = run_page("--monitor-port", str(endpoint.port), "--brand", "my brand",
                          "--set", "player.seek.timeout=50%", "--set", "appId=a=b")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual("", result.stderr)
        self.assertIn('Init: {"header": {"severity": 0}, "text": "a b"}', result.stdout)
        connect = endpoint.requests[0]["params"]["initParams"]
        self.assertEqual("my%20brand", connect["appRefID"])
        self.assertEqual({"player.seek.timeout": "50%25", "appId": "a%3Db"}, connect["config"])
        self.assertEqual(["Monitor.Connect", "Monitor.Disconnect"],
                         [request["method"] for request in endpoint.requests])


class WithoutAMonitor(PageTestCase):
    def test_a_monitor_that_is_not_running_is_one_line(self):
        self.assertOneLineFailure(run_page("--monitor-port", str(free_port())),
                                  "cannot reach the monitor at 127.0.0.1:")

    def test_a_bad_command_line_is_one_line(self):
        self.assertOneLineFailure(run_page("--set", "novalue"),
                                  "argument --set: expected KEY=VALUE, got 'novalue'", code=2)
        self.assertOneLineFailure(run_page("--set", "=value"), "expected KEY=VALUE", code=2)
        self.assertOneLineFailure(run_page("--monitor-port", "many"), "--monitor-port", code=2)


@unittest.skipUnless(os.environ.get("MONITOR_PROGRAM") and os.environ.get("MAIN_PROGRAM"),
                     "MONITOR_PROGRAM and MAIN_PROGRAM name the built programs")
class AgainstTheRealMonitor(PageTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="page-test-", dir=os.environ.get("SENTRAVA_TEST_ROOT"))
        install = os.path.join(cls.folder, "bin")
        os.makedirs(os.path.join(install, "Sentrava20"))
        shutil.copy(os.environ["MONITOR_PROGRAM"], os.path.join(install, "ArvencoSentravaMonitor"))
        shutil.copy(os.environ["MAIN_PROGRAM"], os.path.join(install, "Sentrava20", "ArvencoSentrava"))
        data = os.path.join(cls.folder, "data")
        root = os.path.join(data, "sentrava", "LocalLow", "Arvenco", "Sentrava")
        cls.port = free_port()
        for folder, line in (("PlayerManager", f"websocket.unsecured.ports={cls.port}"),
                             ("pagetest", "websocket.policy.port=0")):
            os.makedirs(os.path.join(root, folder))
            with open(os.path.join(root, folder, "sentrava.props"), "w") as props:
                props.write(line + "\n")
        cls.monitor = subprocess.Popen([os.path.join(install, "ArvencoSentravaMonitor")],
                                       env=dict(os.environ, XDG_DATA_HOME=data),
                                       stdout=subprocess.PIPE, text=True)
        line = cls.monitor.stdout.readline()
        if f"listening on ws://127.0.0.1:{cls.port}" not in line:
            cls.tearDownClass()
            raise RuntimeError("the monitor did not start listening: " + line)

    @classmethod
    def tearDownClass(cls):
        cls.monitor.send_signal(2)  # Ctrl-C: it stops its servers
        cls.monitor.wait(30)
        cls.monitor.stdout.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def page(self, *arguments):
        return run_page("--monitor-port", str(self.port), "--brand", "pagetest", "--version", "20.0",
                        *arguments)

    def test_refusals_of_the_real_monitor_are_named(self):
        self.assertOneLineFailure(
            self.page("--set", "websocket.allowed.origins=http://evil.example"),
            "page.py: Monitor.Connect refused (setting refused): "
            "a page may not set websocket.allowed.origins")
        self.assertOneLineFailure(self.page("--set", "bad key=1"),
                                  "Monitor.Connect refused (bad parameters): a setting name must be")
        self.assertOneLineFailure(run_page("--monitor-port", str(self.port), "--brand", "a/b"),
                                  "Monitor.Connect refused (bad parameters): appRefID must be")
        self.assertOneLineFailure(self.page("--version", "21.0"),
                                  "Monitor.Connect refused (server not available): "
                                  "no server of version 21 is installed")

    def test_the_road_to_init_with_a_page_setting(self):
        result = self.page("--set", "player.seek.timeout=5000")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIn('Monitor.Connect: {"svStatus": {"statusType": 0', result.stdout)
        self.assertIn('Init: {"header"', result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
