# What the bench scripts share: their name in messages, the tools they need,
# a scratch folder that goes when they end, a load of busy processes they
# start and stop themselves, and the programs they tune by name.
# Sourced, not run: `. "$(dirname "$0")/../lib.sh"; bench_init NAME`.

# NAME prefixes every message; the scratch folder is $work.
bench_init() {
  bench_name=$1
  work=$(mktemp -d)
  busy=()
  trap 'stop_load; rm -rf "$work"' EXIT
}

bench_fail() {  # message; exit status 2: the bench could not run
  echo "$bench_name: $1" >&2
  exit 2
}

need_built() {  # executable...
  local f
  for f in "$@"; do [ -x "$f" ] || bench_fail "$f is not built"; done
}

need_jq() {
  command -v jq >/dev/null || bench_fail "needs jq (apt-get install jq)"
}

# N processes that spin until stop_load; the bench measures under them.
start_load() {
  local _
  for _ in $(seq "$1"); do
    sh -c 'while :; do :; done' &
    busy+=("$!")
  done
}

stop_load() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}

# The tune arguments of a program by name: the two families and two
# examples; ROOT is the repository.
tune_subject() {  # root name
  case $2 in
    curvelen|sinquad) echo "--family $2" ;;
    trapezoid) echo "--source $1/examples/tune/trapezoid.c" ;;
    basel) echo "--source $1/examples/tune/basel.F90" ;;
    *) return 1 ;;
  esac
}

# Appends to LIST each search's chosen assignment that is not the
# reference's and not listed yet, as landmarks named chosen1, chosen2...
add_chosen_landmarks() {  # list json...
  local list=$1 f line i
  shift
  i=$(grep -c '^chosen' "$list" 2>/dev/null || true)
  for f in "$@"; do
    jq -e '.chosen and (.chosen.compact != .reference.compact)' "$f" >/dev/null || continue
    line=$(jq -r '.chosen.assignment | to_entries | map("\(.key)=\(.value)") | join(" ")' "$f")
    grep -qxF -- "$line" <(cut -d' ' -f2- "$list") 2>/dev/null && continue
    i=$((i + 1))
    echo "chosen$i $line" >>"$list"
  done
}
