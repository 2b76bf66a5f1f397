#!/usr/bin/env bash
# The package under a live service manager: a minimal Debian (bookworm,
# systemd, dbus and the package's dependencies, made once with mmdebstrap
# and kept in /var/cache/qiv1-live/), booted with systemd-nspawn, the .deb
# installed in it and the station run as an operator runs it. Commands run
# inside with nsenter.
#
# Three machines, booted one after the other:
#   console   a pty of a tmux pane on this host bound in as its /dev/tty1:
#             the unit as shipped, on the console;
#   headless  no /dev/tty1: the unit fails until the headless drop-in is
#             installed as the guide says; then the maintainer scripts in
#             every case (reinstall and upgrade over a running and over a
#             stopped controller, remove and install again); then a restart
#             at the next idle moment: qivstation apply while waiting,
#             systemctl reload during a session, and the upgrade to a
#             package of a higher version (built here) just before one.
#   tmux      no /dev/tty1 either: the tmux drop-in as the guide installs
#             it, and its attach command, which shows the screen.
#
# Each check has a name; a failure says which, and the run goes on to the
# next. QIV_LIVE_SKIP lists names whose failure is shown but not counted
# (for a branch that does not hold that behaviour yet). What the checks saw
# (journal, status, history) goes to BUILD_DIR/live/report.txt.
#
# Where the machine cannot run it (not root, no way to the Debian mirror
# for a first tree, nspawn cannot boot), one "skipped: why" line and exit 0.
#
# usage: tests/live/run.sh BUILD_DIR     (configured with the prefix /usr)
# environment: QIV_LIVE_SKIP="name ...", QIV_LIVE_MIRROR (a Debian mirror),
#              QIV_LIVE_CACHE (instead of /var/cache/qiv1-live)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:?usage: tests/live/run.sh BUILD_DIR}" && pwd)
. "$ROOT/scripts/lib.sh"

