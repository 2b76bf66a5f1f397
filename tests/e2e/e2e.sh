#!/usr/bin/env bash
# End-to-end cases of the station controller: the real qiv1, qivcmd, remote
# and heure on a temporary station, in an 80 x 25 tmux pane of its own.
#
# usage: e2e.sh CASE BIN_DIR SOURCE_DIR
#   (BIN_DIR and SOURCE_DIR may also come from QIV_BIN and QIV_SOURCE)
#
# Each case lays out its own station under a fresh temporary directory and
# runs its own tmux server (tmux -L), so cases run side by side. Waits are
# bounded polling loops (every 0.05 s); nothing asserts on durations. Exit
# status 0: passed; 1: failed (the station is kept and its path printed);
# 77: skipped (a tool the case needs is missing). QIV_E2E_KEEP=1 keeps the
# station of a passed case too. The cases are the functions case_NAME below;
# the helpers they use are in lib.sh.
set -u
export LC_ALL=C   # texts are code page 437 bytes: count and compare bytes

CASE=${1:?usage: e2e.sh CASE BIN_DIR SOURCE_DIR}
BIN=${2:-${QIV_BIN:-}}
SRC=${3:-${QIV_SOURCE:-}}
[ -n "$BIN" ] && [ -n "$SRC" ] || { echo "usage: e2e.sh CASE BIN_DIR SOURCE_DIR" >&2; exit 2; }
BIN=$(cd "$BIN" && pwd) || exit 2
SRC=$(cd "$SRC" && pwd) || exit 2

for tool in tmux awk cmp od; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
for prog in qiv1 qivcmd remote heure; do
  [ -x "$BIN/$prog" ] || { echo "FAIL: $BIN/$prog not built"; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qiv-e2e-$CASE.XXXXXX")
ST=$WORK/station
PGM=$ST/pgm
PORT=$ST/port
SOCK=qiv-e2e-$CASE-$$
TM=(tmux -L "$SOCK")
WATCHDOG=
FAKE_OFFSET=0   # seconds added to the real clock for the controller (faketime)
BEFORE_QIV1=    # a command run in the pane just before the controller
FAKE_FILE=      # faketime file holding the offset, when the case steps the clock
QIV1_RUNS=1     # how many times the controller is started, each after the last ended
QIV1_STDERR=    # a file for the controller's standard error (else the pane)
PASSED=0

# The helpers the cases are written with.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
trap cleanup EXIT
trap 'exit 1' INT TERM

# --- cases -----------------------------------------------------------------

FIRST_TIME=
time_row_changed() { capture; [ "$(row 7)" != "$FIRST_TIME" ]; }

case_waiting_screen() {
  layout_station
  local t0 s e
  t0=$(now_s)
  s=$(hms $((t0 + 7200)))
  e=$(hms $((t0 + 7200 + 5400)))
  write_sessions "$s" "$e"
  start_qiv1
  wait_for 20 "the announcement on row 8" row_is 8 "$(announcement "$s" "$e")"
  check_waiting_screen 1 "$s" "$e"
  check_port 0
  # The clock on row 7 is live.
  FIRST_TIME=$(row 7)
  wait_for 10 "the time on row 7 to change" time_row_changed
  check_waiting_screen 1 "$s" "$e"
  keys F1
  wait_exit
  check_screen_cleared
  load_log
  expect_header "$s" "$e"
  expect_log_end
}

case_ctrl_c_waiting() {
  layout_station
  local t0 s e
  t0=$(now_s)
  s=$(hms $((t0 + 3600)))
  e=$(hms $((t0 + 3660)))
  write_sessions "$s" "$e"
  start_qiv1
  wait_for 20 "the announcement on row 8" row_is 8 "$(announcement "$s" "$e")"
  check_port 0
  keys C-c
  wait_exit
  # The stop leaves the last screen readable.
  capture
  local t
  for t in "$TITLE" "$(announcement "$s" "$e")" "$(list_entry 1 "$s" "$e")" "$F1_HINT"; do
    t=$(unindent "$t")
    grep -qF -- "$t" "$WORK/screen.txt" || fail "'$t' is not on the screen after Ctrl+C"
  done
  load_log
  expect_header "$s" "$e"
  expect_log_end
}

# Compares the last capture with the session screen of a session ending at
# $1 (HH:MM:SS): the golden screen, with the case's date and time on rows 6
# and 7 and its end in place of the golden one's at the end of row 12.
session_screen_shown() {
  local e=$1
  local -a want
  mapfile -t want < "$SESSION_GOLDEN"
  local r12=${want[11]}
  want[11]="${r12:0:${#r12}-8}$(ttext "$e")"
  local i
  for i in $(seq 25); do
    case $i in
      6) [[ $(row 6) =~ $DATE_RE ]] ||
           mismatch "session screen, row 6 is not the date line: '$(row 6)'" || return 1 ;;
      7) [[ $(row 7) =~ $TIME_RE ]] ||
           mismatch "session screen, row 7 is not the time line: '$(row 7)'" || return 1 ;;
      *) [ "$(row "$i")" == "${want[i - 1]}" ] ||
           mismatch "session screen, row $i: got '$(row "$i")', want '${want[i - 1]}'" || return 1 ;;
    esac
  done
}

