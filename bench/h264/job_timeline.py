#!/usr/bin/env python3
"""The timeline of H.264 picture jobs from a trace of a SENTRAVA_H264_JOB_TIMES build.

    SENTRAVA_H264_JOB_TRACE=trace.txt <decoder or player run>
    bench/h264/job_timeline.py trace.txt [--gaps MS]

Prints the traced span, the mean number of jobs in flight and running, the share of the span
with 0, 1, 2, ... jobs running, the caller's time away between collecting a job and entering
the next submission (median, quartiles, tail, sum), and each time away longer than MS
milliseconds (default 10) with where it began: a caller that is away while fewer jobs run than
there are cores is what leaves the cores idle.
"""
import collections
import sys


def main():
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    limit_ms = float(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[2] == "--gaps" else 10.0
    events = []
    for line in open(sys.argv[1]):
        at, what, job = line.split()
        events.append((int(at), what, int(job)))
    if not events:
        print("no events")
        return 1
    start = events[0][0]
    last = start
    in_flight = running = 0
    flight_area = run_area = 0
    share = collections.defaultdict(int)
    away = []
    collected = None
    for at, what, job in events:
        step = at - last
        flight_area += in_flight * step
        run_area += running * step
        share[running] += step
        last = at
        if what == "submit":
            in_flight += 1
        elif what == "start":
            running += 1
        elif what == "end":
            in_flight -= 1
            running -= 1
        elif what == "collected":
            collected = (at, job)
        elif what == "enter" and collected:
            away.append((at - collected[0], collected[0] - start, collected[1]))
            collected = None
    span = max(last - start, 1)
    print("span %.3f s, jobs in flight %.2f, running %.2f on average"
          % (span / 1e9, flight_area / span, run_area / span))
    print("running: " + ", ".join("%d %.1f %%" % (k, 100.0 * v / span) for k, v in sorted(share.items())))
    if away:
        times = sorted(a[0] / 1e3 for a in away)
        n = len(times)
        long_ones = [a for a in away if a[0] > limit_ms * 1e6]
        print("caller away: %d times, median %.0f us, quartiles %.0f / %.0f us, 90 %% %.0f us, "
              "99 %% %.0f us, %.3f s in all, %.3f s of it in %d times over %g ms"
              % (n, times[n // 2], times[n // 4], times[3 * n // 4], times[int(0.9 * n)],
                 times[int(0.99 * n)], sum(times) / 1e6, sum(a[0] for a in long_ones) / 1e9,
                 len(long_ones), limit_ms))
        for length, begun, job in long_ones:
            print("  away %.1f ms from %.1f ms, after job %d" % (length / 1e6, begun / 1e6, job))
    return 0


if __name__ == "__main__":
    sys.exit(main())
