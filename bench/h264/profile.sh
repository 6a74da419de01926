#!/bin/sh
# Where one decoder's time goes against its instructions, per function: `perf record -e
# cpu-clock` samples (by time; this machine has no hardware counters) of one side's decode,
# against valgrind's cachegrind count of the same side's instructions (the count callgrind gives),
# with cachegrind's simulated conditional and indirect branch mispredictions, D1 and L2 read
# misses, D1 write misses and first-level instruction misses. Printed as a table sorted by excess time: share of time minus share of instructions, in
# points. A function with much more time than instructions runs at a low rate of instructions:
# the miss columns say whether branches or memory are why. Kernel functions (page faults of fresh
# memory, mostly) have time and no instructions.
# Functions without symbols (libavcodec's static functions in a stripped library) share one row,
# "???".
#   bench/h264/profile.sh [BUILD_DIR] STREAM [ours|libavcodec] [RUNS]
#   (default build/release, ours, 10 runs under perf; cachegrind watches one decode)
# The build wants symbols for perf and valgrind: the clang Release build with -gdwarf-4.
# Pinned to core $PROFILE_CORE when set (taskset), else to the last core this shell may use.
# Set PROFILE_KEEP=DIR to keep perf.data and cachegrind.out in DIR.
set -eu
if [ $# -ge 2 ] && [ -d "$1" ]; then build=$1; shift; else build=build/release; fi
stream=${1:?usage: profile.sh [BUILD_DIR] STREAM [ours|libavcodec] [RUNS]}
side=${2:-ours}
runs=${3:-10}
decode="$build/bench/h264/h264_decode"
[ -x "$decode" ] || { echo "profile.sh: no $decode" >&2; exit 1; }
if [ -n "${PROFILE_KEEP:-}" ]; then tmp=$PROFILE_KEEP; mkdir -p "$tmp"; else
  tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT; fi
if [ -n "${PROFILE_CORE:-}" ]; then pin="taskset -c $PROFILE_CORE"; else
  . "$(dirname "$0")/../support/pin.sh"; fi

echo "load: $(cat /proc/loadavg)"
perf record -q -e cpu-clock -F 10000 -o "$tmp/perf.data" -- \
  $pin "$decode" --side "$side" --runs "$runs" "$stream" >/dev/null
perf report -i "$tmp/perf.data" --no-children --sort dso,symbol --stdio -q --no-demangle \
  2>/dev/null >"$tmp/perf.txt"
# The simulated caches are one core's, as this machine's first processor reports them (sysfs):
# its first-level instruction and data caches and, as the last level, its L2 (valgrind would
# take the shared L3 the host reports, which hides every miss that costs); 32 KiB 8-way first
# levels and a 1 MiB 16-way L2 where sysfs says nothing.
cache() {  # cache LEVEL TYPE FALLBACK -> "bytes,ways,line"
  for d in /sys/devices/system/cpu/cpu0/cache/index*; do
    [ "$(cat "$d/level" 2>/dev/null)" = "$1" ] && [ "$(cat "$d/type" 2>/dev/null)" = "$2" ] || continue
    size=$(cat "$d/size"); ways=$(cat "$d/ways_of_associativity"); line=$(cat "$d/coherency_line_size")
    case $size in *K) size=$((${size%K} * 1024)) ;; *M) size=$((${size%M} * 1048576)) ;; esac
    echo "$size,$ways,$line"; return
  done
  echo "$3"
}
i1=$(cache 1 Instruction 32768,8,64); d1=$(cache 1 Data 32768,8,64); l2=$(cache 2 Unified 1048576,16,64)
echo "simulated caches: I1 $i1, D1 $d1, L2 $l2 (bytes, ways, line)"
valgrind -q --tool=cachegrind --cache-sim=yes --branch-sim=yes --demangle=no \
  --I1="$i1" --D1="$d1" --LL="$l2" \
  --cachegrind-out-file="$tmp/cachegrind.out" "$decode" --side "$side" --runs 1 "$stream" \
  >/dev/null

python3 - "$tmp/perf.txt" "$tmp/cachegrind.out" "$side" <<'EOF'
import re, subprocess, sys
perf_path, cg_path, side = sys.argv[1:4]

