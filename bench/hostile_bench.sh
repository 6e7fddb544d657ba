#!/usr/bin/env bash
# The hostile catalogue through the PostScript raster filter: how long each
# hostile program takes to end with its code, in fltInfo and in fltLoad, in
# the release build, next to a well-formed file of the same size read in the
# same run.
#
#   bench/hostile_bench.sh [BIN_DIR]     (default: build/release/bin)
#   EPSF_BENCH_PAD=0 bench/hostile_bench.sh   # the programs as they stand, unpadded
#
# Each program is padded to 64 KiB (EPSF_BENCH_PAD bytes) with comment lines
# behind it, since the filter's operation budget grows with the file's size:
# a 64 KiB file is the largest budget the acceptance bound speaks of. The
# Flate stream that inflates without end and the files of deep filter chains
# are as large as that themselves. For each file it prints the results
# (fltInfo's and fltLoad's, the toolkit's codes), the wall time of each
# entry, best of EPSF_BENCH_RUNS (3) runs, and the slowest time over the
# peer's: the well-formed file, a 64 KiB gray raster in hexadecimal, loaded
# in the same run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$top/build/release/bin}
run=$bin/psraster_run
[ -x "$run" ] || { echo "hostile_bench: no $run; build the release preset first" >&2; exit 2; }
command -v python3 >/dev/null || { echo "hostile_bench: python3 is missing" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/epsf-hostile-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
runs=${EPSF_BENCH_RUNS:-3}

EPSF_BENCH_PAD=${EPSF_BENCH_PAD:-65536} python3 - "$work" <<'EOF'
import os, sys, zlib
work, pad = sys.argv[1], int(os.environ["EPSF_BENCH_PAD"])

def padded(program):
    data = b"%!PS\n" + program + b"\n"
    line = b"%" + b"-" * 78 + b"\n"
    while len(data) + len(line) <= pad:
        data += line
    return data + b" " * max(0, pad - len(data))

def bomb(size):
    # zeros, deflated at level 9: about a thousand to one
    z = zlib.compressobj(9)
    out = z.compress(b"\0" * (1 << 16))
    block = z.compress(b"\0" * (1 << 20)) + z.flush(zlib.Z_FULL_FLUSH)
    while len(out) + len(block) < size:
        out += block
    return out

cases = {
    "peer": None,
    "loop-empty": b"{} loop",
    "loop-pop": b"{1 pop} loop",
    "for-endless": b"0 1 2147483647 {pop} for",
    "recursion-deep": b"/p {p 1} def p",
    "recursion-tail": b"/f {f} def f",
    "recursion-stopped": b"/f {{f} stopped} def f",
    "errors-caught": b"{{1 0 idiv} stopped pop pop pop} loop",
    "string-huge": b"2147483647 string",
    "array-huge": b"2147483647 array",
    "dict-huge": b"2147483647 dict",
    "strings-kept": b"/a [] def {/a [a 60000 string] def} loop",
    "strings-refused-caught": b"{{{65535 string} loop} stopped clear} loop",
    "arrays-refused-caught": b"{{{65535 array} loop} stopped clear} loop",
    "dicts-refused-caught": b"{{{65535 dict} loop} stopped clear} loop",
    "dict-filled": b"{/d 65535 dict def 0 1 65534 {d exch dup put} for} loop",
    "gc-small-garbage": b"{[1 2 3] pop 10 dict pop (abc) 100 string copy pop} loop",
    "gc-large-garbage": b"{60000 string pop 8000 array pop} loop",
    "gc-full-heap": b"{/l 0 def {{/l [l 0 0 0] def} loop} stopped clear {{[1] pop} stopped pop} loop} exec",
    "save-deep": b"{save} loop",
    "eexec-white": b"/s 65535 string def {{s eexec} stopped pop clear} loop",
    "eexec-garbage": b"/s 65535 string def 0 1 65534 {s exch 65 put} for {{s eexec} stopped pop clear} loop",
    "lookups-deep": b"1 1 61 {pop 1 dict begin} for /x 1 def {x x x x pop pop pop pop} loop",
    "gsave-deep": b"{gsave} loop",
    "begin-deep": b"{1 dict begin} loop",
    "marks": b"{[} loop",
    "copy-doubling": b"1 {count copy} loop",
    "array-doubling": b"/a [0] def {/a [a aload pop a aload pop] def} loop",
    "string-doubling": b"/s (ab) def {/t s length 2 mul string def t 0 s putinterval "
                       b"t s length s putinterval /s t def} loop",
    "bind-exponential": b"/p {} def 0 1 30 {pop [/p load dup dup dup] cvx /p exch def} for "
                        b"{/p load bind pop} loop",
    "search-long": b"/s 65535 string def /k 30000 string def k 29999 1 put {s k search pop pop} loop",
    "copy-long": b"/s 65535 string def /t 65535 string def {s t copy pop} loop",
    "token-string": b"/s 65535 string def {s token pop} loop",
    "cvs-names": b"0 1 2147483647 {20 string cvs cvn pop} for",
    "forall-dict": b"/d 65535 dict def 0 1 65534 {d exch dup put} for {d {pop pop} forall} loop",
    "filters-1000": b"currentfile " + b"/ASCIIHexDecode filter " * 1000,
    "filters-1000-caught": b"{currentfile " + b"/ASCIIHexDecode filter " * 1000 + b"} stopped",
    "filters-endless": b"{{currentfile /ASCIIHexDecode filter} loop} stopped {currentfile} loop",
    "image-empty-proc": b"1000000 1000000 8 [1 0 0 1 0 0] {()} image",
    "image-one-byte-proc": b"60000 60000 8 [60000 0 0 -60000 0 60000] {(x)} image",
    "image-looping-proc": b"50 50 8 [50 0 0 -50 0 50] {{} loop} image",
    "image-filter-proc": b"60000 60000 8 [60000 0 0 -60000 0 60000] {(00)} /ASCIIHexDecode filter image",
    "images-endless": b"{1048576 1048576 8 [1 0 0 1 0 0] {()} image} loop",
    "image-turned-huge": b"90 rotate 60000 60000 8 [60000 0 0 -60000 0 60000] {(x)} image",
}
for name, program in cases.items():
    path = os.path.join(work, name + ".ps")
    if name == "peer":
        side = 180  # 180 x 180 gray in hexadecimal: about 64 KiB
        rows = "".join("%02x" % ((x * 7 + y * 3) & 255) for y in range(side) for x in range(side))
        text = ("%%!PS\n/s %d string def %d %d 8 [%d 0 0 -%d 0 %d] {currentfile s readhexstring pop} image\n"
                % (side, side, side, side, side, side))
        text += "\n".join(rows[i:i + 72] for i in range(0, len(rows), 72)) + "\nshowpage\n"
        data = text.encode()
    else:
        data = padded(program)
    open(path, "wb").write(data)

# Streams that inflate without end, about 64 KiB of data behind their line.
flate = {
    "flate-image": b"60000 60000 8 [60000 0 0 -60000 0 60000] currentfile /FlateDecode filter image\n",
    "flate-readstring": b"/f currentfile /FlateDecode filter def /s 65535 string def "
                        b"{f s readstring not {exit} if pop} loop\n",
    "flate-token": b"/f currentfile /FlateDecode filter def {f token {pop} {exit} ifelse} loop\n",
    "flate-read": b"/f currentfile /FlateDecode filter def {f read {pop} {exit} ifelse} loop\n",
}
for name, line in flate.items():
    head = b"%!PS\n" + line
    open(os.path.join(work, name + ".ps"), "wb").write(head + bomb(max(1024, pad - len(head))))

# 1024 bytes of 0xFF, a white row of 65536 pixels for each bit in a Group 4
# stage, read by a stage that looks for a line end in them (or, black-is-1,
# passes over them as fill), padded behind the data.
ccitt = {
    "ccitt-line-end-search": b"<< /K 0 /EndOfLine true /DamagedRowsBeforeError 1 /Columns 1024 >>",
    "ccitt-fill": b"<< /K 0 /Columns 1024 >>",
}
for name, outer in ccitt.items():
    inner = b"<< /K -1 /Columns 65536" + (b" /BlackIs1 true" if name == "ccitt-fill" else b"") + b" >>"
    head = (b"%!PS\n100 100 scale 1024 1024 1 [1024 0 0 -1024 0 1024] currentfile " + inner +
            b" /CCITTFaxDecode filter " + outer + b" /CCITTFaxDecode filter image\n" + b"\xff" * 1024 + b"\n")
    open(os.path.join(work, name + ".ps"), "wb").write(padded(head[5:]))
EOF

# Best of the runs for each file and entry.
for i in $(seq "$runs"); do
  "$run" "$work"/*.ps >"$work/run$i.txt"
done
cat "$work"/run*.txt | awk '
  /^#/ { next }
  {
    n = split($1, parts, "/"); name = parts[n]; sub(/\.ps$/, "", name)
    if (!(name in info) || $3 < info[name]) info[name] = $3
    if (!(name in load) || $5 < load[name]) load[name] = $5
    if (!(name in alone) || $9 < alone[name]) alone[name] = $9
    ir[name] = $2; lr[name] = $4; rows[name] = $6; pr[name] = $8
  }
  END {
    for (name in info) {
      t = info[name] > load[name] ? info[name] : load[name]
      printf "%s %d %.5f %d %.5f %d %d %.5f %.5f\n", name, ir[name], info[name], lr[name], load[name], rows[name],
        pr[name], alone[name], t
    }
  }' | sort >"$work/best.txt"
awk -v runs="$runs" '
  $1 == "peer" { peer = $9; peerAlone = $8 }
  { line[NR] = $0 }
  END {
    printf "%-24s %5s %9s %5s %9s %7s %6s %9s %10s\n", "case", "info", "info_s", "load", "load_s", "rows",
      "alone", "alone_s", "slow/peer"
    worst = worstAlone = ""; worstT = worstA = -1
    for (i = 1; i <= NR; i++) {
      split(line[i], f, " ")
      printf "%-24s %5d %9.5f %5d %9.5f %7d %6d %9.5f %9.0fx\n", f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8],
        (peer > 0 ? f[9] / peer : 0)
      if (f[1] != "peer" && f[9] > worstT) { worstT = f[9]; worst = f[1] }
      if (f[1] != "peer" && f[8] > worstA) { worstA = f[8]; worstAlone = f[1] }
    }
    printf "slowest through the filter: %s, %.4f s, %.0fx the peer (a well-formed 64 KiB raster loaded, %.5f s)\n",
      worst, worstT, (peer > 0 ? worstT / peer : 0), peer
    printf "slowest in the interpreter alone: %s, %.4f s, %.0fx the peer (%.5f s)\n",
      worstAlone, worstA, (peerAlone > 0 ? worstA / peerAlone : 0), peerAlone
    printf "best of %d runs; info, load: the toolkit'"'"'s results (1 success, 0 not recognised, -1 no memory,\n", runs
    printf "-9 bad format); alone: the interpreter'"'"'s own result with its default budgets, no image client\n"
  }' "$work/best.txt"
