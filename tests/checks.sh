# The checks and the report of a test run on a real machine (sourced by
# tests/live/run.sh and tests/ports/run.sh). The sourcing script sets
#   say          a function that prints one line of progress
#   REPORT       the report file
#   SKIP         " NAME NAME ... ": checks whose failure is not counted
#   SKIP_SETTING the setting SKIP comes from, named when a failure is not counted
#   POLL         seconds between two tries of wait_for (default 0.2)

PASSED=()
FAILED=()
IGNORED=()
WHY=

pass() { PASSED+=("$1"); say "ok   [$1]"; }
# fail NAME TEXT: a check failed; counted unless SKIP names it.
fail() {
  if [[ "$SKIP" == *" $1 "* ]]; then
    IGNORED+=("$1")
    say "FAIL [$1] (not counted: $SKIP_SETTING): $2"
  else
    FAILED+=("$1")
    say "FAIL [$1]: $2"
  fi
  report "FAIL [$1]" "$2"
}
# check NAME COMMAND...: COMMAND sets WHY when it fails.
check() {
  local name=$1
  shift
  WHY=
  if "$@"; then pass "$name"; else fail "$name" "${WHY:-$*}"; fi
}
# report TITLE TEXT...: a section of the report.
report() {
  {
    echo "=== $1"
    shift
    printf '%s\n' "$@"
    echo
  } >>"$REPORT"
}
# wait_for SECONDS COMMAND...: true once COMMAND is, false after SECONDS.
wait_for() {
  local until=$(( $(date +%s) + $1 ))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$until" ] || return 1
    sleep "${POLL:-0.2}"
  done
}
