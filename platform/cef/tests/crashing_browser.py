#!/usr/bin/python3
# A stand-in for Chromium on the DevTools pipe (commands on descriptor 3, answers and events
# on 4, each a JSON text ended by a NUL byte). It answers every command; at the first page
# load of the page's session it reports the page's renderer crashed and a new renderer
# loaded, as Chromium does when a renderer dies before it took the session's set-up. The new
# renderer is slow: it answers the commands that came after it only once a navigation came
# (or after half a second), as a busy renderer answers after a navigation's commit. Every
# command is written to the file named by CRASHING_BROWSER_RECORD as "<method> <session>"
# (a navigation with its address), with the lines "-- reloaded" where the new renderer came
# and "-- answered" where it answered. With CRASHING_BROWSER_CRASHES=0 the renderer never
# crashes: the stand-in only answers and records. CRASHING_BROWSER_FRAMES="<w>x<h>,..." makes
# it send one red screencast frame of each size when the page's screencast starts, and answer
# a screenshot with a blue picture of the size its clip asks (recorded with that size).
# With CRASHING_BROWSER_CHILDREN=1 it plays a page's renderer crashing and its frames, as
# Chromium does: a navigation to chrome://crash kills the renderer; the next navigation starts
# a new one ("-- reloaded", reported before its answer); a page whose address ends in /framed
# gets a child frame in a process of its own, attached to the page's session waiting for the
# debugger. The auto-attach is kept across renderers: Target.setAutoAttach asked again on the
# page's session detaches the frames it attached ("-- detached <session>"), and commands to a
# detached frame's session fail. A frame that got a binding and a document script before it
# was let run calls the binding once with the text "child".
import base64
import json
import os
import select
import struct
import sys
import zlib

SESSION = "S1"
TARGET = "T1"
SLOW_SECONDS = 0.5


def png(width, height, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = (b"\0" + bytes(rgba) * width) * height
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))


def picture(width, height, rgba):
    return base64.b64encode(png(width, height, rgba)).decode()


def main():
    record = open(os.environ["CRASHING_BROWSER_RECORD"], "w", buffering=1)
    commands = os.fdopen(3, "rb", buffering=0)
    answers = os.fdopen(4, "wb", buffering=0)

    def put(message):
        answers.write(json.dumps(message).encode() + b"\0")

    crashed = os.environ.get("CRASHING_BROWSER_CRASHES", "1") == "0"
    frames = [tuple(int(n) for n in size.split("x"))
              for size in os.environ.get("CRASHING_BROWSER_FRAMES", "").split(",") if size]
    held = None  # answers of the slow renderer, or None when it answers at once
    children = os.environ.get("CRASHING_BROWSER_CHILDREN", "") == "1"
    frames_of_page = {}  # child session -> {"target", "alive", "binding", "script"}
    renderer_gone = False
    pending = b""
    while True:
        if held is not None:
            ready, _, _ = select.select([commands], [], [], SLOW_SECONDS)
            if not ready:
                record.write("-- answered\n")
                for answer in held:
                    put(answer)
                held = None
                continue
        chunk = commands.read(65536)
        if not chunk:
            return
        pending += chunk
        while b"\0" in pending:
            text, pending = pending.split(b"\0", 1)
            command = json.loads(text)
            method = command.get("method", "")
            session = command.get("sessionId", "-")
            line = f"{method} {session}"
            if method == "Page.navigate":
                line += " " + command.get("params", {}).get("url", "")
            clip = command.get("params", {}).get("clip", {"width": 800, "height": 600})
            if method == "Page.captureScreenshot":
                line += f" {clip['width']}x{clip['height']}"
            record.write(line + "\n")
            result = {}
            if method == "Target.createTarget":
                result = {"targetId": TARGET}
            elif method == "Target.attachToTarget":
                result = {"sessionId": SESSION}
            elif method == "Browser.getVersion":
                result = {"product": "stand-in"}
            elif method == "Page.captureScreenshot":
                result = {"data": picture(clip["width"], clip["height"], (0, 0, 255, 255))}
            answer = {"id": command["id"], "result": result}
            child = frames_of_page.get(session) if children else None
            if child is not None:
                if not child["alive"]:
                    put({"id": command["id"], "sessionId": session,
                         "error": {"code": -32001, "message": "Session with given id not found."}})
                    continue
                if method == "Runtime.addBinding":
                    child["binding"] = command.get("params", {}).get("name")
                elif method == "Page.addScriptToEvaluateOnNewDocument":
                    child["script"] = True
                put(answer)
                if method == "Runtime.runIfWaitingForDebugger" and child["binding"] and child["script"]:
                    context = {"id": 1, "origin": "http://127.0.0.1:9", "name": "",
                               "auxData": {"isDefault": True, "type": "default",
                                           "frameId": child["target"]}}
                    put({"method": "Runtime.executionContextCreated", "sessionId": session,
                         "params": {"context": context}})
                    put({"method": "Runtime.bindingCalled", "sessionId": session,
                         "params": {"name": child["binding"], "executionContextId": 1,
                                    "payload": json.dumps([{"t": "string", "v": "child"}])}})
                continue
            if children and session == SESSION and method == "Target.setAutoAttach":
                for name, frame in frames_of_page.items():
                    if frame["alive"]:
                        frame["alive"] = False
                        record.write(f"-- detached {name}\n")
                        put({"method": "Target.detachedFromTarget", "sessionId": SESSION,
                             "params": {"sessionId": name, "targetId": frame["target"]}})
            if children and session == SESSION and method == "Page.navigate":
                url = command.get("params", {}).get("url", "")
                if renderer_gone:
                    renderer_gone = False
                    record.write("-- reloaded\n")
                    put({"method": "Inspector.targetReloadedAfterCrash", "params": {},
                         "sessionId": SESSION})
                put(answer)
                if url == "chrome://crash":
                    renderer_gone = True
                    put({"method": "Inspector.targetCrashed", "params": {}, "sessionId": SESSION})
                elif url.endswith("/framed"):
                    number = len(frames_of_page) + 1
                    name, target = f"C{number}", f"F{number}"
                    frames_of_page[name] = {"target": target, "alive": True, "binding": None,
                                            "script": False}
                    info = {"targetId": target, "type": "iframe", "title": "", "url": "",
                            "attached": True, "parentId": TARGET}
                    put({"method": "Target.attachedToTarget", "sessionId": SESSION,
                         "params": {"sessionId": name, "targetInfo": info,
                                    "waitingForDebugger": True}})
                continue
            if held is not None and session == SESSION:
                if method == "Page.navigate":
                    record.write("-- answered\n")
                    for earlier in held:
                        put(earlier)
                    held = None
                else:
                    held.append(answer)
                    continue
            put(answer)
            if method == "Browser.close":
                return
            if method == "Page.startScreencast" and session == SESSION:
                for number, (width, height) in enumerate(frames):
                    put({"method": "Page.screencastFrame", "sessionId": SESSION,
                         "params": {"data": picture(width, height, (255, 0, 0, 255)),
                                    "sessionId": number + 1, "metadata": {}}})
                frames = []
            if method == "Page.navigate" and session == SESSION and not crashed:
                crashed = True
                put({"method": "Inspector.targetCrashed", "params": {}, "sessionId": SESSION})
                put({"method": "Target.targetCrashed",
                     "params": {"targetId": TARGET, "status": "crashed", "errorCode": 11}})
                record.write("-- reloaded\n")
                held = []
                put({"method": "Inspector.targetReloadedAfterCrash", "params": {},
                     "sessionId": SESSION})


if __name__ == "__main__":
    sys.exit(main())