# Runs one session of 2 s (one_session_ahead) with the dump program in mode
# $1 (empty for the default) and the controller's environment added to by
# the further arguments, and waits until the next waiting screen is up. The
# clock moves on to the session's start once the waiting screen is seen, and
# to its end once the session screen is checked. Sets S and E.
S= E=
run_one_session() {
  local mode=$1
  shift
  layout_station
  one_session_ahead 2
  if [ -n "$mode" ]; then start_qiv1 QIV_REMOTE_MODE="$mode" "$@"; else start_qiv1 "$@"; fi
  wait_for 20 "the first waiting screen" row_is 8 "$(announcement "$S" "$E")"
  check_port 0
  clock_to $(( S_AT - 1 ))
  wait_for 30 "the port line to rise" port_is $'1\n'
  wait_for 10 "the session screen" row_is 10 "$SESSION_ROW"
  check_screen session_screen_shown "$E"
  clock_to $(( E_AT - 1 ))
  wait_for 60 "the dump to end and the port line to fall" port_is $'0\n'
  wait_for 20 "the next waiting screen" row_is 8 "$(announcement "$S" "$E")"
  check_waiting_screen 1 "$S" "$E"
  check_port 0
}

case_first_attempt() {
  stepped_clock
  run_one_session ""
  load_log
  expect_header "$S" "$E"
  expect_session_block 1 1 "$E"
  expect_log_end
  check_summary_file "$ST/sum/transfer.sum" "${OUTCOME[0]}"
  check_summary_file "$ST/sum/remote.sum" "${OUTCOME[0]}"
  check_archive_against_receiver_summary 3 4
  local f
  for f in obs nav met; do
    compgen -G "$ST/DATA/r[0-9][0-9][0-9][a-x].$f" >/dev/null || fail "DATA has no received .$f file: $(ls "$ST/DATA")"
  done
  check_no_r_files "$ST/local"
  [ -e "$ST/local/f_dir" ] && fail "the listing f_dir was left in local"
  # "cd ..\local" moved the controller too: the listing it opened by the bare
  # name "f_dir" is the one of local.
  grep -aq "^ R.pertoire de .*/local"$'\r'"\$" "$PGM/qiv1.out" ||
    fail "the listing read was not the one of local"
  keys F1
  wait_exit
}

case_nothing_received() {
  stepped_clock
  run_one_session empty
  load_log
  expect_header "$S" "$E"
  expect_session_block 3 0 "$E"
  expect_log_end
  check_summary_file "$ST/sum/transfer.sum" "${OUTCOME[0]}"
  check_summary_file "$ST/sum/remote.sum" "${OUTCOME[0]}"
  [ -z "$(ls -A "$ST/DATA")" ] || fail "DATA should stay empty: $(ls -A "$ST/DATA")"
  check_no_r_files "$ST/local"
  # The conversion batch ran from pgm: its messages reached the terminal.
  grep -aqF "Conversion RINEX : rien a faire" "$WORK/tty.log" || fail "r2rin_iq.bat did not run"
  grep -aqF "Archive ..\\DATA encore vide" "$WORK/tty.log" ||
    fail "r2rin_iq.bat did not see an empty archive from pgm"
  keys F1
  wait_exit
}

case_ten_files() {
  stepped_clock
  run_one_session count:10
  load_log
  expect_header "$S" "$E"
  expect_session_block 1 1 "$E"
  expect_log_end
  check_archive_against_receiver_summary 10 11
  local i
  for i in $(seq -f %03g 10); do
    compgen -G "$ST/DATA/r[0-9][0-9][0-9][a-x]$i.obs" >/dev/null || fail "DATA lacks slice $i: $(ls "$ST/DATA")"
  done
  check_no_r_files "$ST/local"
  check_summary_file "$ST/sum/transfer.sum" "${OUTCOME[0]}"
  keys F1
  wait_exit
}

# True when the log holds $1 complete session blocks (the asterisk line
# closes each).
blocks_logged() {
  local pattern='^\*\{70\}'$'\r''$'
  local n
  n=$(grep -c -a -- "$pattern" "$PGM/qiv1.out" 2>/dev/null)
  [ "${n:-0}" -ge "$1" ]
}
# Waits until dump $1 is logged and the port line is down again.
wait_blocks() {
  wait_for 60 "dump $1 to be logged" blocks_logged "$1"
  wait_for 30 "the port line to fall after dump $1" port_is $'0\n'
}

# Seconds since 1970 of HH:MM:SS of the controller's day.
today_at() { echo $(( $(now_s) - $(now_s) % 86400 + $(sod "$1") )); }

