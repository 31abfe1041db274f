#!/usr/bin/env bash
# Speed of covrun annotate on one large plain C++ file. The script writes a
# file of about --lines lines (default 100,000) from a seeded generator:
# functions of many kinds (reductions, stencils over arrays, Horner
# polynomials with local coefficient arrays, small matrices, Newton
# iterations, updates of struct fields), with double locals, parameters,
# arrays and loops, calling earlier functions by value and by pointer, over
# a few typedefs and structs, and a main that prints a checksum. Then, in
# --rounds interleaved rounds (the order rotating from round to round, after
# one warm-up of each), it times three commands on that file:
#   write    covrun annotate -o DIR FILE      (the annotated copy)
#   list     covrun annotate --list FILE      (the listing, nothing written)
#   syntax   clang++ -fsyntax-only FILE       (clang's parse alone)
# and prints the median wall time of each and the per-round ratios
# write/list and write/syntax with their median and a distribution-free
# interval (order statistics of the ratios, with its coverage). The goals,
# on the medians: write/list at most 2 (writing the copy costs little
# beyond the analysis) and write/syntax at most 5 (the analysis stays
# within a few parses).
#
#   bench/annotate/run-annotate-speed-bench.sh [--build DIR] [--lines N] [--rounds N] [--seed N]
#   bench/annotate/run-annotate-speed-bench.sh --generate FILE   # only write the file
#
# DIR (default build/release) must hold covrun and covrun-annotate;
# --rounds defaults to 5, --seed to 1 (the same seed and --lines give the
# same file on every machine). Needs clang++ (clang++-14 where clang++ is
# not found). Exits 1 when a goal is missed. Not part of CI.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
bench_init run-annotate-speed-bench
start_dir=$PWD
cd "$(dirname "$0")/../.."
build=$PWD/build/release
lines=100000
rounds=5
seed=1
generate_only=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --lines) lines=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --generate) generate_only=$2; shift 2 ;;
    -h|--help) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-annotate-speed-bench: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
for n in "$lines" "$rounds" "$seed"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "run-annotate-speed-bench: '$n' is not a positive integer" >&2; exit 2; }
done

