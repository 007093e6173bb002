#!/usr/bin/env bash
# Runs the whole suite of a test build through ctest and reports it
# briefly: one line per test program (the ctest names before the first
# '.', "db" for db_tests) or end-to-end script as soon as all its tests have
# run, then every failure with its output in full, then one total line.
# The exit status is ctest's.
#   Usage: bash tests/run_suite.sh <build-dir> [jobs]
set -uo pipefail
build_dir=${1:?usage: run_suite.sh <build-dir> [jobs]}
jobs=${2:-$(nproc)}
cd "$build_dir" || exit 1

# How many tests each group has, so that its line comes when it is done.
expected=$(ctest -N 2>&1 | sed -nE 's/^ *Test +#[0-9]+: ([^ ]+).*/\1/p')
[ -n "$expected" ] || { echo "no tests found in $build_dir" >&2; exit 1; }
total=$(wc -l <<<"$expected")
echo "Running $total tests in $build_dir"

start=$SECONDS
{ printf '%s\n' "$expected" | sed 's/^/EXPECT /'; ctest -j "$jobs" --output-on-failure 2>&1; } | awk '
  function group_of(name,   g) {
    if (name ~ /^e2e\./) return "e2e " substr(name, 5)
    g = name; sub(/\..*/, "", g)
    return g "_tests"
  }
  function report(g,   detail) {
    if (g ~ /^e2e /) detail = failed[g] ? "FAILED" : skipped[g] ? "skipped" : "passed"
    else detail = passed[g] " passed"
    if (skipped[g] && g !~ /^e2e /) detail = detail ", " skipped[g] " skipped"
    if (failed[g] && g !~ /^e2e /) detail = detail ", " failed[g] " FAILED"
    printf "%-34s %-32s %7.1f s\n", g, detail, seconds[g]
    done_group[g] = 1
  }
  $1 == "EXPECT" { g = group_of($2); if (!(g in want)) order[++groups] = g; want[g]++; next }
  # A result line: "  3/52 Test  #7: db.Suite.Name ....   Passed    0.02 sec"
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
    capturing = 0
    name = $0; sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
    g = group_of(name)
    secs = $0; sub(/ sec$/, "", secs); sub(/.* /, "", secs); seconds[g] += secs
    if ($0 ~ / Passed +[0-9.]+ sec$/) passed[g]++
    else if ($0 ~ /Skipped +[0-9.]+ sec$/) skipped[g]++
    else {
      # The result without the padding of ctest: "FAILED db.Suite.Name (Timeout, 300.1 s)".
      how = $0; sub(/ +[0-9.]+ sec$/, "", how); sub(/.*\*\*\*/, "", how)
      failed[g]++; failures++
      capturing = 1; block[failures] = "FAILED " name " (" how ", " secs " s)"
    }
    seen[g]++
    if (seen[g] == want[g]) report(g)
    next
  }
  /^ *Start +[0-9]+: / { next }
  /^[0-9]+% tests passed/ { capturing = 0; summary = $0; next }
  capturing { block[failures] = block[failures] "\n" $0 }
  END {
    for (i = 1; i <= groups; i++) if (!(order[i] in done_group)) {
      printf "%-34s %s\n", order[i], (seen[order[i]] + 0) " of " want[order[i]] " run"
    }
    for (i = 1; i <= failures; i++) print "\n" block[i]
    if (summary != "") print "\n" summary
  }'
status=$?
echo "($((SECONDS - start)) s)"
exit $status