case_data_missing() {
  # Two sessions in different hours, so that the dump program names the
  # files of the second dump apart from those of the first.
  stepped_clock 10:59:00
  layout_station
  local s1=10:59:30 e1=10:59:32 s2=11:00:30 e2=11:00:32
  write_sessions "$s1" "$e1" "$s2" "$e2"
  rmdir "$ST/DATA"
  start_qiv1
  wait_for 20 "the announcement of session 1" row_is 8 "$(announcement "$s1" "$e1")"
  through_session "$(today_at "$s1")" "$(today_at "$e1")"
  wait_blocks 1
  # The files of the first dump found no archive: they wait in local.
  local kept=()
  mapfile -t kept < <(find "$ST/local" -maxdepth 1 -type f -iname 'r*' -printf '%f\n' | sort)
  [ "${#kept[@]}" == 4 ] || fail "local should keep the 3 received files and remote.sum: ${kept[*]}"
  mkdir "$WORK/first"
  local f
  for f in "${kept[@]}"; do cp "$ST/local/$f" "$WORK/first/"; done
  # The archive is restored before the second session.
  rm -rf "$ST/DATA"
  mkdir "$ST/DATA"
  wait_for 20 "the announcement of session 2" row_is 8 "$(announcement "$s2" "$e2")"
  through_session "$(today_at "$s2")" "$(today_at "$e2")"
  wait_blocks 2
  load_log
  expect_header "$s1" "$e1" "$s2" "$e2"
  expect_session_block 1 1 "$e1" \
    "   - archivage incomplet : 4 fichier(s) gardes dans ..\\local, 0 dans ..\\garde -"
  expect_session_block 1 1 "$e2"
  expect_log_end
  check_no_r_files "$ST/local"
  # The first dump's files went through the holding folder, which is empty again.
  [ -z "$(find "$ST/garde" -type f 2>/dev/null)" ] || fail "garde still holds $(find "$ST/garde" -type f)"
  # The receiver's first summary, displaced by the second, is kept as a version.
  local version
  version=$(find "$ST/DATA/versions" -maxdepth 1 -name 'remote.sum.*' 2>/dev/null)
  cmp -s "$WORK/first/remote.sum" "$version" || fail "DATA/versions lacks the first remote.sum: $version"
  for f in "${kept[@]}"; do
    [ "$f" == remote.sum ] && continue
    cmp -s "$WORK/first/$f" "$ST/DATA/$f" || fail "DATA/$f is not the file the first dump received"
  done
  # The second dump's own files are there too, under their own hour.
  local firsts seconds
  firsts=$(find "$ST/DATA" -maxdepth 1 -name 'r???k.*' | wc -l)
  seconds=$(find "$ST/DATA" -maxdepth 1 -name 'r???l.*' | wc -l)
  [ "$firsts" == 3 ] && [ "$seconds" == 3 ] ||
    fail "DATA should hold 3 files of hour 10 and 3 of hour 11: $(ls "$ST/DATA")"
  check_archive_against_receiver_summary 3 7
  check_summary_file "$ST/sum/transfer.sum" "${OUTCOME[0]}" "${OUTCOME[1]}"
  keys F1
  wait_exit
}

case_two_sessions() {
  stepped_clock
  layout_station
  local t0 s1 e1 s2 e2
  # Far enough ahead that no start-up reaches it on a clock moved on by
  # the case, as near as a start-up allows on the real clock.
  t0=$(( $(now_s) + 1 ))
  if [ -n "$FAKE_FILE" ]; then t0=$((t0 + 30)); fi
  s1=$(hms $((t0 + 2))); e1=$(hms $((t0 + 3)))
  s2=$(hms $((t0 + 8))); e2=$(hms $((t0 + 9)))
  write_sessions "$s1" "$e1" "$s2" "$e2"
  start_qiv1
  wait_for 20 "the announcement of session 1" row_is 8 "$(announcement "$s1" "$e1")"
  through_session $((t0 + 2)) $((t0 + 3))
  wait_blocks 1
  # Between the two, the waiting screen announces the second session.
  wait_for 20 "the announcement of session 2" row_is 8 "$(announcement "$s2" "$e2")"
  check_waiting_screen 2 "$s1" "$e1" "$s2" "$e2"
  through_session $((t0 + 8)) $((t0 + 9))
  wait_blocks 2
  wait_for 20 "the announcement of session 1 again" row_is 8 "$(announcement "$s1" "$e1")"
  load_log
  expect_header "$s1" "$e1" "$s2" "$e2"
  expect_session_block 1 1 "$e1"
  expect_session_block 1 1 "$e2"
  expect_log_end
  check_summary_file "$ST/sum/transfer.sum" "${OUTCOME[0]}" "${OUTCOME[1]}"
  check_summary_file "$ST/sum/remote.sum" "${OUTCOME[1]}"
  keys F1
  wait_exit
}

case_midnight() {
  stepped_clock 23:59:00
  layout_station
  local s=23:59:50 e=00:00:04
  write_sessions "$s" "$e"
  start_qiv1
  wait_for 20 "the announcement of the session" row_is 8 "$(announcement "$s" "$e")"
  local midnight=$(( $(now_s) - $(now_s) % 86400 + 86400 ))
  clock_to $(( midnight - 11 ))
  wait_for 30 "the port line to rise before midnight" port_is $'1\n'
  # The clock runs on through midnight: past it and before its end the
  # session still runs.
  clock_to $(( midnight - 1 ))
  wait_for 30 "00:00:01 on the controller's clock" fake_clock_between 1 3
  check_port 1
  grep -aqF "vidage recepteur local" "$PGM/qiv1.out" && fail "the session was dumped before its end"
  local day2
  day2=$(mdy "$(now_s)")
  clock_to $(( midnight + 3 ))
  wait_blocks 1
  load_log
  expect_header "$s" "$e"
  expect_session_block 1 1 "$e"
  expect_log_end
  [ "$DUMP_DATE" == "$day2" ] || fail "the dump is dated $DUMP_DATE, expected the new day $day2"
  local t=${OUTCOME[0]: -8}
  [[ $t == 00:00:* ]] || fail "the dump ended at $t, expected just after midnight"
  check_summary_file "$ST/sum/transfer.sum" "${OUTCOME[0]}"
  keys F1
  wait_exit
}