SUITE=bookworm
MIRROR=${QIV_LIVE_MIRROR:-http://deb.debian.org/debian}
CACHE=${QIV_LIVE_CACHE:-/var/cache/qiv1-live}
OUT=$BUILD/live
REPORT=$OUT/report.txt
SKIP=" ${QIV_LIVE_SKIP:-} "

say() { echo "live: $*"; }
skipped() { echo "live test skipped: $*"; exit 0; }
die() { echo "live test: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skipped "not root (systemd-nspawn and mmdebstrap need root)"
need_packages mmdebstrap systemd-container tmux
for tool in mmdebstrap systemd-nspawn nsenter tmux dpkg-deb flock; do
  command -v "$tool" >/dev/null || skipped "$tool is missing"
done

mkdir -p "$OUT"
: >"$REPORT"
WORK=$(mktemp -d /var/tmp/qiv1-live.XXXXXX)
TMUX_SOCKET=qiv1-live-$$
TM=(tmux -L "$TMUX_SOCKET" -f /dev/null)
PANE_PID=
declare -A NSPAWN_PID INIT_PID CGROUPS

# --- Stopping everything this run started ------------------------------------

stop_machine() {
  local name=$1 pid=${NSPAWN_PID[$1]:-} i
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    # nspawn passes SIGTERM on as an orderly shutdown of the machine.
    kill -TERM "$pid" 2>/dev/null
    for i in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  unset "NSPAWN_PID[$name]" "INIT_PID[$name]"
  local cg
  for cg in ${CGROUPS[$name]:-}; do
    [ -d "$cg" ] && find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null
  done
  unset "CGROUPS[$name]"
  rm -rf "${WORK:?}/$name"
}

cleanup() {
  local name
  for name in "${!NSPAWN_PID[@]}"; do stop_machine "$name"; done
  # The pane's process ignores SIGHUP (the unit hangs its terminal up at
  # every start), so the server's end does not end it.
  [ -n "$PANE_PID" ] && kill "$PANE_PID" 2>/dev/null
  "${TM[@]}" kill-server 2>/dev/null
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$TMUX_SOCKET"
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- Checks and the report ----------------------------------------------------

SKIP_SETTING=QIV_LIVE_SKIP
. "$ROOT/tests/checks.sh"

# --- Inside a machine -----------------------------------------------------------

# on NAME COMMAND...: runs COMMAND in the machine, in a clean environment.
on() {
  local name=$1
  shift
  nsenter -t "${INIT_PID[$name]}" -a \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    SYSTEMD_PAGER= SYSTEMD_COLORS=0 "$@"
}
prop() { on "$1" systemctl show -p "$2" --value qiv1.service; }
status_has() {
  local text
  text=$(prop "$1" StatusText)
  grep -qF -- "$2" <<<"$text" || { WHY="StatusText is \"$text\""; return 1; }
}
running_again() {  # running_again NAME OLD_PID: active with another main process
  local pid
  pid=$(prop "$1" MainPID)
  [ "$(prop "$1" ActiveState)" = active ] && [ "$pid" != 0 ] && [ "$pid" != "$2" ]
}
sub_state_is() { [ "$(prop "$1" SubState)" = "$2" ]; }
journal_cursor() { on "$1" journalctl -n 0 --show-cursor -q | sed -n 's/^-- cursor: //p'; }
# From the cursor's entry on (--cursor): with a unit's match, --after-cursor
# also skips the first matching entry when the cursor's entry is another
# unit's (the shipping's, say).
journal_since() { on "$1" journalctl -u qiv1.service --no-hostname -o short-precise --cursor="$2"; }
hms() { date -u -d "@$1" +%H:%M:%S; }

# Writes the programme: one session opening $2 s from now, ending $3 s
# from now; sets S and E to its times.
programme() {
  local now
  now=$(date +%s)
  S=$(hms $((now + $2)))
  E=$(hms $((now + $3)))
  printf 'Programme du test (heures TU)\r\nsess_01  debut  %s  fin         %s\r\n' "$S" "$E" |
    on "$1" runuser -u qiv1 -- tee /var/lib/qiv1/pgm/sessions.lst >/dev/null
}

# The station of a test: the simulated receiver as its dump program (slow
# enough for the dump's status to be seen), and the unit's settings made
# short by a drop-in.
lay_out_station() {
  local name=$1
  on "$name" runuser -u qiv1 -- cp /usr/lib/qiv1/remote /var/lib/qiv1/pgm/remote
  on "$name" install -o qiv1 -g qiv1 -m 0644 /dev/null /var/lib/qiv1/port-line
  on "$name" mkdir -p /etc/systemd/system/qiv1.service.d
  on "$name" tee /etc/systemd/system/qiv1.service.d/live.conf >/dev/null <<'EOF'
# The live test: short waits, a short watchdog, a small history.
[Service]
RestartSec=5s
WatchdogSec=6s
LimitCORE=0
Environment=QIV_REMOTE_MODE=slow:3
Environment=QIV1_HISTORY_COUNT=3
EOF
  port_file "$name" on
}
# port_file NAME on|off: the port line in a file of the station, or the
# unit's own setting.
port_file() {
  if [ "$2" = on ]; then
    printf '[Service]\nEnvironment=QIV1_PORT=file:/var/lib/qiv1/port-line\n' |
      on "$1" tee /etc/systemd/system/qiv1.service.d/live-port.conf >/dev/null
  else
    on "$1" rm -f /etc/systemd/system/qiv1.service.d/live-port.conf
  fi
  on "$1" systemctl daemon-reload
}
port_line_is() { [ "$(on "$1" cat /var/lib/qiv1/port-line 2>/dev/null)" = "$2" ]; }

# --- The tree -------------------------------------------------------------------

deb=$(QIV_PACKAGE_OUT=$OUT/dist QIV_PACKAGE_BUILD=$BUILD "$ROOT/scripts/package" 2>"$WORK/package.err") ||
  { cat "$WORK/package.err" >&2; die "scripts/package failed"; }
# The tree holds what the package needs, so dpkg -i runs without a mirror.
depends=$(dpkg-deb -f "$deb" Depends Recommends | sed 's/^[A-Za-z]*: //' | tr ',' '\n' |
  sed 's/[(|].*//; s/[[:space:]]//g' | sed '/^$/d')
# tmux for the tmux drop-in (the package only suggests it).
packages=$(printf '%s\n' systemd dbus tmux $depends | LC_ALL=C sort -u | paste -sd, -)
key=$(printf '%s %s minbase %s\n' "$SUITE" "$MIRROR" "$packages" | sha256sum | cut -c1-16)
tree=$CACHE/$SUITE-$key.tar
mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"
flock 9
if [ ! -s "$tree" ]; then
  /usr/lib/apt/apt-helper download-file "$MIRROR/dists/$SUITE/InRelease" "$WORK/InRelease" >/dev/null 2>&1 ||
    skipped "no way to the Debian mirror $MIRROR for the first tree"
  say "making the tree ($packages) in $tree"
  mmdebstrap --quiet --variant=minbase --include="$packages" --format=tar \
    "$SUITE" "$tree.part" "$MIRROR" >"$WORK/mmdebstrap.log" 2>&1 ||
    { tail -n 20 "$WORK/mmdebstrap.log" >&2; rm -f "$tree.part"; die "mmdebstrap failed"; }
  mv "$tree.part" "$tree"
fi
flock -u 9

# --- Booting a machine ------------------------------------------------------------

# Where a machine's nspawn runs: a scope of the host's service manager, or
# else cgroups of its own made beside this script's, so each machine's
# payload/ and supervisor/ (which --keep-unit makes in the cgroup nspawn
# runs in) are its own.
own_cgroups() {
  local name=$1 base line rel
  if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then
    rel=$(sed -n 's/^0:://p' /proc/self/cgroup)
    echo "/sys/fs/cgroup${rel%/}/qiv1-live-$$-$name"
    return
  fi
  for base in systemd unified; do
    [ -d "/sys/fs/cgroup/$base" ] || continue
    if [ "$base" = systemd ]; then
      line=$(grep ':name=systemd:' /proc/self/cgroup)
    else
      line=$(grep '^0::' /proc/self/cgroup)
    fi
    rel=${line#*:*:}
    echo "/sys/fs/cgroup/$base${rel%/}/qiv1-live-$$-$name"
  done
}

# boot NAME [nspawn options...]: the tree unpacked afresh, booted, and its
# bus answering. Sets INIT_PID[NAME].
boot() {
  local name=$1 dir=$WORK/$1 cg i
  shift
  mkdir -p "$dir/root"
  tar -C "$dir/root" -xf "$tree" || die "cannot unpack $tree"
  cp "$deb" "$dir/root/var/tmp/qiv1.deb"
  local nspawn=(systemd-nspawn --quiet --boot --register=no --keep-unit -D "$dir/root"
                --machine="qiv1-live-$name" "$@")
  if [ -d /run/systemd/system ] && command -v systemd-run >/dev/null; then
    systemd-run --quiet --scope --unit="qiv1-live-$$-$name" --property=Delegate=yes -- \
      "${nspawn[@]}" </dev/null >"$OUT/$name.console.log" 2>&1 &
    NSPAWN_PID[$name]=$!
  else
    CGROUPS[$name]=$(own_cgroups "$name")
    for cg in ${CGROUPS[$name]}; do mkdir -p "$cg" || die "cannot make the cgroup $cg"; done
    (
      for cg in ${CGROUPS[$name]}; do echo "$BASHPID" >"$cg/cgroup.procs"; done
      exec "${nspawn[@]}"
    ) </dev/null >"$OUT/$name.console.log" 2>&1 &
    NSPAWN_PID[$name]=$!
  fi
  # The machine's init is nspawn's child, pid 1 in its own namespace.
  local p
  for i in $(seq 150); do
    kill -0 "${NSPAWN_PID[$name]}" 2>/dev/null || break
    for p in $(cat /proc/"${NSPAWN_PID[$name]}"/task/*/children 2>/dev/null); do
      grep -q '^NSpid:.*[[:space:]]1$' "/proc/$p/status" 2>/dev/null && INIT_PID[$name]=$p
    done
    [ -n "${INIT_PID[$name]:-}" ] && break
    sleep 0.2
  done
  # Only the first machine may find the host unable to boot one: once one
  # has booted, a machine that does not is a failure.
  local cannot=skipped
  [ ${#PASSED[@]} -eq 0 ] && [ ${#FAILED[@]} -eq 0 ] && [ ${#IGNORED[@]} -eq 0 ] || cannot=die
  [ -n "${INIT_PID[$name]:-}" ] ||
    $cannot "systemd-nspawn cannot boot a machine here: $(tail -n 3 "$OUT/$name.console.log" | tr '\n' ' ')"
  # The bus answers only some seconds after the boot.
  local state=
  for i in $(seq 60); do
    state=$(on "$name" systemctl is-system-running --wait 2>/dev/null) && break
    [ "$state" = degraded ] && break
    sleep 1
  done
  [ "$state" = running ] || [ "$state" = degraded ] ||
    $cannot "the booted machine's service manager does not answer (state \"$state\")"
  say "machine $name booted"
}

# --- The console machine --------------------------------------------------------------

"${TM[@]}" new-session -d -s tty1 -x 80 -y 25 "sh -c 'trap \"\" HUP; exec sleep 2147483647'" ||
  die "tmux cannot start"
"${TM[@]}" set-option -g remain-on-exit on >/dev/null
PTY=$("${TM[@]}" display-message -p -t tty1 '#{pane_tty}')
PANE_PID=$("${TM[@]}" display-message -p -t tty1 '#{pane_pid}')
screen() { "${TM[@]}" capture-pane -p -t tty1; }
screen_has() { screen | grep -qF -- "$1"; }

C=console
boot $C --bind="$PTY:/dev/tty1"

# Install: the user and groups, the station, the unit enabled, and what
# postinst tells a new operator.
install_out=$(on $C dpkg -i /var/tmp/qiv1.deb 2>&1)
report "console: dpkg -i (fresh)" "$install_out"
installed() {
  on $C id -nG qiv1 | tr ' ' '\n' | grep -qx lp &&
    on $C id -nG qiv1 | tr ' ' '\n' | grep -qx gpio || { WHY="qiv1 not in lp and gpio: $(on $C id qiv1)"; return 1; }
  [ "$(on $C stat -c %U:%G /var/lib/qiv1 /var/lib/qiv1/pgm /var/lib/qiv1/pgm/heure | sort -u)" = qiv1:qiv1 ] ||
    { WHY="the station is not qiv1's: $(on $C ls -la /var/lib/qiv1 /var/lib/qiv1/pgm)"; return 1; }
  [ "$(on $C systemctl is-enabled qiv1.service)" = enabled ] || { WHY="the unit is not enabled"; return 1; }
}
check install installed
postinst_fresh() {
  grep -q "station preparee dans /var/lib/qiv1" <<<"$install_out" &&
    grep -q "QIV1_PORT=ppdev:/dev/parport0 (reglage par defaut" <<<"$install_out" &&
    grep -q "/dev/parport0 absent" <<<"$install_out" || { WHY="postinst said: $install_out"; return 1; }
  ! grep -q "redemarrer\|headless" <<<"$install_out" || { WHY="postinst said: $install_out"; return 1; }
}
check postinst-fresh postinst_fresh

lay_out_station $C
# Shipping to a local "centre" folder: soon after the dump archives its
# files (the watch of DATA), then by the timer, made quick here.
ship_setup() {
  on "$1" install -d -o qiv1 -g qiv1 /srv/centre/zemro
  on "$1" mkdir -p /etc/systemd/system/qiv1-ship.service.d /etc/systemd/system/qiv1-ship.timer.d
  printf '[Service]\nEnvironment=QIV1_SHIP_TO=/srv/centre/zemro\nReadWritePaths=/srv/centre\n' |
    on "$1" tee /etc/systemd/system/qiv1-ship.service.d/live.conf >/dev/null
  printf '[Timer]\nOnActiveSec=5s\nOnUnitInactiveSec=\nOnUnitInactiveSec=10s\nRandomizedDelaySec=0\n' |
    on "$1" tee /etc/systemd/system/qiv1-ship.timer.d/live.conf >/dev/null
  on "$1" systemctl daemon-reload
  on "$1" systemctl restart qiv1-ship.timer qiv1-ship.path
}
ship_setup $C
# The event hook the package ships, forwarding each event to a folder of
# the station's (all the controller's sandbox lets it write).
hook_setup() {
  on "$1" mkdir -p /etc/systemd/system/qiv1.service.d
  printf '[Service]\nEnvironment=QIV1_EVENT_HOOK=/usr/share/qiv1/qiv1-forward-event\nEnvironment=QIV1_FORWARD_TO=/var/lib/qiv1/centre-evenements\n' |
    on "$1" tee /etc/systemd/system/qiv1.service.d/hook.conf >/dev/null
  on "$1" systemctl daemon-reload
}
hook_setup $C
programme $C 15 27
cursor0=$(journal_cursor $C)
start_out=$(on $C systemctl start qiv1.service 2>&1)
ready() {
  [ "$(prop $C ActiveState)/$(prop $C SubState)" = active/running ] ||
    { WHY="after systemctl start ($start_out): $(prop $C ActiveState)/$(prop $C SubState)"; return 1; }
}
check ready ready
check status-waiting wait_for 5 status_has $C "En attente de la session 1 à $S TU"
check console-screen wait_for 10 screen_has "Programme de Controle GPS - ZEMRO"
status_out=$(on $C systemctl status qiv1.service)
report "console: systemctl status while waiting" "$status_out"
said_in_status() {
  grep -qF "Status: \"En attente de la session 1 à $S TU\"" <<<"$status_out" || { WHY="systemctl status: $status_out"; return 1; }
}
check systemctl-status said_in_status
report "console: the screen while waiting" "$(screen)"

# The session opens: the line goes up.
session_on() { port_line_is $C 1 && status_has $C "Session 1 en cours jusqu'à $E TU"; }
check status-session wait_for 30 session_on

# A stop during the session: prompt, and the line lowered.
t0=$(date +%s%N)
on $C systemctl stop qiv1.service
stop_ms=$(( ($(date +%s%N) - t0) / 1000000 ))
report "console: systemctl stop during the session" "took $stop_ms ms; Result=$(prop $C Result)" \
  "port-line: $(on $C cat /var/lib/qiv1/port-line)" "$(on $C cat /run/qiv1/qiv1.json)"
stopped_promptly() {
  [ "$(prop $C Result)" = success ] && [ "$stop_ms" -lt 5000 ] ||
    { WHY="stop took $stop_ms ms, Result=$(prop $C Result)"; return 1; }
}
check stop-prompt stopped_promptly
port_lowered() {
  port_line_is $C 0 || { WHY="the port file holds \"$(on $C cat /var/lib/qiv1/port-line)\""; return 1; }
  on $C grep -Eq '"port": *0[,}]' /run/qiv1/qiv1.json ||
    { WHY="qiv1.json: $(on $C grep -o '"port":[^,]*' /run/qiv1/qiv1.json)"; return 1; }
}
check port-lowered port_lowered

# Started again inside the window, the session goes on; then the dump.
# The place the hook forwards to is out of reach at first (a file where its
# folder goes): the dump's event fails once, waits in the spool, and is
# given to the hook again 30 s later, once the place is back.
on $C sh -c 'rm -rf /var/lib/qiv1/centre-evenements && : >/var/lib/qiv1/centre-evenements'
hook_cursor=$(journal_cursor $C)
on $C systemctl start qiv1.service
check status-dump wait_for 40 status_has $C "Session 1 : vidage du récepteur, essai 1"
dump_done() { status_has $C "En attente de la session 1 à $S TU ; dernier vidage à" && status_has $C "réussi en 1 essai(s)"; }
check status-dump-done wait_for 60 dump_done
check console-after-dump wait_for 10 screen_has "Programme de Controle GPS - ZEMRO"
# The dump's files reach the centre and the ledger; the timer runs again.
ship_started() { on $C systemctl show -p ExecMainStartTimestampMonotonic --value qiv1-ship.service; }
centre_has_archive() {
  local data centre
  data=$(on $C sh -c 'cd /var/lib/qiv1/DATA && ls -1 | grep "^[rR]" | sort')
  centre=$(on $C sh -c 'cd /srv/centre/zemro && ls -1 | grep "^[rR]" | sort' 2>/dev/null)
  [ -n "$data" ] && [ "$data" = "$centre" ] && on $C grep -qs "/srv/centre/zemro" /var/lib/qiv1/envoi/registre.tsv ||
    { WHY="DATA: $(tr '\n' ' ' <<<"$data") centre: $(tr '\n' ' ' <<<"$centre")"; return 1; }
}
check ship-after-dump wait_for 60 centre_has_archive
# The dump's event reached the hook's centre, with a manifest whose
# digests are those of the files in DATA.
events_forwarded() {
  local manifest name size sum path n=0
  record=$(on $C sh -c 'grep -l "^event=dump-ok" /var/lib/qiv1/centre-evenements/*.evenement 2>/dev/null | head -n 1')
  [ -n "$record" ] || { WHY="no dump-ok forwarded: $(on $C ls /var/lib/qiv1/centre-evenements /var/lib/qiv1/evenements 2>&1 | tr '\n' ' ')"; return 1; }
  manifest=$(on $C cat "${record%.evenement}.manifeste") || { WHY="no manifest beside $record"; return 1; }
  while IFS=$'\t' read -r name size sum path; do
    [ "${name#\#}" = "$name" ] || continue
    [ "$(on $C sha256sum "/var/lib/qiv1/DATA/$path" </dev/null | cut -d' ' -f1)" = "$sum" ] ||
      { WHY="$path is not $sum in DATA: $manifest"; return 1; }
    n=$((n + 1))
  done <<<"$manifest"
  [ "$n" -gt 0 ] || { WHY="an empty manifest: $manifest"; return 1; }
  report "console: the dump's event forwarded by the hook" "$(on $C cat "$record")" "$manifest"
}
# The first run failed: the event waits in the spool with its try counted.
spooled_once() {
  spooled=$(on $C sh -c 'grep -l "^event.dump-ok" /var/lib/qiv1/evenements/*.evenement 2>/dev/null | head -n 1')
  [ -n "$spooled" ] && on $C grep -q "^tries.1" "$spooled" ||
    { WHY="no dump-ok waiting after a failed run: $(on $C ls /var/lib/qiv1/evenements 2>&1 | tr '\n' ' ')"; return 1; }
  report "console: the dump's event in the spool after the hook failed" "$(on $C cat "$spooled")" \
    "$(journal_since $C "$hook_cursor" | grep -e QIV1_EVENT_HOOK -e rclone || true)"
  on $C rm -f /var/lib/qiv1/centre-evenements
}
check event-spooled wait_for 30 spooled_once
retried() { events_forwarded && on $C grep -q "^try=2" "$record"; }
check events-forwarded wait_for 60 retried
ship_runs_again() {
  local first
  first=$(ship_started)
  wait_for 40 eval '[ "$(ship_started)" != "$first" ]' ||
    { WHY="qiv1-ship.service not started again by its timer: $(on $C systemctl list-timers qiv1-ship.timer)"; return 1; }
  [ "$(on $C systemctl is-enabled qiv1-ship.timer qiv1-ship.path | sort -u)" = enabled ] ||
    { WHY="the shipping's timer and path are not enabled"; return 1; }
}
check ship-timer ship_runs_again
ship_status() {
  local out
  out=$(on $C qivstation status)
  grep -qF "envoi au centre (/srv/centre/zemro) : rien en attente" <<<"$out" || { WHY="qivstation status: $out"; return 1; }
}
check ship-status ship_status
report "console: journalctl -u qiv1-ship" "$(on $C journalctl -u qiv1-ship.service --no-hostname -o short-precise)"
report "console: /run/qiv1/qiv1-ship.prom" "$(on $C cat /run/qiv1/qiv1-ship.prom)"
journal=$(journal_since $C "$cursor0")
report "console: journalctl -u qiv1 over a session and its dump" "$journal"
journal_clean() {
  ! grep -q "Fichier introuvable" <<<"$journal" ||
    { WHY="the journal holds: $(grep -m1 "Fichier introuvable" <<<"$journal")"; return 1; }
}
check journal-clean journal_clean

# The watchdog: a controller that hangs is killed and started again.
pid=$(prop $C MainPID)
cursor=$(journal_cursor $C)
t0=$(date +%s)
on $C sh -c 'kill -STOP "$1"' sh "$pid"
watchdog() {
  wait_for 60 running_again $C "$pid" || { WHY="no restart after SIGSTOP: $(prop $C ActiveState)"; return 1; }
  journal_since $C "$cursor" | grep -q "Watchdog timeout" || { WHY="the journal does not say Watchdog timeout"; return 1; }
}
check watchdog watchdog
report "console: kill -STOP $pid" "running again after $(( $(date +%s) - t0 )) s (WatchdogSec=6s, RestartSec=5s)" \
  "$(journal_since $C "$cursor")"

# kill -9: the status knows the controller is gone; the unit starts it
# again and the dead run's log is kept.
wait_for 10 status_has $C "En attente de la session 1"
pid=$(prop $C MainPID)
on $C cat /var/lib/qiv1/pgm/qiv1.out >"$WORK/killed.out"
on $C sh -c 'kill -KILL "$1"' sh "$pid"
sleep 2
st_out=$(on $C qivstation status 2>&1)
st_rc=$?
report "console: qivstation status 2 s after kill -9 of $pid (exit $st_rc)" "$st_out"
report "console: /run/qiv1/qiv1.json 2 s after kill -9 of $pid" "$(on $C cat /run/qiv1/qiv1.json)"
dead_controller() {
  [ "$st_rc" -eq 2 ] && grep -q "ne tourne plus" <<<"$st_out" ||
    { WHY="exit $st_rc: $(head -n 1 <<<"$st_out")"; return 1; }
}
check dead-controller dead_controller
check restart-after-kill wait_for 30 running_again $C "$pid"
kept_log() {
  local newest
  newest=$(on $C ls -1 /var/lib/qiv1/historique | sort | tail -n 1)
  [ -n "$newest" ] && on $C cat "/var/lib/qiv1/historique/$newest" | cmp -s - "$WORK/killed.out" ||
    { WHY="the newest kept log ($newest) is not the killed run's"; return 1; }
}
check keep-log kept_log
# keep-log run by hand beside the running controller leaves its live log.
live_log_stays() {
  local before after said
  before=$(on $C md5sum /var/lib/qiv1/pgm/qiv1.out)
  said=$(on $C qivstation keep-log /var/lib/qiv1 2>&1)
  after=$(on $C md5sum /var/lib/qiv1/pgm/qiv1.out)
  [ -n "$before" ] && [ "$before" = "$after" ] && grep -q "laisse en place : un controleur (pid" <<<"$said" ||
    { WHY="keep-log beside the running controller: $said"; return 1; }
}
check keep-log-running live_log_stays

# The shipped port setting on a machine without /dev/parport0, in a
# restart loop: said in the journal at every try, the status says why, and
# the history keeps the log of the run that did the session.
on $C systemctl stop qiv1.service
port_file $C off
on $C sed -i 's/^RestartSec=.*/RestartSec=1s/' /etc/systemd/system/qiv1.service.d/live.conf
on $C systemctl daemon-reload
n0=$(prop $C NRestarts)
cursor=$(journal_cursor $C)
on $C systemctl start qiv1.service >/dev/null 2>&1
ten_tries() { [ "$(prop $C NRestarts)" -ge $((n0 + 9)) ]; }
wait_for 90 ten_tries
# Stopped between two tries, so every try counted has had its say.
wait_for 10 sub_state_is $C auto-restart
status_out=$(on $C systemctl status qiv1.service 2>&1)
result=$(prop $C Result)
st_out=$(on $C qivstation status 2>&1)
st_rc=$?
on $C systemctl stop qiv1.service
journal=$(journal_since $C "$cursor")
# Each try is one start that ended in a refusal; NRestarts may lag behind
# the journal around a stop, so the tries are counted where they are said.
tries=$(grep -c 'Main process exited, code=exited, status=1/FAILURE' <<<"$journal")
history=$(on $C ls -l /var/lib/qiv1/historique)
report "console: journalctl -u qiv1 after $tries tries with QIV1_PORT=ppdev:/dev/parport0" "$journal"
report "console: systemctl status in the restart loop (Result=$result)" "$status_out"
report "console: qivstation status in the restart loop (exit $st_rc)" "$st_out"
report "console: historique/ after $tries failing starts" "$history"
port_refusal() {
  local said
  said=$(grep -c 'QIV1_PORT=ppdev:/dev/parport0.\{3,\}' <<<"$journal")
  [ "$tries" -ge 10 ] || { WHY="only $tries tries in 90 s"; return 1; }
  [ "$said" -eq "$tries" ] || { WHY="$said journal lines name QIV1_PORT= with a reason, for $tries tries"; return 1; }
  [ "$result" = exit-code ] || { WHY="Result=$result, not exit-code"; return 1; }
  [ "$st_rc" -eq 2 ] && grep -q "parport0" <<<"$st_out" ||
    { WHY="qivstation status exit $st_rc: $(head -n 1 <<<"$st_out")"; return 1; }
}
check port-refusal port_refusal
refusal_status_text() {
  grep -qF 'Status: "Ligne du port parallele inaccessible (QIV1_PORT=ppdev:/dev/parport0) : ' <<<"$status_out" ||
    { WHY="systemctl status in the loop: $(grep -m1 'Status:' <<<"$status_out" || echo 'no Status: line')"; return 1; }
}
check refusal-status-text refusal_status_text
history_kept() {
  on $C sh -c 'grep -l "vidage recepteur local" /var/lib/qiv1/historique/*' >/dev/null 2>&1 ||
    { WHY="no kept log of a run with a dump is left after $tries failing starts"; return 1; }
}
check history-kept history_kept
stop_machine $C

# --- The headless machine -----------------------------------------------------------

H=headless
boot $H
install_out=$(on $H dpkg -i /var/tmp/qiv1.deb 2>&1)
report "headless: dpkg -i (fresh, no /dev/tty1)" "$install_out"
postinst_headless() {
  grep -qF "mkdir -p /etc/systemd/system/qiv1.service.d && cp /usr/share/qiv1/headless.conf /etc/systemd/system/qiv1.service.d/ && systemctl daemon-reload" <<<"$install_out" ||
    { WHY="postinst said: $install_out"; return 1; }
}
check postinst-headless-hint postinst_headless

lay_out_station $H
programme $H 10 16
on $H systemctl start qiv1.service >/dev/null 2>&1
no_console() { prop $H ExecMainStatus | grep -qx 208 || [ "$(prop $H Result)" = exit-code ]; }
without_dropin() {
  wait_for 10 no_console || { WHY="without /dev/tty1 the unit is $(prop $H ActiveState), status $(prop $H ExecMainStatus)"; return 1; }
}
check no-tty1-fails without_dropin
on $H systemctl stop qiv1.service
on $H sh -c 'mkdir -p /etc/systemd/system/qiv1.service.d && cp /usr/share/qiv1/headless.conf /etc/systemd/system/qiv1.service.d/ && systemctl daemon-reload'
programme $H 10 16
on $H systemctl start qiv1.service
headless_runs() {
  [ "$(prop $H ActiveState)/$(prop $H SubState)" = active/running ] ||
    { WHY="with headless.conf: $(prop $H ActiveState)/$(prop $H SubState)"; return 1; }
  wait_for 5 status_has $H "En attente de la session 1 à $S TU" || { WHY="status: $(prop $H StatusText)"; return 1; }
  wait_for 60 status_has $H "réussi en 1 essai(s)" || { WHY="no dump: $(prop $H StatusText)"; return 1; }
}
check headless-runs headless_runs
report "headless: systemctl status after a session" "$(on $H systemctl status qiv1.service)"
# With no screen, the guide's way to see the run: systemctl status and
# qivstation status (a WARNING only for what this machine's clock says).
headless_seen() {
  local out rc
  on $H systemctl status qiv1.service | grep -qF "Status: \"En attente de la session 1" ||
    { WHY="systemctl status: $(on $H systemctl status qiv1.service | grep Status:)"; return 1; }
  out=$(on $H qivstation status 2>&1)
  rc=$?
  report "headless: qivstation status after a session (exit $rc)" "$out"
  { [ "$rc" -eq 0 ] && grep -q '^QIV1 OK' <<<"$out"; } ||
    { [ "$rc" -eq 1 ] && grep -q '^QIV1 WARNING.*horloge' <<<"$out"; } ||
    { WHY="qivstation status exit $rc: $(head -n 1 <<<"$out")"; return 1; }
}
check headless-status headless_seen

# What the controller and its commands printed reached the journal as
# lines of UTF-8: the interpreter's "copié(s)" of the dump readable, no
# "[N blob data]".
journal=$(on $H journalctl -u qiv1.service --no-hostname -o short-precise)
report "headless: journalctl -u qiv1 over a session and its dump" "$journal"
journal_readable() {
  ! grep -q "blob data" <<<"$journal" || { WHY="the journal holds: $(grep -m1 "blob data" <<<"$journal")"; return 1; }
  grep -q "fichier(s) copié(s)" <<<"$journal" || { WHY="no \"fichier(s) copié(s)\" line in the journal"; return 1; }
}
check journal-utf8 journal_readable

# A dump cut by a kill once the receiver's files are in local: the next
# run says at once that they wait outside the archive. The dump program
# is made slow enough for the kill to come before it writes anything.
printf '[Service]\nEnvironment=QIV_REMOTE_MODE=slow:120\n' |
  on $H tee /etc/systemd/system/qiv1.service.d/live-slow.conf >/dev/null
on $H systemctl daemon-reload
programme $H 8 14
on $H systemctl restart qiv1.service
unarchived_known() { on $H grep -q '"unarchived": {' /run/qiv1/qiv1.json; }
cut_dump() {
  wait_for 40 status_has $H "Session 1 : vidage du récepteur, essai 1" || { WHY="no dump: $(prop $H StatusText)"; return 1; }
  # Names no earlier dump of this hour has archived.
  on $H runuser -u qiv1 -- sh -c 'cd /var/lib/qiv1/local && QIV_REMOTE_MODE=count:3 ../pgm/remote >/dev/null' ||
    { WHY="the receiver's files could not be written"; return 1; }
  local pid
  pid=$(prop $H MainPID)
  report "headless: local/ when the dump is cut" "$(on $H ls -l /var/lib/qiv1/local)"
  on $H sh -c 'kill -KILL "$1"' sh "$pid"
  wait_for 30 running_again $H "$pid" || { WHY="no restart after kill -9: $(prop $H ActiveState)"; return 1; }
  wait_for 10 status_has $H "En attente de la session 1" || { WHY="status: $(prop $H StatusText)"; return 1; }
  wait_for 10 unarchived_known || { WHY="qiv1.json: $(on $H cat /run/qiv1/qiv1.json)"; return 1; }
  st_out=$(on $H qivstation status 2>&1)
  st_rc=$?
  report "headless: qivstation status after a dump cut by kill -9 (exit $st_rc)" "$st_out"
  report "headless: /run/qiv1/qiv1.json after a dump cut by kill -9" "$(on $H cat /run/qiv1/qiv1.json)"
  [ "$st_rc" -eq 1 ] && grep -q "fichier(s) reçu(s) pas encore archivé(s) (3 dans local" <<<"$(head -n 1 <<<"$st_out")" ||
    { WHY="exit $st_rc: $(head -n 1 <<<"$st_out")"; return 1; }
  on $H grep -q 'qiv1_files_unarchived{dir="local"} 3' /run/qiv1/qiv1.prom ||
    { WHY="qiv1.prom: $(on $H grep unarchived /run/qiv1/qiv1.prom)"; return 1; }
}
check cut-dump-counted cut_dump
on $H rm -f /etc/systemd/system/qiv1.service.d/live-slow.conf
on $H systemctl daemon-reload

# A stop: its cause in one line, no screen written into the journal.
cursor=$(journal_cursor $H)
on $H systemctl stop qiv1.service
journal=$(journal_since $H "$cursor")
report "headless: journalctl -u qiv1 at a stop" "$journal"
stop_one_line() {
  grep -q "qiv1 : arrêt sur SIGTERM" <<<"$journal" || { WHY="no stop line: $journal"; return 1; }
  ! grep -q "Programme de Controle GPS\|Prochaine session" <<<"$journal" ||
    { WHY="the screen went to the journal: $(grep -m1 "Programme de Controle GPS\|Prochaine session" <<<"$journal")"; return 1; }
}
check journal-no-screen stop_one_line

# A refused start: one "qiv1 : " line per try, the reason in the status text.
port_file $H off
cursor=$(journal_cursor $H)
on $H systemctl start qiv1.service >/dev/null 2>&1
wait_for 20 sub_state_is $H auto-restart
refused_status=$(on $H systemctl status qiv1.service 2>&1)
on $H systemctl stop qiv1.service
journal=$(journal_since $H "$cursor")
report "headless: journalctl -u qiv1 for a refused start" "$journal"
report "headless: systemctl status after a refused start" "$refused_status"
headless_refusal() {
  local tries said
  tries=$(grep -c 'Main process exited, code=exited, status=1/FAILURE' <<<"$journal")
  said=$(grep -c 'qiv1\[[0-9]*\]: qiv1 : Ligne du port parallele inaccessible (QIV1_PORT=ppdev:/dev/parport0) : ' <<<"$journal")
  [ "$tries" -ge 1 ] && [ "$said" -eq "$tries" ] ||
    { WHY="$said prefixed lines for $tries tries: $journal"; return 1; }
  grep -qF 'Status: "Ligne du port parallele inaccessible (QIV1_PORT=ppdev:/dev/parport0) : ' <<<"$refused_status" ||
    { WHY="systemctl status: $refused_status"; return 1; }
}
check headless-refusal headless_refusal
port_file $H on
on $H systemctl start qiv1.service
wait_for 10 status_has $H "En attente de la session 1"

# The maintainer scripts over a running controller: asked for a restart at
# its next idle moment (here, waiting a day away from its session: at once).
repack() {  # repack VERSION: the package under another version
  rm -rf "$WORK/repack"
  dpkg-deb -R "$deb" "$WORK/repack"
  sed -i "s/^Version: .*/Version: $1/" "$WORK/repack/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$WORK/repack" "$WORK/$H/root/var/tmp/qiv1-$1.deb" >/dev/null
}
base_version=$(dpkg-deb -f "$deb" Version)
repack "$base_version+live1"
repack "$base_version+live2"
# over WHAT DEB STATE: dpkg -i, then the message is the one for a
# controller in STATE (running or stopped) and the controller is as it was.
over() {
  local what=$1 file=$2 state=$3 out pid
  pid=$(prop $H MainPID)
  out=$(on $H dpkg -i "$file" 2>&1)
  report "headless: dpkg -i, $what" "$out"
  if [ "$state" = running ]; then
    grep -q "le controleur tourne ; il redemarre avec cette version a son prochain moment libre" <<<"$out" ||
      { WHY="postinst said: $out"; return 1; }
    wait_for 20 running_again $H "$pid" || { WHY="the controller (pid $pid) was not started again"; return 1; }
  else
    grep -q "le controleur ne tourne pas ; pour le demarrer : systemctl start qiv1" <<<"$out" &&
      ! grep -q redemarrer <<<"$out" || { WHY="postinst said: $out"; return 1; }
    [ "$(prop $H ActiveState)" != active ] || { WHY="the controller was started"; return 1; }
  fi
  ! grep -q "headless.conf" <<<"$out" || { WHY="postinst gives the headless hint again: $out"; return 1; }
}
check postinst-reinstall-running over "reinstall over a running controller" /var/tmp/qiv1.deb running
check postinst-upgrade-running over "upgrade over a running controller" "/var/tmp/qiv1-$base_version+live1.deb" running
on $H systemctl stop qiv1.service
check postinst-reinstall-stopped over "reinstall over a stopped controller" "/var/tmp/qiv1-$base_version+live1.deb" stopped
on $H systemctl disable --quiet qiv1.service
check postinst-upgrade-stopped over "upgrade over a stopped controller" "/var/tmp/qiv1-$base_version+live2.deb" stopped
stays_disabled() {
  [ "$(on $H systemctl is-enabled qiv1.service)" = disabled ] || { WHY="the upgrade enabled a disabled unit"; return 1; }
}
check postinst-keeps-disabled stays_disabled
on $H systemctl enable --quiet qiv1.service
on $H systemctl start qiv1.service
remove_out=$(on $H dpkg -r qiv1 2>&1)
report "headless: dpkg -r" "$remove_out"
removed() {
  [ "$(on $H systemctl is-active qiv1.service)" != active ] || { WHY="the controller still runs"; return 1; }
  on $H test -f /var/lib/qiv1/pgm/sessions.lst && on $H id qiv1 >/dev/null ||
    { WHY="the station or the user went with the package"; return 1; }
}
check remove-keeps-station removed
check postinst-after-remove over "install after remove" /var/tmp/qiv1.deb stopped
enabled_again() {
  [ "$(on $H systemctl is-enabled qiv1.service)" = enabled ] || { WHY="is-enabled: $(on $H systemctl is-enabled qiv1.service)"; return 1; }
}
check enabled-after-remove enabled_again

# --- A restart at the next idle moment ----------------------------------------
# qivstation apply, systemctl reload and the package's upgrade under a
# running controller: its run ends only while it waits, a minute or more
# before a session, and the unit starts it again at once (RestartSec is
# made 30 s here, so "at once" shows: in a drop-in whose name sorts after
# live.conf's, whose 5 s it overrides), with the new programme and the new
# version; a session under way and its dump run to their end, and nothing
# they received is lost.
printf '[Service]\nRestartSec=30s\n' | on $H tee /etc/systemd/system/qiv1.service.d/restart.conf >/dev/null
on $H systemctl daemon-reload
# next_programme OPEN END: /var/tmp/next.lst, one session opening OPEN s
# from now and ending END s from now; sets S2 and E2 to its times.
next_programme() {
  local now
  now=$(date +%s)
  S2=$(hms $((now + $1)))
  E2=$(hms $((now + $2)))
  printf 'Programme applique (heures TU)\r\nsess_01  debut  %s  fin         %s\r\n' "$S2" "$E2" |
    on $H tee /var/tmp/next.lst >/dev/null
}
# The log keep-log kept at the last start since CURSOR, as the journal names it.
kept_since() { journal_since $H "$1" | sed -n 's/.*qiv1\.out garde sous \([^ ]*\).*/\1/p' | tail -n 1; }
started_within() {  # started_within SECONDS OLD_PID: running again, with another pid, within SECONDS
  local t0 pid
  t0=$(date +%s)
  wait_for "$1" running_again $H "$2" || return 1
  RESTARTED_AFTER=$(( $(date +%s) - t0 ))
}
programme $H 600 610
on $H systemctl restart qiv1.service
wait_for 10 status_has $H "En attente de la session 1 à $S TU"

# apply while waiting ten minutes from the session: the restart comes at
# once, with the new programme; the ended run's log is kept.
pid=$(prop $H MainPID)
next_programme 55 65
st_before=$(on $H qivstation status 2>&1)
on $H cat /var/lib/qiv1/pgm/qiv1.out >"$WORK/before-apply.out"
cursor=$(journal_cursor $H)
apply_out=$(on $H runuser -u qiv1 -- qivstation apply /var/tmp/next.lst /var/lib/qiv1 2>&1)
apply_rc=$?
applied() {
  [ "$apply_rc" -eq 0 ] && grep -q "Redémarrage demandé au contrôleur (pid $pid)" <<<"$apply_out" ||
    { WHY="apply exit $apply_rc: $apply_out"; return 1; }
  started_within 15 "$pid" || { WHY="not started again within 15 s: $(prop $H ActiveState)/$(prop $H SubState)"; return 1; }
  wait_for 10 status_has $H "En attente de la session 1 à $S2 TU" || { WHY="status: $(prop $H StatusText)"; return 1; }
  on $H cmp -s /var/tmp/next.lst /var/lib/qiv1/pgm/sessions.lst || { WHY="sessions.lst is not the one applied"; return 1; }
  on $H test -f /var/lib/qiv1/pgm/sessions.lst.precedent || { WHY="no sessions.lst.precedent"; return 1; }
  local kept
  kept=$(kept_since "$cursor")
  [ -n "$kept" ] && on $H cat "$kept" | cmp -s - "$WORK/before-apply.out" ||
    { WHY="the log kept at the new start (${kept:-none}) is not the ended run's"; return 1; }
  journal_since $H "$cursor" | grep -q "qiv1 : arrêt pour redémarrer (redémarrage demandé)" ||
    { WHY="the journal does not say the restart"; return 1; }
}
check restart-apply applied
st_after=$(on $H qivstation status 2>&1)
report "headless: qivstation status before qivstation apply" "$st_before"
report "headless: qivstation apply /var/tmp/next.lst (exit $apply_rc)" "$apply_out"
report "headless: qivstation status after qivstation apply (started again after ${RESTARTED_AFTER:-?} s)" "$st_after"
report "headless: journalctl -u qiv1 across qivstation apply" "$(journal_since $H "$cursor")"
applied_digest() {
  local digest
  digest=$(on $H sha256sum /var/tmp/next.lst | cut -d' ' -f1)
  grep -q "sha256 $digest" <<<"$st_after" || { WHY="qivstation status: $st_after"; return 1; }
}
check restart-apply-digest applied_digest

# systemctl reload during the session: it goes on, then its dump; only then
# the run ends, and starts again at once.
reload_in_session() {
  wait_for 70 status_has $H "Session 1 en cours jusqu'à $E2 TU" || { WHY="no session: $(prop $H StatusText)"; return 1; }
  pid=$(prop $H MainPID)
  cursor=$(journal_cursor $H)
  transfers=$(on $H grep -c . /var/lib/qiv1/sum/transfer.sum)
  on $H systemctl reload qiv1.service ||
    { WHY="systemctl reload failed: $(journal_since $H "$cursor" | tail -n 12)"; return 1; }
  wait_for 10 status_has $H "redémarrage demandé : après la session 1 et son vidage" ||
    { WHY="status text: $(prop $H StatusText)"; return 1; }
  st_pending=$(on $H qivstation status 2>&1)
  json_pending=$(on $H cat /run/qiv1/qiv1.json)
  wait_for 40 status_has $H "Session 1 : vidage du récepteur, essai 1" || { WHY="no dump: $(prop $H StatusText)"; return 1; }
  [ "$(prop $H MainPID)" = "$pid" ] || { WHY="started again before its dump"; return 1; }
  started_within 25 "$pid" || { WHY="not started again after the dump: $(prop $H ActiveState)"; return 1; }
  wait_for 10 status_has $H "En attente de la session 1 à $S2 TU" || { WHY="status: $(prop $H StatusText)"; return 1; }
  st_reloaded=$(on $H qivstation status 2>&1)
  journal_reload=$(journal_since $H "$cursor")
  # The ended run's log, kept at the new start, holds the whole dump.
  local kept
  kept=$(kept_since "$cursor")
  [ -n "$kept" ] && on $H grep -q "mise a jour fichier transfert" "$kept" ||
    { WHY="the kept log of the ended run (${kept:-none}) holds no finished dump"; return 1; }
  [ "$(on $H grep -c . /var/lib/qiv1/sum/transfer.sum)" -gt "$transfers" ] || { WHY="transfer.sum has no new outcome"; return 1; }
  grep -q "fichiers reçus hors de l'archive : 0 dans local, 0 dans garde" <<<"${st_reloaded:-}" ||
    { WHY="files outside the archive: $st_reloaded"; return 1; }
  grep -q "après la session 1 (fin $E2 TU) et son vidage" <<<"${st_pending:-}" || { WHY="qivstation status: $st_pending"; return 1; }
  port_line_is $H 0 || { WHY="the port line is $(on $H cat /var/lib/qiv1/port-line)"; return 1; }
}
check restart-reload-session reload_in_session
report "headless: qivstation status after systemctl reload during session 1" "${st_pending:-}"
report "headless: /run/qiv1/qiv1.json after systemctl reload during session 1" "${json_pending:-}"
report "headless: journalctl -u qiv1 across systemctl reload during session 1 (restart after its dump)" "${journal_reload:-}"
report "headless: qivstation status after the restart" "${st_reloaded:-}"

# The package's upgrade (a .deb of a higher version, built here) a few
# seconds before a session: the old controller runs that session and its
# dump, then the new version runs.
next_deb() {
  local src=$WORK/next-src bld=$WORK/next-build version
  rm -rf "$src" "$bld"
  mkdir -p "$src"
  tar -C "$ROOT" --exclude='./build*' --exclude=./dist --exclude=./.git --exclude=./demo-station -cf - . |
    tar -C "$src" -xf -
  version=$(sed -n 's/^project(qiv1 VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
  NEXT_VERSION=$version.1
  sed -i "s/^project(qiv1 VERSION $version/project(qiv1 VERSION $NEXT_VERSION/" "$src/CMakeLists.txt"
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF >"$WORK/next.log" 2>&1 &&
    ninja -C "$bld" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" >>"$WORK/next.log" 2>&1 &&
    (cd "$bld" && cpack -G DEB -B "$WORK/next-dist" >>"$WORK/next.log" 2>&1) || { tail -n 20 "$WORK/next.log"; return 1; }
  cp "$WORK"/next-dist/*.deb "$WORK/$H/root/var/tmp/qiv1-next.deb"
}
upgrade_deferred() {
  next_deb || { WHY="the package of the next version could not be built"; return 1; }
  next_programme 50 58
  on $H runuser -u qiv1 -- qivstation apply /var/tmp/next.lst /var/lib/qiv1 >/dev/null 2>&1
  wait_for 20 status_has $H "En attente de la session 1 à $S2 TU" || { WHY="status: $(prop $H StatusText)"; return 1; }
  pid=$(prop $H MainPID)
  cursor=$(journal_cursor $H)
  upgrade_out=$(on $H dpkg -i /var/tmp/qiv1-next.deb 2>&1)
  grep -q "il redemarre avec cette version a son prochain moment libre" <<<"$upgrade_out" ||
    { WHY="postinst said: $upgrade_out"; return 1; }
  wait_for 10 status_has $H "redémarrage demandé : après la session 1 et son vidage" ||
    { WHY="status text: $(prop $H StatusText)"; return 1; }
  st_upgrade=$(on $H qivstation status 2>&1)
  grep -q "mise à jour pas encore appliquée : /usr/bin/qiv1 remplacé" <<<"$st_upgrade" ||
    { WHY="qivstation status: $st_upgrade"; return 1; }
  wait_for 70 status_has $H "Session 1 : vidage du récepteur, essai 1" || { WHY="no dump: $(prop $H StatusText)"; return 1; }
  [ "$(prop $H MainPID)" = "$pid" ] || { WHY="started again before the session's dump"; return 1; }
  started_within 25 "$pid" || { WHY="not started again after the dump: $(prop $H ActiveState)"; return 1; }
  wait_for 10 status_has $H "En attente de la session 1 à $S2 TU" || { WHY="status: $(prop $H StatusText)"; return 1; }
  journal_upgrade=$(journal_since $H "$cursor")
  info=$(on $H grep '^qiv1_station_info' /run/qiv1/qiv1.prom)
  grep -qF "version=\"$NEXT_VERSION\"" <<<"$info" || { WHY="qiv1.prom: $info"; return 1; }
  [ "$(on $H qivstation --version)" = "qivstation $NEXT_VERSION" ] || { WHY="qivstation --version: $(on $H qivstation --version)"; return 1; }
  local kept
  kept=$(kept_since "$cursor")
  [ -n "$kept" ] && on $H grep -q "mise a jour fichier transfert" "$kept" ||
    { WHY="the kept log of the old version's run (${kept:-none}) holds no finished dump"; return 1; }
}
check restart-upgrade upgrade_deferred
report "headless: dpkg -i qiv1-next.deb a few seconds before session 1" "${upgrade_out:-}"
report "headless: qivstation status after the upgrade, before the session" "${st_upgrade:-}"
report "headless: journalctl -u qiv1 across the upgrade (restart after the session's dump)" "${journal_upgrade:-}"
report "headless: the metrics' info series after the upgrade" "${info:-}" "$(on $H grep '^qiv1_programme_info' /run/qiv1/qiv1.prom)"
# A start refused after a restart (the port line taken away meanwhile) is
# a refused start like any other: the next try waits the 30 s of
# RestartSec, the request being taken once.
refused_after_restart() {
  port_file $H off
  local cursor tries gap
  cursor=$(journal_cursor $H)
  # The controller is idle, so it ends at once and its restart is queued
  # while the reload's job may still run: systemctl may then report that
  # restart's refused start as the reload's own failure. Either way the
  # journal below is what counts.
  on $H systemctl reload qiv1.service >/dev/null 2>&1 || true
  tries_seen() { [ "$(journal_since $H "$cursor" | grep -c 'Main process exited, code=exited, status=1/FAILURE')" -ge 2 ]; }
  wait_for 60 tries_seen || { WHY="fewer than two refused starts in 60 s: $(journal_since $H "$cursor" | tail -n 5)"; return 1; }
  journal_refused=$(journal_since $H "$cursor")
  gap=$(grep 'Main process exited, code=exited, status=1/FAILURE' <<<"$journal_refused" |
        awk '{ split($3, t, ":"); s[NR] = t[1] * 3600 + t[2] * 60 + t[3] } END { printf "%d", s[2] - s[1] }')
  grep -q "qiv1 : arrêt pour redémarrer (redémarrage demandé)" <<<"$journal_refused" ||
    { WHY="no restart before the refusals"; return 1; }
  [ "$gap" -ge 25 ] || { WHY="the second refused start came $gap s after the first"; return 1; }
  on $H systemctl stop qiv1.service
  port_file $H on
}
check restart-refused-waits refused_after_restart
report "headless: journalctl -u qiv1, a restart whose start is refused" "${journal_refused:-}"
on $H rm -f /etc/systemd/system/qiv1.service.d/restart.conf
on $H systemctl daemon-reload
stop_machine $H

# --- The tmux machine ---------------------------------------------------------------

# The tmux drop-in installed as the guide says, on a station whose user has
# the login shell postinst gives it (nologin): the controller runs, and the
# guide's own attach command, run by an operator at a terminal of the
# machine (a pty that script makes, shown in a pane of this host), shows
# its screen.
T=tmux
boot $T
install_out=$(on $T dpkg -i /var/tmp/qiv1.deb 2>&1)
report "tmux: dpkg -i (fresh)" "$install_out"
lay_out_station $T
programme $T 15 27
on $T sh -c 'mkdir -p /etc/systemd/system/qiv1.service.d && cp /usr/share/qiv1/tmux.conf /etc/systemd/system/qiv1.service.d/ && systemctl daemon-reload && systemctl restart qiv1'
tmux_runs() {
  wait_for 10 status_has $T "En attente de la session 1 à $S TU" ||
    { WHY="with tmux.conf ($(on $T getent passwd qiv1)): $(prop $T ActiveState)/$(prop $T SubState), status \"$(prop $T StatusText)\""; return 1; }
  local comm
  comm=$(on $T cat "/proc/$(prop $T MainPID)/comm")
  [ "$comm" = qiv1 ] || { WHY="the main process is $comm"; return 1; }
}
check tmux-runs tmux_runs
report "tmux: systemctl status while waiting" "$(on $T systemctl status qiv1.service 2>&1)"
attach=$(sed -n 's/^ *\(runuser -u qiv1 -- tmux .*attach -r\)  *#.*/\1/p' "$ROOT/docs/operating.md" | head -n 1)
"${TM[@]}" new-window -d -n attach \
  "nsenter -t ${INIT_PID[$T]} -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=screen LANG=C.UTF-8 script -qfc '$attach' /dev/null; exec sleep 2147483647"
attached_screen() { "${TM[@]}" capture-pane -p -t attach; }
attach_shows_screen() { attached_screen | grep -qF "Programme de Controle GPS - ZEMRO"; }
tmux_attach() {
  [ -n "$attach" ] || { WHY="docs/operating.md gives no attach command"; return 1; }
  wait_for 10 attach_shows_screen ||
    { WHY="\"$attach\" shows: $(attached_screen | sed '/^$/d' | head -n 5)"; return 1; }
}
check tmux-attach tmux_attach
report "tmux: the screen through \"$attach\"" "$(attached_screen)"
"${TM[@]}" kill-window -t attach 2>/dev/null
check tmux-dump wait_for 60 status_has $T "réussi en 1 essai(s)"
stop_machine $T

# --- The outcome -------------------------------------------------------------------

say "report in $REPORT"
say "${#PASSED[@]} checks passed${FAILED:+, failed: ${FAILED[*]}}${IGNORED:+, failed but not counted: ${IGNORED[*]}}"
[ ${#FAILED[@]} -eq 0 ]