# The generator. Its random numbers are its own (the minimal standard
# generator, x = 16807 x mod 2^31 - 1, exact in awk's doubles), so that the
# file does not depend on which awk runs it.
generate() {
  awk -v target="$1" -v seed="$2" '
    function rnd(n) { state = (16807 * state) % 2147483647; return int(state / 2147483647 * n) }
    function lit() { return sprintf("%d.%03d", 1 + rnd(9), rnd(1000)) }
    function out(s) { print s; emitted++ }
    # an earlier function of a kind, or "" when there is none yet
    function earlier(kind,   k) { if (count[kind] == 0) return ""; k = rnd(count[kind]); return name[kind, k] }
    function add(kind, fn) { name[kind, count[kind]++] = fn }
    function real_type() { return ntypedefs > 0 && rnd(3) == 0 ? "real" rnd(ntypedefs) : "double" }

    function new_typedef() {
      out(sprintf("typedef double real%d;", ntypedefs++)); out("")
    }
    function new_struct(   s) {
      s = "Body" nstructs++
      out(sprintf("struct %s {", s))
      out("    double x, v;"); out("    double mass;"); out(sprintf("    %s charge;", real_type()))
      out("    int id;"); out("};"); out("")
      add("struct", s)
    }
    # sum of products over two arrays, optionally through an earlier one
    function reduction(f,   g) {
      g = earlier("reduction")
      out(sprintf("double %s(const double *a, const double *b, int n) {", f))
      out("    double sum = 0.0;")
      out(sprintf("    double scale = %s;", lit()))
      out("    for (int i = 0; i < n; ++i) {")
      out("        double term = a[i] * b[i];")
      out("        sum += term * scale;")
      out("    }")
      if (g != "") out(sprintf("    sum += 0.5 * %s(a, b, n / 2);", g))
      out("    return sum;"); out("}"); out("")
      add("reduction", f)
    }
    # a three-point stencil writing into out, weighted by w
    function stencil(f,   t) {
      t = real_type()
      out(sprintf("void %s(double *out, const double *in, int n, %s w) {", f, t))
      out(sprintf("    const %s left = %s, right = %s;", t, lit(), lit()))
      out("    for (int i = 1; i + 1 < n; ++i) {")
      out("        double centre = in[i];")
      out("        double lap = left * in[i - 1] - 2.0 * centre + right * in[i + 1];")
      out("        out[i] = centre + w * lap;")
      out("    }")
      out("    out[0] = in[0];"); out("    out[n - 1] = in[n - 1];"); out("}"); out("")
      add("stencil", f)
    }
    # Horner evaluation with a local array of coefficients
    function horner(f,   k, deg, c) {
      deg = 3 + rnd(5); c = lit()
      for (k = 1; k <= deg; ++k) c = c ", " (rnd(2) ? "-" : "") lit()
      out(sprintf("double %s(double x) {", f))
      out(sprintf("    static const double c[%d] = {%s};", deg + 1, c))
      out("    double p = c[0];")
      out(sprintf("    for (int k = 1; k <= %d; ++k) {", deg))
      out("        p = p * x + c[k];")
      out("    }")
      out("    return p;"); out("}"); out("")
      add("scalar", f)
    }
    # Newton iteration on an earlier scalar function, by finite differences
    function newton(f,   g) {
      g = earlier("scalar")
      if (g == "") { horner(f); return }
      out(sprintf("double %s(double x0, double tol) {", f))
      out("    double x = x0;")
      out("    const double h = 1e-7;")
      out("    for (int it = 0; it < 50; ++it) {")
      out(sprintf("        double fx = %s(x);", g))
      out(sprintf("        double slope = (%s(x + h) - fx) / h;", g))
      out("        if (std::fabs(slope) < 1e-300) {")
      out("            break;")
      out("        }")
      out("        double step = fx / slope;")
      out("        x -= step;")
      out("        if (std::fabs(step) < tol) {")
      out("            break;")
      out("        }")
      out("    }")
      out("    return x;"); out("}"); out("")
      add("scalar1", f)
    }
    # a 4 x 4 matrix times a vector, then a norm
    function matvec(f,   i, j, row) {
      out(sprintf("double %s(const double v[4], double out[4]) {", f))
      out("    double m[4][4] = {")
      for (i = 0; i < 4; ++i) {
        row = lit(); for (j = 1; j < 4; ++j) row = row ", " lit()
        out(sprintf("        {%s},", row))
      }
      out("    };")
      out("    double norm2 = 0.0;")
      out("    for (int i = 0; i < 4; ++i) {")
      out("        double acc = 0.0;")
      out("        for (int j = 0; j < 4; ++j) {")
      out("            acc += m[i][j] * v[j];")
      out("        }")
      out("        out[i] = acc;")
      out("        norm2 += acc * acc;")
      out("    }")
      out("    return std::sqrt(norm2);"); out("}"); out("")
      add("matvec", f)
    }
    # a time step over an array of structs, through an earlier stencil
    function update(f,   s, g) {
      s = earlier("struct")
      if (s == "") { new_struct(); s = earlier("struct") }
      g = earlier("stencil")
      out(sprintf("double %s(%s *p, int n, double dt, double *work, double *tmp) {", f, s))
      out("    double energy = 0.0;")
      out("    for (int i = 0; i < n; ++i) {")
      out(sprintf("        double force = -%s * p[i].x + p[i].charge;", lit()))
      out("        p[i].v += dt * force / p[i].mass;")
      out("        p[i].x += dt * p[i].v;")
      out("        work[i] = p[i].x;")
      out("        energy += 0.5 * p[i].mass * p[i].v * p[i].v;")
      out("    }")
      if (g != "") out(sprintf("    %s(tmp, work, n, dt);", g))
      out("    return energy;"); out("}"); out("")
      add("update", f); last_update = f; last_update_struct = s
    }
    BEGIN {
      state = seed % 2147483647; if (state == 0) state = 1
      out("// Generated by bench/annotate/run-annotate-speed-bench.sh: a plain program for the annotator.")
      out("#include <cmath>"); out("#include <cstdio>"); out("")
      nf = 0
      while (emitted < target - 40) {
        if (rnd(60) == 0) new_typedef()
        if (rnd(40) == 0) new_struct()
        f = "f" nf++
        r = rnd(12)
        if (r < 2) reduction(f)
        else if (r < 4) stencil(f)
        else if (r < 6) horner(f)
        else if (r < 8) newton(f)
        else if (r < 10) matvec(f)
        else update(f)
      }
      # main: a few of each kind, so that everything is reachable
      out("int main() {")
      out("    double a[64], b[64], c[64];")
      out("    for (int i = 0; i < 64; ++i) {")
      out("        a[i] = 1.0 + i * 0.01;"); out("        b[i] = 2.0 - i * 0.01;"); out("        c[i] = 0.0;")
      out("    }")
      out("    double total = 0.0;")
      if (count["reduction"]) out(sprintf("    total += %s(a, b, 64);", name["reduction", count["reduction"] - 1]))
      if (count["stencil"]) { out(sprintf("    %s(c, a, 64, 0.1);", name["stencil", count["stencil"] - 1])); out("    total += c[10];") }
      if (count["scalar"]) out(sprintf("    total += %s(0.5);", name["scalar", count["scalar"] - 1]))
      if (count["scalar1"]) out(sprintf("    total += %s(0.5, 1e-12);", name["scalar1", count["scalar1"] - 1]))
      if (count["matvec"]) { out("    double v[4] = {1.0, 2.0, 3.0, 4.0}, w[4];"); out(sprintf("    total += %s(v, w);", name["matvec", count["matvec"] - 1])) }
      if (count["update"]) {
        out(sprintf("    %s bodies[64];", last_update_struct))
        out("    for (int i = 0; i < 64; ++i) {")
        out("        bodies[i].x = a[i];"); out("        bodies[i].v = 0.0;"); out("        bodies[i].mass = 1.0;")
        out("        bodies[i].charge = 0.1;"); out("        bodies[i].id = i;")
        out("    }")
        out(sprintf("    total += %s(bodies, 64, 0.01, a, c);", last_update))
      }
      out("    std::printf(\"%.17g\\n\", total);")
      out("    return 0;"); out("}")
    }'
}