case_f1_during_session() {
  layout_station
  local t0 s e
  t0=$(now_s)
  s=$(hms $((t0 + 1)))
  e=$(hms $((t0 + 3600)))
  write_sessions "$s" "$e"
  start_qiv1
  wait_for 30 "the port line to rise" port_is $'1\n'
  wait_for 10 "the session screen" row_is 10 "$SESSION_ROW"
  keys F1
  wait_exit
  check_screen_cleared
  # The stop lowers the port line.
  check_port 0
  load_log
  expect_header "$s" "$e"
  expect_line "   - s/p sessions : -"
  expect_log_end
}

case_error_report() {
  layout_station   # no sessions.lst
  start_qiv1
  wait_exit
  capture
  grep -qE "Erreur 53  au cpt-pgm : [0-9]+" "$WORK/screen.txt" ||
    fail "the error report is not readable on the terminal after the stop"
  load_log
  expect_header
  expect_log_end
}

# A dump program that never returns by itself, and ignores SIGTERM: it
# writes its pid to remote.pid in the station's root, then sleeps.
hung_remote() {
  cat > "$PGM/remote" <<EOF
#!/bin/sh
echo \$\$ > "$ST/remote.pid"
trap '' TERM
sleep 300
EOF
  chmod +x "$PGM/remote"
}
process_gone() { ! kill -0 "$1" 2>/dev/null || grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }

case_hung_dump() {
  stepped_clock
  layout_station
  hung_remote
  one_session_ahead 1
  start_qiv1 QIV1_COMMAND_TIMEOUT=1
  wait_for 20 "the first waiting screen" row_is 8 "$(announcement "$S" "$E")"
  through_session "$S_AT" "$E_AT"
  # Each of the three attempts is ended at the bound; the session goes on as
  # after a dump program that returned with nothing.
  wait_blocks 1
  wait_for 20 "the next waiting screen" row_is 8 "$(announcement "$S" "$E")"
  check_waiting_screen 1 "$S" "$E"
  load_log
  expect_header "$S" "$E"
  expect_session_block 3 0 "$E"
  expect_log_end
  check_summary_file "$ST/sum/transfer.sum" "${OUTCOME[0]}"
  process_gone "$(cat "$ST/remote.pid")" || fail "the dump program outlived its bound"
  keys F1
  wait_exit
}

case_sigterm_during_dump() {
  stepped_clock
  layout_station
  hung_remote
  one_session_ahead 1
  start_qiv1
  wait_for 20 "the first waiting screen" row_is 8 "$(announcement "$S" "$E")"
  through_session "$S_AT" "$E_AT"
  wait_for 30 "the dump program to start" test -s "$ST/remote.pid"
  local t
  t=$(ms)
  kill -TERM "$(qiv1_pid)"
  wait_for 10 "the controller to stop after SIGTERM" qiv1_ended
  [ $(( $(ms) - t )) -lt 8000 ] || fail "the stop took $(( $(ms) - t )) ms"
  wait_exit
  process_gone "$(cat "$ST/remote.pid")" || fail "the dump program outlived the controller"
  # As after any stop during a session: the port line is lowered, the log
  # holds every line written, each complete.
  check_port 0
  load_log
  expect_header "$S" "$E"
  expect_line "   - s/p sessions : -"
  expect_line "   - vidage recepteur local : -"
  next_line "the date of the attempt"
  [[ $CUR =~ $DATE_RE ]] || log_fail "not a date line: '$CUR'"
  expect_log_end
}

# Keys typed while the dump program runs are the controller's, and dropped:
# none suspends (Ctrl+Z), kills (Ctrl+\) or ends the input of (Ctrl+D) the
# dump, none holds the output (Ctrl+S), none is echoed. The dump ends, the
# controller goes on and its next screen is whole. The commands' standard
# error goes to the terminal with their output, never to the controller's
# own (the journal under the service).
case_keys_during_dump() {
  stepped_clock
  layout_station
  # The dump program says its pid as it starts, then runs as itself.
  mv "$PGM/remote" "$PGM/remote.real"
  printf '#!/bin/sh\necho $$ > "%s"\nexec "%s" "$@"\n' "$ST/remote.pid" "$PGM/remote.real" > "$PGM/remote"
  chmod +x "$PGM/remote"
  one_session_ahead 1
  QIV1_STDERR=$WORK/stderr.log
  start_qiv1 QIV_REMOTE_MODE=slow:2
  wait_for 20 "the first waiting screen" row_is 8 "$(announcement "$S" "$E")"
  through_session "$S_AT" "$E_AT"
  wait_for 30 "the dump program to start" test -s "$ST/remote.pid"
  keys C-z
  keys 'C-\'
  keys C-d
  keys -l kqzjx
  keys C-s C-z Enter
  # Typed while it ran: it runs on, neither stopped nor ended.
  local state
  state=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$(cat "$ST/remote.pid")/status" 2>/dev/null)
  [ "$state" == S ] || [ "$state" == R ] || fail "the dump program is in state '$state' after the keys"
  wait_for 60 "the dump to end and the port line to fall" port_is $'0\n'
  wait_for 20 "the next waiting screen" row_is 8 "$(announcement "$S" "$E")"
  check_waiting_screen 1 "$S" "$E"
  FIRST_TIME=$(row 7)
  wait_for 10 "the time on row 7 to change" time_row_changed
  check_waiting_screen 1 "$S" "$E"
  load_log
  expect_header "$S" "$E"
  expect_session_block 1 1 "$E"
  expect_log_end
  grep -aqF kqzjx "$WORK/tty.log" && fail "the keys typed during the dump were echoed"
  grep -aqF "Fichier introuvable" "$WORK/tty.log" || fail "the interpreter's message did not reach the terminal"
  [ -s "$QIV1_STDERR" ] && fail "the controller's standard error got: $(cat -v "$QIV1_STDERR")"
  keys F1
  wait_exit
}

