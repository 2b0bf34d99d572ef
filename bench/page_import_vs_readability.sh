#!/usr/bin/env bash
# Page import as a person meets it: `reading_import_browser` {url, html} on
# real pages through the optimised mirl-dispatch, against Readability.js on
# jsdom reading the same pages in one node process. Each round imports every
# chosen page once into a fresh library (a fresh runner); the two sides take
# their rounds in turn and each keeps its best of three (MIRL_BENCH_ROUNDS).
# Target: ours <= 0.10x Readability's time. Exit status 1 when it is missed.
#
# The pages are the WCXB development split, read where it lies (never copied
# here): ../shared/corpora/wcxb-dev beside this checkout, or MIRL_WCXB_DIR.
# Without it the bench says so and does nothing.
#
# A page's images are fetched from the network during an import. The runner
# runs in a network namespace of its own, with no network at all, so that no
# public address is ever asked and each image fails at once: what is measured
# is the import's own work, as on a machine offline (the bench says nothing
# when no such namespace can be made).
#
#   bench/page_import_vs_readability.sh [build folder]      default build/opt
#   MIRL_BENCH_PAGE_STEP=N   every Nth page (default 8; 1 takes all 1,497)
#   MIRL_BENCH_DISPATCH=/path/to/mirl-dispatch   a given runner
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
corpus=${MIRL_WCXB_DIR:-$repo/../shared/corpora/wcxb-dev}
if [[ ! -d $corpus/html || ! -d $corpus/ground-truth ]]; then
  echo "page_import_vs_readability.sh: no page corpus at $corpus (set MIRL_WCXB_DIR); nothing measured"
  exit 0
fi
build=${1:-$repo/build/opt}
if [[ -n ${MIRL_BENCH_DISPATCH:-} ]]; then
  dispatch=$MIRL_BENCH_DISPATCH
else
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRL_BUILD_TESTS=ON >/dev/null
  fi
  cmake --build "$build" --target mirl-dispatch -j "${MIRL_BENCH_JOBS:-3}" >/dev/null
  dispatch=$(find "$build" -name mirl-dispatch -type f -perm -u+x | head -n 1)
fi
# The runner is started from another folder: a relative path would not find it.
dispatch=$(realpath "$dispatch")
offline=
for try in "unshare -n" "unshare -rn"; do
  if $try true 2>/dev/null; then offline=$try; break; fi
done
if [[ -z $offline ]]; then
  echo "page_import_vs_readability.sh: cannot run the runner without network (unshare -n); nothing measured"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/mirl-page-import.XXXXXX")
trap 'rm -rf "$work"' EXIT

exec python3 - "$dispatch" "$work" "$corpus" "$repo/bench/page_import_readability.mjs" \
  "${MIRL_BENCH_PAGE_STEP:-8}" "${MIRL_BENCH_ROUNDS:-3}" "$offline" <<'PY'
import gzip, json, os, subprocess, sys, time

dispatch, work, corpus, reader_script = sys.argv[1:5]
step, rounds = max(1, int(sys.argv[5])), max(1, int(sys.argv[6]))
offline = sys.argv[7].split()
names = sorted(n[:-8] for n in os.listdir(f"{corpus}/html") if n.endswith(".html.gz"))[::step]
pages = []
for n in names:
    with open(f"{corpus}/ground-truth/{n}.json", encoding="utf-8") as f:
        url = json.load(f)["url"]
    html = gzip.decompress(open(f"{corpus}/html/{n}.html.gz", "rb").read()).decode("utf-8", "replace")
    pages.append((url, html))
total_bytes = sum(len(h.encode()) for _, h in pages)

# Readability's side gets the same pages as a file it reads once.
with open(f"{work}/pages.json", "w", encoding="utf-8") as f:
    json.dump([{"url": u, "html": h} for u, h in pages], f, ensure_ascii=False)
reader = subprocess.Popen(["node", reader_script, f"{work}/pages.json"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True)
if reader.stdout.readline().strip() != "ready":
    raise SystemExit("the Readability side did not start")

requests = [(json.dumps({"cmd": "reading_import_browser", "args": {"url": u, "html": h}}, ensure_ascii=False) + "\n").encode()
            for u, h in pages]

def our_round(r):
    home = f"{work}/ours{r}"
    os.makedirs(f"{home}/home")
    env = {"PATH": os.environ["PATH"], "HOME": f"{home}/home", "TMPDIR": home, "TZ": "UTC", "LANG": "C.UTF-8",
           "MIRL_AI_STORE": f"{home}/ai.json", "MIRL_WORKSPACE_STORE": f"{home}/ws",
           "MIRL_READING_STORE": f"{home}/reading"}
    p = subprocess.Popen(offline + [dispatch], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, cwd=home)
    def answer():
        while True:
            line = p.stdout.readline()
            if not line: raise SystemExit("mirl-dispatch ended")
            if not line.startswith(b'{"event":'): return line
    p.stdin.write(b'{"cmd":"reading_list","args":{}}\n'); p.stdin.flush()
    answer()  # the library is open before the clock starts
    failed = 0
    t = time.perf_counter()
    for req in requests:
        p.stdin.write(req); p.stdin.flush()
        failed += not answer().startswith(b'{"ok":')
    elapsed = time.perf_counter() - t
    p.stdin.close(); p.wait()
    return elapsed, failed

def their_round():
    reader.stdin.write("round\n"); reader.stdin.flush()
    got = json.loads(reader.stdout.readline())
    return got["seconds"], got["failed"]

ours, theirs = [], []
for r in range(rounds):
    ours.append(our_round(r))
    theirs.append(their_round())
reader.stdin.close(); reader.wait()
best_ours, best_theirs = min(o[0] for o in ours), min(t[0] for t in theirs)
ratio = best_ours / best_theirs
print(f"{len(pages)} pages (every {step}th of {corpus}), {total_bytes / 1e6:.1f} MB of HTML; best of {rounds} rounds taken in turn")
print(f"ours        {best_ours:8.2f} s   {1e3 * best_ours / len(pages):7.2f} ms/page   {ours[0][1]} refused")
print(f"Readability {best_theirs:8.2f} s   {1e3 * best_theirs / len(pages):7.2f} ms/page   {theirs[0][1]} without an article")
print(f"rounds: ours {' '.join(f'{o[0]:.2f}' for o in ours)}; Readability {' '.join(f'{t[0]:.2f}' for t in theirs)}")
ok = ratio <= 0.10
print(f"ours / Readability {ratio:.3f}x (limit 0.10x) {'ok' if ok else 'MISSED'}")
sys.exit(0 if ok else 1)
PY
