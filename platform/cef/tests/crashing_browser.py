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
# crashes: the stand-in only answers and records.
import json
import os
import select
import sys

SESSION = "S1"
TARGET = "T1"
SLOW_SECONDS = 0.5


def main():
    record = open(os.environ["CRASHING_BROWSER_RECORD"], "w", buffering=1)
    commands = os.fdopen(3, "rb", buffering=0)
    answers = os.fdopen(4, "wb", buffering=0)

    def put(message):
        answers.write(json.dumps(message).encode() + b"\0")

    crashed = os.environ.get("CRASHING_BROWSER_CRASHES", "1") == "0"
    held = None  # answers of the slow renderer, or None when it answers at once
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
            record.write(line + "\n")
            result = {}
            if method == "Target.createTarget":
                result = {"targetId": TARGET}
            elif method == "Target.attachToTarget":
                result = {"sessionId": SESSION}
            elif method == "Browser.getVersion":
                result = {"product": "stand-in"}
            answer = {"id": command["id"], "result": result}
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
