# Helpers of the end-to-end cases (e2e.sh sources this file): the station
# and the controller in its tmux pane, the fake clock, the texts the
# controller shows and writes, and the checks on the screen, the port line,
# the execution log and the summary files.
#
# Uses what e2e.sh sets before sourcing it: CASE, BIN, SRC, WORK, ST, PGM,
# PORT, SOCK, TM, WATCHDOG, FAKE_OFFSET, BEFORE_QIV1, FAKE_FILE, QIV1_RUNS,
# QIV1_STDERR, PASSED.

# --- reporting -------------------------------------------------------------

show_bytes() { od -An -c | sed 's/^/    /'; }

diagnostics() {
  echo "--- station kept in $WORK"
  if "${TM[@]}" has-session -t qiv 2>/dev/null; then
    echo "--- screen:"
    "${TM[@]}" capture-pane -p -t qiv | sed 's/^/    |/'
  fi
  [ -f "$WORK/status" ] && echo "--- exit status: $(cat "$WORK/status")"
  [ -f "$PORT" ] && { echo "--- port file:"; show_bytes < "$PORT"; }
  if [ -f "$PGM/qiv1.out" ]; then
    echo "--- qiv1.out:"
    cat -v "$PGM/qiv1.out" | sed 's/^/    /'
  fi
  if [ -f "$WORK/tty.log" ]; then
    echo "--- last terminal output:"
    tail -c 1500 "$WORK/tty.log" | cat -v | sed 's/^/    /'
    echo
  fi
}

fail() {
  echo "FAIL [$CASE]: $*"
  diagnostics
  exit 1
}

# --- the controller in tmux ------------------------------------------------

qiv1_pid() { cat "$WORK/qiv1.pid" 2>/dev/null; }
qiv1_ended() { [ -s "$WORK/status" ]; }

cleanup() {
  local pid
  pid=$(qiv1_pid)
  if [ -n "$pid" ] && ! qiv1_ended && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null
    local i
    for i in $(seq 25); do qiv1_ended && break; sleep 0.2; done
  fi
  "${TM[@]}" kill-server 2>/dev/null
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$SOCK"
  [ -n "$WATCHDOG" ] && kill -- "-$WATCHDOG" 2>/dev/null
  if [ "$PASSED" = 1 ] && [ "${QIV_E2E_KEEP:-0}" != 1 ]; then rm -rf "$WORK"; fi
}

# The station: pgm (with remote, heure, r2rin_iq.bat), local, DATA, sum.
layout_station() {
  mkdir -p "$PGM" "$ST/local" "$ST/DATA" "$ST/sum"
  cp "$BIN/remote" "$BIN/heure" "$PGM/"
  cp "$SRC/station/r2rin_iq.bat" "$PGM/"
}

