#!/usr/bin/env bash
# The check of the arrows on a small tree with one fault of each kind:
# it fails, and names each fault, and nothing else.
# usage: fixture_test.sh CHECK_ARROWS FIXTURE
set -u
check=$1 fixture=$2
out=$("$check" "$fixture" "$fixture/arrows.txt" "$fixture/targets.txt")
rc=$?
expected=(
  "src/low/low.h:2: low -> high/high.h is not an arrow of the table"
  "src/low/low.h:2: high/high.h is held by no library qiv_low links"
  "src/high/high.cc:2: low/low.h is held by no library qiv_high links"
  "qiv_mid links qiv_high: mid -> high is not an arrow of the table"
  "src/high/forgotten_test.cc: built by no target"
  "arrows.txt:4: the arrow mid -> low/only.h is used by no include: take it out"
  "arrows.txt: the folder src/orphan has no row"
)
status=0
[ "$rc" -eq 1 ] || { echo "exit status $rc, not 1"; status=1; }
for line in "${expected[@]}"; do
  grep -qF -- "$line" <<<"$out" || { echo "missing: $line"; status=1; }
done
faults=$(grep -c . <<<"$out")
[ "$faults" -eq $((${#expected[@]} + 1)) ] || { echo "$faults lines, not ${#expected[@]} faults and the count"; status=1; }
[ "$status" -eq 0 ] || printf 'the check said:\n%s\n' "$out"
exit "$status"
