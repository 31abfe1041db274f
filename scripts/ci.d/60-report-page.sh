#!/usr/bin/env bash
# The report page of a search (covrun tune --html) in a real browser:
# Debian's chromium, headless, installed here when missing (skipped with a
# message where it cannot be). A search of examples/tune/trapezoid.c writes
# the page and the JSON; the page must render (its DOM dumped, a screenshot
# taken), show the chosen speedup the JSON holds, and log no console error.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${REPORT_BUILD:-$root/build/release}
covrun=$build/tools/covrun/covrun
if [ ! -x "$covrun" ]; then
  echo "60-report-page: skipped: no covrun in $build (not built yet)" >&2
  exit 0
fi
if ! command -v chromium >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium >/dev/null 2>&1 ||
      { apt-get update -qq >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium >/dev/null 2>&1; } || true
  fi
  if ! command -v chromium >/dev/null; then
    echo "60-report-page: skipped: Debian's chromium is not installed and could not be" >&2
    exit 0
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "60-report-page: $*" >&2; exit 1; }

"$covrun" tune --source "$root/examples/tune/trapezoid.c" --lib-dir "$build/runtime" --cache-dir "$work/cache" \
  --work-dir "$work" --html "$work/page.html" --json "$work/tune.json" -q >"$work/table.txt" 2>"$work/tune.err" ||
  { cat "$work/tune.err" >&2; fail "the search failed"; }

# Without the network and without a sandbox when run as root (which
# chromium refuses otherwise); the page itself loads nothing.
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --enable-logging=stderr --v=0)
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
timeout 120 chromium "${flags[@]}" --user-data-dir="$work/profile-dom" --dump-dom "file://$work/page.html" \
  >"$work/dom.html" 2>"$work/dom.err" || fail "chromium could not render the page"
timeout 120 chromium "${flags[@]}" --user-data-dir="$work/profile-shot" --window-size=1200,2000 \
  --screenshot="$work/page.png" "file://$work/page.html" >/dev/null 2>"$work/shot.err" ||
  fail "chromium could not take a screenshot of the page"
[ -s "$work/page.png" ] || fail "the screenshot is empty"
if grep -q 'CONSOLE' "$work/dom.err"; then
  grep 'CONSOLE' "$work/dom.err" >&2
  fail "the page logged to the console"
fi
grep -q '<h2>The timed assignments</h2>' "$work/dom.html" || fail "the rendered page has no table"
grep -q '<svg' "$work/dom.html" || fail "the rendered page has no plot"

# The chosen speedup, as the page shows it and as the JSON holds it.
reference_kept=$(grep -c 'The reference is kept' "$work/dom.html" || true)
if [ "$reference_kept" = 0 ]; then
  shown=$(grep -o 'data-speedup="[^"]*"' "$work/dom.html" | head -n 1 | cut -d'"' -f2)
  held=$(awk '/^  "chosen": \{/ { in_chosen = 1 } in_chosen && /^    "speedup": / { gsub(/[",]/, "", $2); printf "%.6f\n", $2; exit }' "$work/tune.json")
  [ -n "$shown" ] && [ "$shown" = "$held" ] || fail "the page shows the speedup '$shown', the JSON holds '$held'"
  echo "60-report-page: the page renders and shows the chosen speedup ${shown}x, as the JSON does"
else
  grep -q '"kept_reference": true' "$work/tune.json" || fail "the page says the reference was kept, the JSON does not"
  echo "60-report-page: the page renders; the reference was kept, as the JSON says"
fi