# Replaces the station's program $1 (heure or remote) by one that runs the
# real one, then, once the file $1.hold in the station's root has appeared
# (the case makes it, and the run that sees it removes it), lingers: it
# writes its pid to $1.pid and waits, noting in $1.signal the signal that
# ends it (INT or TERM).
lingering_program() {
  local name=$1
  mv "$PGM/$name" "$PGM/$name.real"
  cat > "$PGM/$name" <<EOF
#!/bin/sh
"$PGM/$name.real" "\$@"
rm "$ST/$name.hold" 2>/dev/null || exit 0
trap 'echo INT > "$ST/$name.signal"; exit 130' INT
trap 'echo TERM > "$ST/$name.signal"; exit 143' TERM
echo \$\$ > "$ST/$name.pid"
sleep 60 & wait \$!
EOF
  chmod +x "$PGM/$name"
}

# F1 then Ctrl+C typed while the program $1 lingers (heure at the session's
# start, or the dump program): F1 has no effect, Ctrl+C is the program's
# break (SIGINT), and the run goes on as after a program that returned: the
# session screen, the dump, the port line and the log as in a run without
# the keys. The screens seen after each key, and the next waiting screen,
# are kept in the case's directory as screen.after-f1.txt,
# screen.after-ctrl-c.txt and screen.next-waiting.txt.
screen_drawn() { capture; grep -q '[^[:space:]]' "$WORK/screen.txt"; }
keys_during_program() {
  local name=$1
  stepped_clock
  layout_station
  lingering_program "$name"
  one_session_ahead 2
  start_qiv1
  # Once the start-up's heure has run.
  wait_for 20 "the first waiting screen" row_is 8 "$(announcement "$S" "$E")"
  touch "$ST/$name.hold"
  clock_to $(( S_AT - 1 ))
  if [ "$name" == remote ]; then
    wait_for 30 "the session screen" row_is 10 "$SESSION_ROW"
    clock_to $(( E_AT - 1 ))
  fi
  wait_for 30 "$name to linger" test -s "$ST/$name.pid"
  check_port 1
  # The keys are read in order: once Ctrl+C has interrupted the program,
  # F1 has been read, and the program ran on after it (it took no signal
  # before its break, and the run goes on as after a program that returned).
  keys F1
  capture
  cp "$WORK/screen.txt" "$WORK/screen.after-f1.txt"
  keys C-c
  wait_for 10 "$name to be interrupted" test -s "$ST/$name.signal"
  [ "$(cat "$ST/$name.signal")" == INT ] || fail "$name was ended by SIG$(cat "$ST/$name.signal"), not by its break"
  if [ "$name" == heure ]; then
    wait_for 10 "the session screen" row_is 10 "$SESSION_ROW"
    check_screen session_screen_shown "$E"
    check_port 1
    clock_to $(( E_AT - 1 ))
  fi
  wait_for 10 "the controller's screen back" screen_drawn
  cp "$WORK/screen.txt" "$WORK/screen.after-ctrl-c.txt"
  wait_for 60 "the dump to end and the port line to fall" port_is $'0\n'
  wait_for 20 "the next waiting screen" row_is 8 "$(announcement "$S" "$E")"
  check_waiting_screen 1 "$S" "$E"
  cp "$WORK/screen.txt" "$WORK/screen.next-waiting.txt"
  check_port 0
  load_log
  expect_header "$S" "$E"
  expect_session_block 1 1 "$E"
  expect_log_end
  check_summary_file "$ST/sum/transfer.sum" "${OUTCOME[0]}"
  check_archive_against_receiver_summary 3 4
  keys F1
  wait_exit
}
case_keys_during_heure() { keys_during_program heure; }
case_keys_during_dump_program() { keys_during_program remote; }

