#!/usr/bin/env bash
# What the wrapper ./epsf costs on a call once everything is built: the
# median wall time of `./epsf --version` against `build/release/bin/epsf
# --version` run directly, in the same run, and their difference (the cost
# of the wrapper's checks). Usage: bench/wrapper_bench.sh [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-50}
"$top/epsf" --version >/dev/null # installs and builds what is missing, once
python3 - "$top" "$runs" <<'PY'
import subprocess, sys, time
top, runs = sys.argv[1], int(sys.argv[2])
def median(cmd):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - start)
    return sorted(times)[runs // 2] * 1000
alone = median([top + "/build/release/bin/epsf", "--version"])
wrapped = median([top + "/epsf", "--version"])
print(f"epsf --version: {alone:.1f} ms; ./epsf --version: {wrapped:.1f} ms "
      f"({wrapped / alone:.1f}x; the wrapper's checks {wrapped - alone:.1f} ms), median of {runs}")
PY