if [ -n "$generate_only" ]; then
  (cd "$start_dir" && generate "$lines" "$seed" > "$generate_only")
  exit 0
fi

covrun=$build/tools/covrun/covrun
need_built "$covrun" "$build/tools/covrun/covrun-annotate"
clang=$(command -v clang++ || command -v clang++-14) || { echo "run-annotate-speed-bench: needs clang++" >&2; exit 2; }

file=$work/generated.cpp
generate "$lines" "$seed" > "$file"
echo "run-annotate-speed-bench: $(wc -l < "$file") lines, seed $seed, $rounds rounds" >&2

# Every command must succeed once before it is timed: a failure is not a time.
write() { rm -rf "$work/copy" && "$covrun" annotate -o "$work/copy" "$file" > /dev/null 2> "$work/write.err"; }
list() { "$covrun" annotate --list "$file" > "$work/listing.txt" 2> "$work/list.err"; }
syntax() { "$clang" -fsyntax-only -std=c++20 "$file" 2> "$work/syntax.err"; }
for step in write list syntax; do
  "$step" || { echo "run-annotate-speed-bench: $step failed:" >&2; head -20 "$work/$step.err" >&2; exit 1; }
done
echo "run-annotate-speed-bench: $(tail -1 "$work/listing.txt")" >&2