# A dump program whose output leaves the terminal in every state a stray
# byte stream can: shift-out, the line-drawing set, the alternate screen, a
# scroll region, autowrap off, then 64 KB of random bytes (from a fixed
# seed) and a control string opened and never closed. The next screens are
# the controller's, whole, and live.
case_terminal_garbage() {
  stepped_clock
  layout_station
  {
    echo '#!/bin/sh'
    echo "printf '\\016\\033)0\\033(0\\033[?1049h\\033[3;20r\\033[?7l'"
    echo "LC_ALL=C awk 'BEGIN { x = 18; for (i = 0; i < 65536; i++) {" \
         "x = (x * 69069 + 1) % 4294967296; printf \"%c\", int(x / 16777216) } }'"
    echo "printf '\\033P'"
    echo "exec '$BIN/remote'"
  } > "$PGM/remote"
  chmod +x "$PGM/remote"
  one_session_ahead 1
  start_qiv1
  wait_for 20 "the first waiting screen" row_is 8 "$(announcement "$S" "$E")"
  through_session "$S_AT" "$E_AT"
  wait_blocks 1
  wait_for 20 "the next waiting screen" row_is 4 "$TITLE"
  check_waiting_screen 1 "$S" "$E"
  FIRST_TIME=$(row 7)
  wait_for 10 "the time on row 7 to change" time_row_changed
  check_waiting_screen 1 "$S" "$E"
  check_plain_cells
  load_log
  expect_header "$S" "$E"
  expect_session_block 1 1 "$E"
  expect_log_end
  keys F1
  wait_exit
}

# Writes $WORK/comspec: the interpreter, which SIGKILLs the controller that
# ran it right after the command line $1, once.
comspec_killing_after() {
  {
    echo '#!/bin/sh'
    echo "'$BIN/qivcmd' \"\$@\""
    echo 'status=$?'
    echo "if [ \"\$2\" = '$1' ] && rm '$WORK/kill-armed' 2>/dev/null; then kill -KILL \$PPID; fi"
    echo 'exit $status'
  } > "$WORK/comspec"
  chmod +x "$WORK/comspec"
  : > "$WORK/kill-armed"
}

# A controller killed (SIGKILL) right after its dump's "cd ..\pgm" and
# started again at once on the same terminal: the new one shows its screen,
# live, and runs the next session on time.
case_restart_after_kill() {
  layout_station
  comspec_killing_after 'cd ..\pgm'
  local t0 s1 e1 s2 e2
  t0=$(now_s)
  s1=$(hms $((t0 + 2))); e1=$(hms $((t0 + 3)))
  s2=$(hms $((t0 + 8))); e2=$(hms $((t0 + 9)))
  write_sessions "$s1" "$e1" "$s2" "$e2"
  QIV1_RUNS=2
  start_qiv1 COMSPEC="$WORK/comspec"
  wait_for 40 "the first controller to be killed after its dump" test -s "$WORK/status.1"
  [ "$(cat "$WORK/status.1")" == 137 ] || fail "the first controller ended with $(cat "$WORK/status.1")"
  wait_for 20 "the announcement of session 2" row_is 8 "$(announcement "$s2" "$e2")"
  check_waiting_screen 2 "$s1" "$e1" "$s2" "$e2"
  FIRST_TIME=$(row 7)
  wait_for 10 "the time on row 7 to change" time_row_changed
  wait_for 30 "the port line to rise for session 2" port_is $'1\n'
  wait_blocks 1
  wait_for 20 "the waiting screen after session 2" row_is 8 "$(announcement "$s1" "$e1")"
  check_waiting_screen 1 "$s1" "$e1" "$s2" "$e2"
  FIRST_TIME=$(row 7)
  wait_for 10 "the time on row 7 to change after session 2" time_row_changed
  load_log
  expect_header "$s1" "$e1" "$s2" "$e2"
  expect_session_block 1 1 "$e2"
  expect_log_end
  # Its keys are its own too.
  keys F1
  wait_for 10 "the controller started again to stop on F1" qiv1_ended
  wait_exit
  check_screen_cleared
}

# The same under a clock that libfaketime sets ahead, the controller killed
# right after its dump's "r2rin_iq.bat": the one started again runs the
# next session, due seconds later, on time, and its dump ends within
# seconds of the session's end. Its waits end by the monotonic clock too,
# whatever the preloaded clock makes of their timers.
case_restart_under_faketime() {
  stepped_clock 10:00:00
  layout_station
  comspec_killing_after 'r2rin_iq.bat'
  local s1=10:00:30 e1=10:00:31 s2=10:01:00 e2=10:01:01
  write_sessions "$s1" "$e1" "$s2" "$e2"
  QIV1_RUNS=2
  start_qiv1 COMSPEC="$WORK/comspec"
  wait_for 20 "the announcement of session 1" row_is 8 "$(announcement "$s1" "$e1")"
  through_session "$(today_at "$s1")" "$(today_at "$e1")"
  wait_for 40 "the first controller to be killed after r2rin_iq.bat" test -s "$WORK/status.1"
  [ "$(cat "$WORK/status.1")" == 137 ] || fail "the first controller ended with $(cat "$WORK/status.1")"
  wait_for 20 "the announcement of session 2" row_is 8 "$(announcement "$s2" "$e2")"
  # Session 2 is due two seconds later: from there the clock runs on.
  clock_to $(( $(today_at "$s2") - 2 ))
  wait_for 20 "the port line to rise for session 2" port_is $'1\n'
  # Session 2 ends a second after it opens; its dump takes about one.
  wait_for 15 "the dump of session 2 to be logged" blocks_logged 1
  wait_for 10 "the port line to fall after session 2" port_is $'0\n'
  wait_for 20 "the waiting screen after session 2" row_is 8 "$(announcement "$s1" "$e1")"
  check_waiting_screen 1 "$s1" "$e1" "$s2" "$e2"
  load_log
  expect_header "$s1" "$e1" "$s2" "$e2"
  expect_session_block 1 1 "$e2"
  expect_log_end
  keys F1
  wait_for 10 "the controller started again to stop on F1" qiv1_ended
  wait_exit
  check_screen_cleared
}