# perf: "  12.34%  dso  [.] symbol" (user) or "[k] symbol" (kernel).
time = {}
kernel = set()
for line in open(perf_path):
    m = re.match(r'\s*([\d.]+)%\s+(\S+)\s+\[(.)\]\s+(\S+)', line)
    if not m:
        continue
    share, dso, mode, sym = float(m.group(1)), m.group(2), m.group(3), m.group(4)
    if mode == 'k':
        kernel.add(sym)
    elif sym.startswith('0x'):
        sym = '???'  # a function without a symbol (libavcodec's static ones): valgrind's name
    time[sym] = time.get(sym, 0.0) + share

# cachegrind: "events: ..." then fl=/fn= records and "line counts..." lines, summed per fn.
events, totals, cur = [], {}, None
for line in open(cg_path):
    if line.startswith('events:'):
        events = line.split()[1:]
    elif line.startswith('fn='):
        cur = line[3:].strip()
        totals.setdefault(cur, [0] * len(events))
    elif cur is not None and line[:1].isdigit():
        counts = line.split()[1:]
        row = totals[cur]
        for i, c in enumerate(counts):
            row[i] += int(c)
col = {e: i for i, e in enumerate(events)}
def total(e):
    return sum(r[col[e]] for r in totals.values())
ir_all = total('Ir')

names = set(time) | {f for f, r in totals.items() if r[col['Ir']] * 1000 >= ir_all}
mangled = sorted(names)
demangled = subprocess.run(['c++filt'], input='\n'.join(mangled), capture_output=True,
                           text=True).stdout.split('\n')
pretty = dict(zip(mangled, demangled))
def short(name):
    s = pretty.get(name, name).replace('(anonymous namespace)::', '')
    # Drop the argument list and a template's return type (both at template depth 0).
    depth, out, start = 0, [], 0
    for ch in s:
        if ch == '<': depth += 1
        elif ch == '>': depth -= 1
        elif ch == '(' and depth == 0 and out:
            break
        elif ch == ' ' and depth == 0:
            start = len(out) + 1
        out.append(ch)
    s = ''.join(out)[start:]
    return s if len(s) <= 58 else s[:55] + '...'

# Time shares among the user-mode samples, to set against the instructions valgrind sees (it
# sees no kernel work); the kernel's share is printed apart.
kernel_share = sum(time[k] for k in kernel)
user_scale = 100.0 / max(1e-9, 100.0 - kernel_share)
rows = []
for f in names:
    r = totals.get(f, [0] * len(events))
    ir = 100.0 * r[col['Ir']] / ir_all
    t = time.get(f, 0.0) * (1.0 if f in kernel else user_scale)
    rows.append((t - ir, t, ir, f, r))
rows.sort(reverse=True)

print(f'{side}: {ir_all / 1e6:.1f} M instructions a decode (cachegrind); '
      f'conditional branches {total("Bc") / 1e6:.1f} M, mispredicted {total("Bcm") / 1e6:.2f} M; '
      f'indirect {total("Bi") / 1e6:.2f} M, mispredicted {total("Bim") / 1e6:.2f} M; '
      f'D1 read misses {total("D1mr") / 1e6:.2f} M, L2 read misses {total("DLmr") / 1e6:.2f} M, '
      f'D1 write misses {total("D1mw") / 1e6:.2f} M, I1 misses {total("I1mr") / 1e6:.2f} M')
print(f'kernel share of all samples: {kernel_share:.1f} % (rows marked [k], as shares of all '
      f'samples; other rows: shares of the user-mode samples)')
hdr = (f'{"function":58} {"time%":>6} {"instr%":>6} {"excess":>6} {"t/i":>5} '
       f'{"Bcm K":>7} {"Bcm%":>5} {"Bim K":>6} {"D1mr K":>7} {"L2mr K":>6} {"D1mw K":>6} '
       f'{"I1mr K":>6}')
print(hdr)
for excess, t, ir, f, r in rows:
    if t < 0.3 and ir < 0.3:
        continue
    bc, bcm = r[col['Bc']], r[col['Bcm']]
    ratio = f'{t / ir:5.2f}' if ir > 0.01 else '    -'
    tag = ' [k]' if f in kernel else ''
    print(f'{(short(f) + tag)[:58]:58} {t:6.2f} {ir:6.2f} {excess:+6.2f} {ratio} '
          f'{bcm / 1e3:7.0f} {100.0 * bcm / bc if bc else 0:5.1f} {r[col["Bim"]] / 1e3:6.0f} '
          f'{r[col["D1mr"]] / 1e3:7.0f} {r[col["DLmr"]] / 1e3:6.0f} {r[col["D1mw"]] / 1e3:6.0f} '
          f'{r[col["I1mr"]] / 1e3:6.0f}')
EOF