# seconds STEP: the wall time of one run, from bash's own clock
seconds() {
  local t0=$EPOCHREALTIME
  "$1" || { echo "run-annotate-speed-bench: $1 failed" >&2; exit 1; }
  local t1=$EPOCHREALTIME
  echo "$t0 $t1" | awk '{ printf "%.6f\n", $2 - $1 }'
}

steps=(write list syntax)
: > "$work/times.tsv"
for ((round = 0; round < rounds; ++round)); do
  declare -A took=()
  for ((k = 0; k < 3; ++k)); do
    step=${steps[$(((round + k) % 3))]}
    took[$step]=$(seconds "$step")
  done
  printf '%s\t%s\t%s\n' "${took[write]}" "${took[list]}" "${took[syntax]}" >> "$work/times.tsv"
  echo "run-annotate-speed-bench: round $((round + 1)): write ${took[write]} s, list ${took[list]} s, syntax ${took[syntax]} s" >&2
done

# median_and_interval: a column of numbers in, "median lo hi coverage" out;
# the interval holds the median with the coverage printed (order statistics
# k and n + 1 - k, the widest whose binomial tails stay under 2.5 % each;
# below 6 rounds no such k exists, and it is the range, with its coverage).
median_and_interval() {
  sort -g | awk '
    { x[++n] = $1 }
    END {
      m = (n % 2) ? x[(n + 1) / 2] : (x[n / 2] + x[n / 2 + 1]) / 2
      tail = 0; k = 1; p = 0.5 ^ n
      for (i = 0; i < n; ++i) {
        if (tail + p > 0.025) break
        tail += p; k = i + 1
        p = p * (n - i) / (i + 1)
      }
      if (k < 1) k = 1
      if (tail == 0) tail = 0.5 ^ n
      printf "%.4f %.4f %.4f %.1f\n", m, x[k], x[n + 1 - k], 100 * (1 - 2 * tail)
    }'
}

read -r write_s _ <<< "$(cut -f1 "$work/times.tsv" | median_and_interval)"
read -r list_s _ <<< "$(cut -f2 "$work/times.tsv" | median_and_interval)"
read -r syntax_s _ <<< "$(cut -f3 "$work/times.tsv" | median_and_interval)"
read -r wl wl_lo wl_hi wl_cov <<< "$(awk -F'\t' '{ print $1 / $2 }' "$work/times.tsv" | median_and_interval)"
read -r ws ws_lo ws_hi ws_cov <<< "$(awk -F'\t' '{ print $1 / $3 }' "$work/times.tsv" | median_and_interval)"

printf 'annotate speed on %s lines (seed %s), %s interleaved rounds, median wall time\n' "$(wc -l < "$file")" "$seed" "$rounds"
printf '  write   %9.3f s   covrun annotate -o DIR\n' "$write_s"
printf '  list    %9.3f s   covrun annotate --list\n' "$list_s"
printf '  syntax  %9.3f s   %s -fsyntax-only\n' "$syntax_s" "$(basename "$clang")"
printf '  write/list    %7.2f  [%.2f .. %.2f] (%s %% interval)  goal <= 2\n' "$wl" "$wl_lo" "$wl_hi" "$wl_cov"
printf '  write/syntax  %7.2f  [%.2f .. %.2f] (%s %% interval)  goal <= 5\n' "$ws" "$ws_lo" "$ws_hi" "$ws_cov"

missed=0
awk -v r="$wl" 'BEGIN { exit !(r > 2) }' && { echo "run-annotate-speed-bench: write/list $wl is over 2" >&2; missed=1; }
awk -v r="$ws" 'BEGIN { exit !(r > 5) }' && { echo "run-annotate-speed-bench: write/syntax $ws is over 5" >&2; missed=1; }
exit $missed