# Starts qiv1 in pgm, in an 80 x 25 pane, with the environment assignments
# given as arguments. It is the pane's foreground process (exec'd from a
# subshell of the pane's bash, which then writes its exit status), so the
# keys that tmux sends reach it. Its output is also piped to tty.log, the
# pipe set up before the controller writes its first byte. With QIV1_RUNS
# above 1 it is started again as each run ends; with QIV1_STDERR its
# standard error goes to that file (as under the service, to the journal).
start_qiv1() {
  local env_args=(LANG=C.UTF-8 LC_ALL=C.UTF-8 COMSPEC="$BIN/qivcmd" QIV1_PORT="file:$PORT" "$@")
  if [ "$FAKE_OFFSET" != 0 ] || [ -n "$FAKE_FILE" ]; then
    local lib
    lib=$(faketime_lib)
    [ -n "$lib" ] || { echo "SKIP: libfaketime not installed"; exit 77; }
    # A relative offset: every process of the run (qivcmd, remote, heure)
    # sees the same fake clock. The monotonic clock stays real, and the
    # sanitizer runtime must tolerate the preload.
    local clock_env=(FAKETIME="$(printf '%+d' "$FAKE_OFFSET")")
    # With a faketime file the offset can be changed while the run goes on.
    [ -n "$FAKE_FILE" ] && clock_env=(FAKETIME_TIMESTAMP_FILE="$FAKE_FILE" FAKETIME_NO_CACHE=1)
    env_args+=(LD_PRELOAD="$lib" "${clock_env[@]}" DONT_FAKE_MONOTONIC=1
               NO_FAKE_STAT=1 ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
  fi
  local redirect=
  [ -n "$QIV1_STDERR" ] && redirect="2>$(printf '%q' "$QIV1_STDERR")"
  {
    echo "cd \"$PGM\" || exit 1"
    echo "while [ ! -e \"$WORK/go\" ]; do sleep 0.05; done"
    echo "${BEFORE_QIV1:-:}"
    # Each run but the last leaves its exit status in status.N; the next
    # one starts at once, on the same terminal.
    local run
    for ((run = 1; run <= QIV1_RUNS; run++)); do
      echo "( echo \$BASHPID > \"$WORK/qiv1.pid\"; exec env $(printf '%q ' "${env_args[@]}") \"$BIN/qiv1\" $redirect )"
      if [ "$run" -lt "$QIV1_RUNS" ]; then
        echo "echo \$? > \"$WORK/status.$run\""
      else
        echo "echo \$? > \"$WORK/status.tmp\" && mv \"$WORK/status.tmp\" \"$WORK/status\""
      fi
    done
  } > "$WORK/run.sh"
  cat > "$WORK/tmux.conf" <<'EOF'
set -g status off
set -g remain-on-exit on
set -g default-terminal screen
set -g history-limit 100
EOF
  unset TMUX
  env -u QIV_REMOTE_MODE -u QIV_REMOTE_FAIL_FIRST LANG=C.UTF-8 LC_ALL=C.UTF-8 \
    "${TM[@]}" -f "$WORK/tmux.conf" new-session -d -s qiv -x 80 -y 25 bash "$WORK/run.sh" ||
    fail "tmux could not start"
  "${TM[@]}" pipe-pane -t qiv -o "cat >> '$WORK/tty.log'" || fail "tmux pipe-pane failed"
  # Should the script itself be killed, the controller and the server go too.
  setsid bash -c "sleep 200; kill -TERM \$(cat '$WORK/qiv1.pid' 2>/dev/null) 2>/dev/null;
                  sleep 2; tmux -L '$SOCK' kill-server" >/dev/null 2>&1 &
  WATCHDOG=$!
  touch "$WORK/go"
}

keys() { "${TM[@]}" send-keys -t qiv "$@"; }

# Milliseconds of the real clock (the script itself never runs under faketime).
ms() { echo $(( $(date +%s%N) / 1000000 )); }

# wait_for LIMIT_S DESCRIPTION COMMAND...: polls COMMAND every 0.05 s until it
# succeeds; fails the case after LIMIT_S seconds, or at once if the
# controller ends meanwhile (unless the awaited condition is its end).
wait_for() {
  local limit=$1 what=$2
  shift 2
  local deadline=$(( $(ms) + limit * 1000 ))
  while ! "$@"; do
    if qiv1_ended && [ "$1" != qiv1_ended ]; then
      "$@" && return 0
      fail "the controller ended while waiting for: $what"
    fi
    [ "$(ms)" -ge "$deadline" ] && fail "gave up after ${limit} s waiting for: $what"
    sleep 0.05
  done
}

# --- the fake station clock ------------------------------------------------

faketime_lib() { ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1; }

now_s() { echo $(( $(date +%s) + FAKE_OFFSET )); }
hms() { date -u -d "@$1" +%H:%M:%S; }
# True when the controller's clock is between second $1 (included) and $2
# of the day.
fake_clock_between() { local t=$(( $(now_s) % 86400 )); [ "$t" -ge "$1" ] && [ "$t" -lt "$2" ]; }
mdy() { date -u -d "@$1" +%m-%d-%Y; }
# Seconds of the day of HH:MM:SS.
sod() { local h m s; IFS=: read -r h m s <<< "$1"; echo $(( 10#$h * 3600 + 10#$m * 60 + 10#$s )); }
# Sets FAKE_OFFSET so that the controller's clock reads HH:MM:SS (UTC) a
# moment from now: today at that time, or tomorrow if that has passed.
fake_clock_at() {
  local real day target
  real=$(date +%s)
  day=$(( real - real % 86400 ))
  target=$(( day + $(sod "$1") ))
  [ "$target" -le "$real" ] && target=$(( target + 86400 ))
  FAKE_OFFSET=$(( target - real ))
}

# The controller's clock, for a case that moves it on itself (clock_to,
# step_clock_to): a faketime file holding the offset, the clock starting at
# HH:MM:SS when given, else at the real time. With no time of day asked and
# no libfaketime, the case runs on the real clock and clock_to waits for it.
stepped_clock() {
  if [ $# -eq 0 ] && [ -z "$(faketime_lib)" ]; then return 0; fi
  [ $# -gt 0 ] && fake_clock_at "$1"
  FAKE_FILE=$WORK/faketime
  printf '%+d\n' "$FAKE_OFFSET" > "$FAKE_FILE"
}
write_offset() { printf '%+d\n' "$FAKE_OFFSET" > "$FAKE_FILE.tmp" && mv "$FAKE_FILE.tmp" "$FAKE_FILE"; }
clock_reached() { [ "$(now_s)" -ge "$1" ]; }
# Moves the controller's clock on to second $1 (seconds since 1970 on its
# clock): a step of the faketime file, or on the real clock the wait until
# it gets there. What the case checks next is then seen at that time, with
# no second waited for in between.
clock_to() {
  if [ -n "$FAKE_FILE" ]; then
    [ "$(now_s)" -lt "$1" ] || return 0
    FAKE_OFFSET=$(( FAKE_OFFSET + $1 - $(now_s) ))
    write_offset
  else
    wait_for $(( $1 - $(now_s) + 10 )) "the clock to reach $(hms "$1")" clock_reached "$1"
  fi
}
# Moves the clock on through a session from second $1 to second $2: to the
# second before its start, so that the next pass reads the start itself,
# then, once the session has begun (the port line), to the second before
# its end.
through_session() {
  clock_to $(( $1 - 1 ))
  wait_for 30 "the port line to rise at $(hms "$1")" port_is $'1\n'
  clock_to $(( $2 - 1 ))
}
# Sets the controller's clock (through the faketime file) so that it reads
# HH:MM:SS today, as a clock set by time synchronisation would jump.
step_clock_to() {
  local now=$(( $(now_s) % 86400 ))
  FAKE_OFFSET=$(( FAKE_OFFSET + $(sod "$1") - now ))
  write_offset
}

# --- texts -----------------------------------------------------------------

STARS=$(printf '%.0s*' $(seq 70))
E82=$'\x82'   # é
A85=$'\x85'   # à
U_E=$'\xc3\xa9'   # é as the terminal shows it
U_A=$'\xc3\xa0'   # à
U_DEG=$'\xc2\xb0' # °

# The blanks of a zone separator after the text $1 (byte count mod 14).
z() { printf '%*s' $(( 14 - ${#1} % 14 )) ''; }

# Session line of sessions.lst: start in columns 17-24, end in 39-46.
session_line() { printf 'sess_%02d  debut  %s  fin         %s\r\n' "$1" "$2" "$3"; }

# Time text: blank-padded two-character fields (" 8: 5: 0").
ttext() { local h m s; IFS=: read -r h m s <<< "$1"; printf '%2d:%2d:%2d' "$((10#$h))" "$((10#$m))" "$((10#$s))"; }

# Duration text of a session from $1 to $2 (HH:MM:SS), across midnight when
# the end is earlier: whole hours, " heure(s) ", whole minutes.
dtext() {
  local d=$(( $(sod "$2") - $(sod "$1") ))
  [ "$d" -lt 0 ] && d=$(( d + 86400 ))
  printf '%2d heure(s) %2d' $(( d / 3600 )) $(( d % 3600 / 60 ))
}

# Number print form of the decimal hours of HH:MM:SS: the value rounded to
# single precision, a sign place, up to 16 significant digits, no 0 before
# the point, the scientific layout below 0.1, one trailing blank.
pform_hms() {
  awk -v t="$1" '
    function f32(v,   e, u, q, r, f) {
      if (v == 0) return 0
      e = 0
      while (2 ^ e <= v) e++
      while (2 ^ e > v) e--
      u = 2 ^ (e - 23); q = v / u; r = int(q); f = q - r
      if (f > 0.5 || (f == 0.5 && r % 2 == 1)) r++
      return r * u
    }
    function pform(x,   s, m, ex, parts) {
      if (x == 0) return " 0 "
      if (x == int(x)) return " " sprintf("%.0f", x) " "
      if (x >= 0.1) {
        s = sprintf("%.16g", x)
        sub(/^0\./, ".", s)
        return " " s " "
      }
      s = sprintf("%.15e", x)
      split(s, parts, "e")
      m = parts[1]; sub(/0+$/, "", m); sub(/\.$/, "", m)
      ex = parts[2] + 0
      return " " m "E" (ex < 0 ? "-" : "+") sprintf("%03d", ex < 0 ? -ex : ex) " "
    }
    BEGIN { split(t, p, ":"); printf "%s", pform(f32((p[2] / 60 + p[1]) + p[3] / 3600)) }'
}

# Writes a programme of one session opening $1 seconds from now on the
# controller's clock and ending $2 seconds from now; sets S and E to its
# times, S_AT and E_AT to its seconds (since 1970, on that clock).
one_session_from_now() {
  local t0
  t0=$(now_s)
  S_AT=$((t0 + $1))
  E_AT=$((t0 + $2))
  S=$(hms "$S_AT")
  E=$(hms "$E_AT")
  write_sessions "$S" "$E"
}
# The same, opening far enough ahead that no start-up reaches it when the
# case moves the clock on itself (clock_to), as near as a start-up allows
# on the real clock; lasting $1 seconds.
one_session_ahead() {
  if [ -n "$FAKE_FILE" ]; then one_session_from_now 30 $((30 + $1)); else one_session_from_now 3 $((3 + $1)); fi
}

# Writes sessions.lst from pairs of times: START END [START END ...].
write_sessions() {
  {
    printf 'Programme des sessions (heures TU)\r\n'
    local i=1
    while [ $# -ge 2 ]; do
      session_line "$i" "$1" "$2"
      i=$((i + 1))
      shift 2
    done
  } > "$PGM/sessions.lst"
}

# --- the screen ------------------------------------------------------------

# The pane as 25 lines, trailing blanks removed, into $WORK/screen.txt.
capture() {
  "${TM[@]}" capture-pane -p -t qiv > "$WORK/screen.raw" || fail "capture-pane failed"
  sed 's/ *$//' "$WORK/screen.raw" > "$WORK/screen.txt"
}
row() { sed -n "${1}p" "$WORK/screen.txt"; }
row_is() { capture; [ "$(row "$1")" == "$2" ]; }
blanks() { printf '%*s' "$1" ''; }
# The text $1 without its leading blanks.
unindent() { local t=$1; echo "${t#"${t%%[! ]*}"}"; }

# check_screen FN ARGS...: FN compares one capture with what the screen must
# show and sets MISMATCH when it differs. A screen being redrawn can be
# caught half-way, so the comparison is made on up to five captures, 0.2 s
# apart; a difference that lasts is a fault.
MISMATCH=
check_screen() {
  local i
  for i in 1 2 3 4 5; do
    MISMATCH=
    capture
    "$@" && return 0
    sleep 0.2
  done
  fail "$MISMATCH"
}
# mismatch TEXT: records the difference and makes the comparison fail.
mismatch() { MISMATCH=$1; return 1; }

# The screens' texts are their golden screens' (src/display/golden), as the
# display's tests check them: the title is row 4 and the F1 hint row 22 of
# the waiting screen; row 10 tells the session screen from every other.
WAITING_GOLDEN=$SRC/src/display/golden/waiting_0.txt
TITLE=$(sed -n 4p "$WAITING_GOLDEN")
F1_HINT=$(sed -n 22p "$WAITING_GOLDEN")
SESSION_GOLDEN=$SRC/src/display/golden/session.txt
SESSION_ROW=$(sed -n 10p "$SESSION_GOLDEN")
DATE_RE='^Date :        [0-9][0-9]-[0-9][0-9]-[0-9]{4}$'
TIME_RE='^Heure TU: ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]$'

# Row 8 of the waiting screen for a session from $1 to $2.
announcement() {
  echo "Prochaine session a $(ttext "$1")  ( dur${U_E}e estim${U_E}e ${U_A} $(dtext "$1" "$2") minute(s) )"
}
# Entry of session $1 from $2 to $3 in the session list.
list_entry() {
  echo "$(blanks 15)N${U_DEG} $1  de  $(ttext "$2")   ${U_A}   $(ttext "$3")"
}

# Compares the last capture with the waiting screen for the sessions given
# as START END pairs, of which session $1 is announced. Rows 6 and 7 carry
# the live date and time: they are matched by pattern, and must be the
# clock's date and time (within a few seconds).
waiting_screen_shown() {
  local chosen=$1
  shift
  local times=("$@")
  local -a want
  local i
  for i in $(seq 25); do want[i]=""; done
  want[4]=$TITLE
  want[8]=$(announcement "${times[(chosen - 1) * 2]}" "${times[(chosen - 1) * 2 + 1]}")
  want[14]="$(blanks 14)Sessions de mesures programm${U_E}es :"
  want[15]="$(blanks 14)$(printf '%.0s-' $(seq 33))"
  for ((i = 1; i <= ${#times[@]} / 2; i++)); do
    want[15 + i]=$(list_entry "$i" "${times[(i - 1) * 2]}" "${times[(i - 1) * 2 + 1]}")
  done
  want[22]=$F1_HINT
  local now
  now=$(now_s)
  for i in $(seq 25); do
    case $i in
      6)
        [[ $(row 6) =~ $DATE_RE ]] || mismatch "row 6 is not the date line: '$(row 6)'" || return 1
        local d=${BASH_REMATCH[0]: -10}
        [ "$d" == "$(mdy "$now")" ] || [ "$d" == "$(mdy $((now - 2)))" ] ||
          mismatch "row 6 shows the date $d, the clock says $(mdy "$now")" || return 1
        ;;
      7)
        [[ $(row 7) =~ $TIME_RE ]] || mismatch "row 7 is not the time line: '$(row 7)'" || return 1
        local shown gap
        shown=$(sod "${BASH_REMATCH[0]: -8}")
        gap=$(( ($(sod "$(hms "$now")") - shown + 86400) % 86400 ))
        [ "$gap" -le 3 ] ||
          mismatch "row 7 shows ${BASH_REMATCH[0]: -8}, the clock says $(hms "$now")" || return 1
        ;;
      *)
        [ "$(row "$i")" == "${want[i]}" ] ||
          mismatch "waiting screen, row $i: got '$(row "$i")', want '${want[i]}'" || return 1
        ;;
    esac
  done
}
check_waiting_screen() { check_screen waiting_screen_shown "$@"; }

# The cells with their character set and attributes: plain text, in the
# normal set, with no attribute left over from a command (a second for the
# repaint to land).
check_plain_cells() {
  local i
  for i in 1 2 3 4 5; do
    "${TM[@]}" capture-pane -p -e -t qiv > "$WORK/screen.attrs" || fail "capture-pane failed"
    ! grep -q $'[\x0e\x1b]' "$WORK/screen.attrs" && return 0
    [ "$i" == 5 ] && fail "the screen keeps the command's character set or attributes: $(grep -m 3 $'[\x0e\x1b]' "$WORK/screen.attrs" | cat -v)"
    sleep 0.2
  done
}

# The controller's own screen texts: none of them may stay after F1.
check_screen_cleared() {
  capture
  local t
  for t in "$TITLE" "Quitter le programme" "Heure TU: " "Sessions de mesures" "Session en cours"; do
    grep -qF -- "$t" "$WORK/screen.txt" && fail "'$t' is still on the screen after F1"
  done
  return 0
}

# --- the port line and the exit ------------------------------------------

port_is() { [ -f "$PORT" ] && [ "$(od -An -tx1 < "$PORT" | tr -d ' \n')" == "$(printf '%s' "$1" | od -An -tx1 | tr -d ' \n')" ]; }
check_port() { port_is "$1"$'\n' || fail "port file should hold '$1' and a line feed"; }

wait_exit() {
  wait_for 20 "the controller to end" qiv1_ended
  [ "$(cat "$WORK/status")" == 0 ] || fail "exit status $(cat "$WORK/status"), want 0"
}

# --- the execution log -----------------------------------------------------

LOG=()
LI=0
CUR=
# Reads qiv1.out into LOG, one entry per line without its CR LF; every line
# must end with CR LF.
load_log() {
  local f=$PGM/qiv1.out
  [ -f "$f" ] || fail "qiv1.out does not exist"
  if [ -s "$f" ]; then
    [ "$(tail -c 2 "$f" | od -An -tx1 | tr -d ' \n')" == 0d0a ] || fail "qiv1.out does not end with CR LF"
    [ "$(grep -c -v $'\r$' "$f")" == 0 ] || fail "qiv1.out has a line without CR LF"
  fi
  mapfile -t LOG < "$f"
  local i
  for i in "${!LOG[@]}"; do LOG[i]=${LOG[i]%$'\r'}; done
  LI=0
}
log_fail() { fail "qiv1.out line $LI: $*"; }
next_line() {
  [ "$LI" -lt "${#LOG[@]}" ] || fail "qiv1.out ends after line $LI; expected next: $1"
  CUR=${LOG[LI]}
  LI=$((LI + 1))
}
expect_line() {
  next_line "$1"
  [ "$CUR" == "$1" ] || log_fail "got '$(cat -v <<< "$CUR")', want '$(cat -v <<< "$1")'"
}
expect_log_end() {
  [ "$LI" -eq "${#LOG[@]}" ] || fail "qiv1.out has ${#LOG[@]} lines, expected $LI; line $((LI + 1)): '$(cat -v <<< "${LOG[LI]}")'"
}

# Lines 1 and 2, then one line per session (START END pairs).
expect_header() {
  expect_line "-- Compte rendu execution qiv1.exe ----"
  expect_line "   - sessions : d"$'\xe9'"but et fin : -"
  while [ $# -ge 2 ]; do
    local s
    s=$(pform_hms "$1")
    s+=$(z "$s")
    s+=$(pform_hms "$2")
    expect_line "$s"
    shift 2
  done
}

# Value of one character through the number parser: a digit, else 0.
digit_value() { [[ $1 =~ ^[0-9]$ ]] && echo "$1" || echo 0; }

DUMP_DATE=
SUMMARY=
# Only where local held what was in the controller's way (each used once,
# then emptied): the lines expected right after "   - vidage recepteur
# local : -", and the one right after the first listing's heading line.
DUMP_START_LINES=()
LISTING_ASIDE=
# One attempt (lines 6 to 14): attempt number $1, expected to pass when $2 is
# 1. The listing lines are what the interpreter wrote; the last one is the
# summary line, with "fichier" in columns 11 to 17, and no line before it
# has that.
expect_attempt() {
  local k=$1 pass=$2
  next_line "Date :"
  [[ $CUR =~ $DATE_RE ]] || log_fail "not a date line: '$CUR'"
  DUMP_DATE=${CUR: -10}
  expect_line "   - s/p transpresent : -"
  expect_line " --- s/p transpresent: ---"
  expect_line "   - test presence fichier en retour: -"
  if [ -n "$LISTING_ASIDE" ]; then
    expect_line "$LISTING_ASIDE"
    LISTING_ASIDE=
  fi
  local n=0
  while :; do
    next_line "a line of the directory listing"
    n=$((n + 1))
    [ "${CUR:10:7}" == fichier ] && break
    [[ $CUR == "OK test trouve"* ]] && log_fail "the listing has no summary line"
  done
  SUMMARY=$CUR
  expect_line "OK test trouve$(z "OK test trouve")$SUMMARY"
  local q1 q2 s
  q1=$(digit_value "${SUMMARY:8:1}")
  q2=$(digit_value "${SUMMARY:9:1}")
  s='a$='
  s+=$(z "$s")
  s+="${SUMMARY}qiv1="
  s+=$(z "$s")
  s+=" $q1 qiv2="
  s+=$(z "$s")
  s+=" $q2 "
  expect_line "$s"
  expect_line "   -   fin s/p transpresent: -"
  local r=0
  [ "$q1" -ge 2 ] && r=1
  [ "$r" == "$pass" ] || log_fail "attempt $k: summary line '$SUMMARY' gives result $r, expected $pass"
  s="transessai="
  s+=$(z "$s")
  s+=" $k  transresult="
  s+=$(z "$s")
  s+=" $r  gpslocal="
  s+=$(z "$s")
  s+=" $r "
  expect_line "$s"
}

OUTCOME=()   # the complete outcome line of every dump matched, in order
# One session block (lines 4 to 18): $1 attempts, the last one passing when
# $2 is 1. The outcome's time must follow the session's end $3 (HH:MM:SS)
# within a minute.
expect_session_block() {
  local attempts=$1 passed=$2 end=$3 held=${4:-} info k
  expect_line "   - s/p sessions : -"
  expect_line "   - vidage recepteur local : -"
  for info in "${DUMP_START_LINES[@]}"; do expect_line "$info"; done
  DUMP_START_LINES=()
  for ((k = 1; k <= attempts; k++)); do
    expect_attempt "$k" $(( k == attempts ? passed : 0 ))
  done
  if [ "$passed" == 1 ]; then
    info="le transfert du GPS local a reussi en  $attempts essai(s)"
  else
    info=" le Transfert du GPS local a echou${E82} "
  fi
  expect_line "infolocal\$=$(z 'infolocal$=')$info"
  # Only when the archive did not take every file: where they wait.
  [ -n "$held" ] && expect_line "$held"
  next_line "the outcome with its time"
  local prefix="infolocal\$=$(z 'infolocal$=')$info $A85 "
  [ "${CUR:0:${#prefix}}" == "$prefix" ] && [[ ${CUR:${#prefix}} =~ ^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]$ ]] ||
    log_fail "got '$(cat -v <<< "$CUR")', want '$(cat -v <<< "$prefix")HH:MM:SS'"
  local t=${CUR: -8}
  local after=$(( ($(sod "$t") - $(sod "$end") + 86400) % 86400 ))
  [ "$after" -lt 60 ] || log_fail "outcome time $t does not follow the session end $end"
  expect_line "   - mise a jour fichier transfert : -"
  expect_line "$info $A85 $t"
  expect_line "$STARS"
  OUTCOME+=("$info $A85 $t")
}

# --- summary files and the archive ----------------------------------------

# The file $1 holds, byte for byte, the outcome lines given, each followed
# by the asterisk line, every line ending with CR LF.
check_summary_file() {
  local f=$1
  shift
  [ -f "$f" ] || fail "$f does not exist"
  : > "$WORK/expected.sum"
  local o
  for o in "$@"; do printf '%s\r\n%s\r\n' "$o" "$STARS" >> "$WORK/expected.sum"; done
  cmp -s "$f" "$WORK/expected.sum" || {
    echo "--- $f:"; cat -v "$f"; echo "--- expected:"; cat -v "$WORK/expected.sum"
    fail "$f is not what the dumps wrote"
  }
}

# No file whose name begins with r or R in directory $1.
check_no_r_files() {
  local left
  left=$(find "$1" -maxdepth 1 -type f -iname 'r*' -printf '%f ')
  [ -z "$left" ] || fail "$1 still holds $left"
}

# The archive holds the receiver's summary remote.sum, which names $1 data
# files, each there with the size the receiver gave, and $2 files in all.
check_archive_against_receiver_summary() {
  local want=$1 total=$2 data=$ST/DATA
  [ -f "$data/remote.sum" ] || fail "no remote.sum in DATA"
  local names=() name size got
  while read -r name size _; do
    names+=("$name")
    [ -f "$data/$name" ] || fail "DATA lacks $name, named by the receiver's remote.sum"
    got=$(stat -c %s "$data/$name")
    [ "$got" == "$size" ] || fail "DATA/$name holds $got bytes, the receiver wrote $size"
  done < <(tr -d '\r' < "$data/remote.sum" | awk '$3 == "octets" { print $1, $2 }')
  [ "${#names[@]}" == "$want" ] || fail "the receiver's remote.sum names ${#names[@]} files, expected $want"
  local count
  count=$(find "$data" -maxdepth 1 -type f | wc -l)
  [ "$count" == "$total" ] || fail "DATA holds $count files, expected $total: $(ls "$data")"
}