# The terminal shows three lines when the controller starts; nothing of it
# is erased, and the start-up error report follows them.
case_startup_three_lines() {
  layout_station   # no sessions.lst: error 53 at start-up
  printf 'ligne un\nligne deux\nligne trois\n' > "$WORK/before"
  BEFORE_QIV1="cat '$WORK/before'"
  start_qiv1
  wait_exit
  # With the pane's history: the stop's own lines may scroll them up.
  "${TM[@]}" capture-pane -p -S -100 -t qiv | sed 's/ *$//' > "$WORK/screen.txt" ||
    fail "capture-pane failed"
  local r
  r=$(grep -n '^ligne un$' "$WORK/screen.txt" | head -n 1 | cut -d: -f1)
  [ -n "$r" ] || fail "the lines the terminal showed were erased"
  [ "$(row $((r + 1)))" == "ligne deux" ] && [ "$(row $((r + 2)))" == "ligne trois" ] ||
    fail "the lines the terminal showed were changed"
  # A line end from the row below them, then the report.
  [[ $(row $((r + 4))) == "Erreur 53  au cpt-pgm : 104"* ]] ||
    fail "row $((r + 4)) should hold the error report: '$(row $((r + 4)))'"
  load_log
  expect_header
  expect_log_end
}

# A dump program whose output switches the terminal's character set (G0 to
# the line-drawing set, as a stray binary byte stream would) and its modes:
# the next screen must read as the controller drew it.
case_charset_reset() {
  stepped_clock
  layout_station
  cat > "$PGM/remote" <<'EOF'
#!/bin/sh
printf '\033(0\033)0\016\033[7m\033[?5h\033[4hqqqq\n'
EOF
  chmod +x "$PGM/remote"
  one_session_ahead 1
  start_qiv1
  wait_for 20 "the first waiting screen" row_is 8 "$(announcement "$S" "$E")"
  through_session "$S_AT" "$E_AT"
  wait_blocks 1
  wait_for 20 "the next waiting screen" row_is 22 "$F1_HINT"
  check_waiting_screen 1 "$S" "$E"
  # The cells with their character set and attributes: plain text, in the
  # normal set, with no attribute left over from the command.
  check_plain_cells
  keys F1
  wait_exit
}

# The same session watched from afar: the status files and a hook that
# writes on its standard output and error. Screens, log and port are those
# of any session; the status says what happened; nothing of the hook
# reaches the terminal.
case_watched_session() {
  mkdir -p "$ST/run"
  printf '%s\n' '#!/bin/sh' 'echo "HOOK-STDOUT $QIV1_EVENT"' 'echo "HOOK-STDERR $QIV1_EVENT" >&2' \
    'echo "$QIV1_EVENT|$QIV1_DETAIL|$(pwd)" >> events' > "$ST/hook"
  chmod +x "$ST/hook"
  run_one_session "" QIV1_STATUS_DIR="$ST/run" QIV1_EVENT_HOOK="$ST/hook"
  load_log
  expect_header "$S" "$E"
  expect_session_block 1 1 "$E"
  expect_log_end
  wait_for 10 "the dump-ok event" grep -q "^dump-ok|session 1 : vidage r" "$ST/events"
  grep -q "|$ST\$" "$ST/events" || fail "the hook did not run in the station directory: $(cat "$ST/events")"
  local json want
  json=$(cat "$ST/run/qiv1.json")
  for want in '"state": "waiting"' '"outcome": "ok"' '"attempts": 1' '"sessions_done": 1' '"port": 0'; do
    [[ $json == *"$want"* ]] || fail "qiv1.json lacks $want: $json"
  done
  grep -q '^qiv1_last_dump_success 1$' "$ST/run/qiv1.prom" || fail "qiv1.prom: $(cat "$ST/run/qiv1.prom")"
  local code=0
  "$BIN/qivstation" status "$ST/run" > "$WORK/status.txt" || code=$?
  # 1 only for a clock this machine does not keep synchronised.
  [ "$code" = 0 ] || { [ "$code" = 1 ] && grep -q "horloge non synchronisée" "$WORK/status.txt"; } ||
    fail "qivstation status gave $code: $(cat "$WORK/status.txt")"
  keys F1
  wait_exit
  wait_for 10 "the stopped event" grep -q "^stopped|arr.*t par la touche F1|" "$ST/events"
  grep -q '"cause": "f1"' "$ST/run/qiv1.json" || fail "qiv1.json after the stop: $(cat "$ST/run/qiv1.json")"
  "$BIN/qivstation" status "$ST/run" >/dev/null && fail "qivstation status after the stop gave 0"
  grep -aq "HOOK-STD" "$WORK/tty.log" && fail "the hook's output reached the terminal"
  ls -A "$ST/run" | grep -q tmp && fail "a temporary status file was left: $(ls -A "$ST/run")"
  return 0
}

# The clock steps while the controller waits: forward over the whole of
# session 1 (not waited for until the next day: session 2 is announced at
# once), forward into session 2 (it starts at once), and after session 2's
# dump back into its window (not dumped a second time).
# True when a capture is the waiting screen announcing the session from $1
# to $2, its clock at second $3 of the day or later and before second $4.
waiting_between() {
  capture
  [ "$(row 8)" == "$(announcement "$1" "$2")" ] && [[ $(row 7) =~ $TIME_RE ]] || return 1
  local t
  t=$(sod "${BASH_REMATCH[0]: -8}")
  [ "$t" -ge "$3" ] && [ "$t" -lt "$4" ]
}
sessions_started() { grep -ac "^   - s/p sessions : -"$'\r'"\$" "$PGM/qiv1.out"; }

case_clock_step() {
  stepped_clock 10:00:00
  layout_station
  local s1=10:00:30 e1=10:00:40 s2=10:02:00 e2=10:02:04
  write_sessions "$s1" "$e1" "$s2" "$e2"
  start_qiv1
  wait_for 20 "the announcement of session 1" row_is 8 "$(announcement "$s1" "$e1")"
  step_clock_to 10:01:00
  wait_for 5 "session 2 announced after the step" row_is 8 "$(announcement "$s2" "$e2")"
  check_port 0
  step_clock_to 10:02:01
  wait_for 5 "session 2 to start at once" port_is $'1\n'
  clock_to $(( $(today_at "$e2") - 1 ))
  wait_blocks 1
  wait_for 20 "the waiting screen after the dump" row_is 8 "$(announcement "$s1" "$e1")"
  step_clock_to 10:02:01
  # Passes read the window again on the waiting screen, then its end, and
  # none started it.
  wait_for 10 "the waiting screen within session 2's window" \
    waiting_between "$s2" "$e2" "$(sod "$s2")" "$(sod "$e2")"
  wait_for 10 "the waiting screen once session 2's window has closed" \
    waiting_between "$s1" "$e1" "$(sod "$e2")" "$(( $(sod "$e2") + 60 ))"
  check_port 0
  [ "$(sessions_started)" == 1 ] || fail "session 2 was started a second time"
  blocks_logged 2 && fail "session 2 was dumped a second time"
  check_screen waiting_screen_shown 1 "$s1" "$e1" "$s2" "$e2"
  keys F1
  wait_exit
  load_log
  expect_header "$s1" "$e1" "$s2" "$e2"
  expect_session_block 1 1 "$e2"
  expect_log_end
}

case_local_in_the_way() {
  # What a killed dump and a careless hand leave in local: the controller's
  # own summary, files that are not received ones, a link named f_dir.
  stepped_clock
  layout_station
  one_session_ahead 1
  local own="le transfert du GPS local a reussi en  1 essai(s) $A85 09:00:00"
  printf '%s\r\n%s\r\n' "$own" "$STARS" > "$ST/local/remote.sum"
  printf 'notes\n' > "$ST/local/notes.txt"
  printf 'dash\n' > "$ST/local/-rf"
  printf 'archived\n' > "$ST/DATA/r001a.obs"
  ln -s ../DATA/r001a.obs "$ST/local/f_dir"
  start_qiv1
  wait_for 20 "the first waiting screen" row_is 8 "$(announcement "$S" "$E")"
  through_session "$S_AT" "$E_AT"
  wait_blocks 1
  load_log
  expect_header "$S" "$E"
  DUMP_START_LINES=("   - remote.sum du controleur remis dans ..\\sum -"
                    "   - fichiers non recus : 2 fichier(s) mis de cote dans ..\\garde\\00000001 -")
  LISTING_ASIDE="   - f_dir (lien symbolique) mis de cote dans ..\\garde\\00000002 -"
  expect_session_block 1 1 "$E"
  expect_log_end
  # The history holds the killed dump's record first, then this one's; the
  # archive has the receiver's summary only.
  check_summary_file "$ST/sum/transfer.sum" "$own" "${OUTCOME[0]}"
  check_summary_file "$ST/sum/remote.sum" "${OUTCOME[0]}"
  check_archive_against_receiver_summary 3 5
  grep -rlaF "essai(s) $A85" "$ST/DATA" && fail "the controller's summary reached the archive"
  # Set aside as they were, the link's target untouched; nothing of them archived.
  [ "$(cat "$ST/garde/00000001/notes.txt")" == notes ] || fail "notes.txt is not in garde/00000001"
  [ "$(cat "$ST/garde/00000001/-rf")" == dash ] || fail "-rf is not in garde/00000001"
  [ -L "$ST/garde/00000002/f_dir" ] || fail "the link f_dir is not in garde/00000002"
  [ "$(cat "$ST/DATA/r001a.obs")" == archived ] || fail "the link's target was written"
  [ -e "$ST/DATA/notes.txt" ] || [ -e "$ST/DATA/-rf" ] && fail "a file that is no received one was archived"
  check_no_r_files "$ST/local"
  keys F1
  wait_exit
}

fn=case_$CASE
declare -F "$fn" >/dev/null || { echo "unknown case: $CASE" >&2; exit 2; }
"$fn"
PASSED=1
if [ "${QIV_E2E_KEEP:-0}" = 1 ]; then echo "PASS [$CASE] (kept in $WORK)"; else echo "PASS [$CASE]"; fi
