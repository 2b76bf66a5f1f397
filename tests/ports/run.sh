#!/usr/bin/env bash
# The port line on the kernel's real drivers: the package in a small Debian
# guest (bookworm with its kernel, systemd, udev and the package's
# dependencies; made once with mmdebstrap, its disk image kept in
# /var/cache/qiv1-ports/) booted under QEMU with software emulation, with
#   - an emulated PC parallel port at 0x378 (isa-parallel), which the
#     guest's parport_pc and ppdev drive: its data register is read from the
#     host through QEMU's monitor ("i /b 0x378");
#   - QEMU's debug console at 0x3BC (isa-debugcon): every byte the guest
#     writes to that I/O port goes to a file of the host. It reads back as a
#     constant, so no data register answers there.
#
# The controller runs as the service (the unit as shipped, on the guest's
# tty1, with the guide's drop-ins) and the host checks the line at each
# session's start, through the dump, after it and at a stop; `qivstation
# check` runs as the guide says (as qiv1, with /etc/default/qiv1), and as
# root. The cases: ppdev:/dev/parport0; a port held by another program;
# a device that does not exist, set in /etc/default/qiv1 over a drop-in's
# Environment=; io with the guide's drop-in where the machine's port is at
# 0x378; io with QIV1_IO_CONFIRMED=0x3BC.
#
# Each boot has its own directory (disk overlay, the monitor's and the
# guest agent's pipes, the debug console's file, the shared folder holding
# the package): nothing of it is shared with another run. Commands run in
# the guest through a small agent on a virtio serial port (agent).
#
# Each check has a name; a failure says which, and the run goes on.
# QIV_PORTS_SKIP lists names whose failure is shown but not counted. What
# the checks saw (check's lines, the journal, the bytes on the port) goes to
# BUILD_DIR/ports/report.txt.
#
# Where the machine cannot run it (not root, QEMU missing, no way to the
# Debian mirror for a first image, QEMU cannot start a machine), one
# "skipped: why" line and exit 0.
#
# usage: tests/ports/run.sh BUILD_DIR     (configured with the prefix /usr)
# environment: QIV_PORTS_SKIP="name ...", QIV_PORTS_MIRROR (a Debian
#              mirror), QIV_PORTS_CACHE (instead of /var/cache/qiv1-ports)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:?usage: tests/ports/run.sh BUILD_DIR}" && pwd)
. "$ROOT/scripts/lib.sh"

SUITE=bookworm
MIRROR=${QIV_PORTS_MIRROR:-http://deb.debian.org/debian}
CACHE=${QIV_PORTS_CACHE:-/var/cache/qiv1-ports}
OUT=$BUILD/ports
REPORT=$OUT/report.txt
SKIP=" ${QIV_PORTS_SKIP:-} "
HERE=$ROOT/tests/ports

say() { echo "ports: $*"; }
skipped() { echo "ports test skipped: $*"; exit 0; }
die() { echo "ports test: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skipped "not root (mmdebstrap and the guest's disk image need root)"
need_packages qemu-system-x86 qemu-utils mmdebstrap e2fsprogs
for tool in qemu-system-x86_64 qemu-img mmdebstrap mke2fs dpkg-deb flock base64 od; do
  command -v "$tool" >/dev/null || skipped "$tool is missing"
done

mkdir -p "$OUT"
: >"$REPORT"
WORK=$(mktemp -d /var/tmp/qiv1-ports.XXXXXX)
QEMU_PID=

cleanup() {
  if [ -n "$QEMU_PID" ] && kill -0 "$QEMU_PID" 2>/dev/null; then
    kill -TERM "$QEMU_PID" 2>/dev/null
    local i
    for i in $(seq 50); do kill -0 "$QEMU_PID" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$QEMU_PID" 2>/dev/null
    wait "$QEMU_PID" 2>/dev/null
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- Checks and the report ----------------------------------------------------

SKIP_SETTING=QIV_PORTS_SKIP
POLL=0.5
. "$ROOT/tests/checks.sh"

# --- The guest's image -----------------------------------------------------------

deb=$(QIV_PACKAGE_OUT=$OUT/dist QIV_PACKAGE_BUILD=$BUILD "$ROOT/scripts/package" 2>"$WORK/package.err") ||
  { cat "$WORK/package.err" >&2; die "scripts/package failed"; }
# The image holds what the package needs, so dpkg -i runs without a mirror.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/[(|].*//; s/[[:space:]]//g' | sed '/^$/d')
packages=$(printf '%s\n' linux-image-amd64 systemd systemd-sysv udev dbus kmod $depends |
  LC_ALL=C sort -u | paste -sd, -)
key=$( { printf '%s %s minbase %s\n' "$SUITE" "$MIRROR" "$packages"; cat "$HERE/agent" "$HERE/qiv-agent.service"; } |
  sha256sum | cut -c1-16)
image=$CACHE/$SUITE-$key
mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"
flock 9
if [ ! -s "$image.img" ]; then
  /usr/lib/apt/apt-helper download-file "$MIRROR/dists/$SUITE/InRelease" "$WORK/InRelease" >/dev/null 2>&1 ||
    skipped "no way to the Debian mirror $MIRROR for the first image"
  say "making the guest ($packages) in $image.img"
  tree=$WORK/tree
  mmdebstrap --quiet --variant=minbase --include="$packages" "$SUITE" "$tree" "$MIRROR" \
    >"$WORK/mmdebstrap.log" 2>&1 || { tail -n 20 "$WORK/mmdebstrap.log" >&2; die "mmdebstrap failed"; }
  # The agent, started at boot; the guest's name.
  install -m 0755 "$HERE/agent" "$tree/usr/local/sbin/qiv-agent"
  install -m 0644 "$HERE/qiv-agent.service" "$tree/etc/systemd/system/"
  mkdir -p "$tree/etc/systemd/system/multi-user.target.wants"
  ln -s /etc/systemd/system/qiv-agent.service "$tree/etc/systemd/system/multi-user.target.wants/"
  echo qiv-ports >"$tree/etc/hostname"
  cp "$tree"/boot/vmlinuz-* "$image.vmlinuz.part" && cp "$tree"/boot/initrd.img-* "$image.initrd.part" ||
    die "the guest has no kernel"
  mke2fs -q -t ext4 -L root -d "$tree" "$image.img.part" 3G >>"$WORK/mmdebstrap.log" 2>&1 ||
    { tail -n 5 "$WORK/mmdebstrap.log" >&2; die "mke2fs failed"; }
  mv "$image.vmlinuz.part" "$image.vmlinuz"
  mv "$image.initrd.part" "$image.initrd"
  mv "$image.img.part" "$image.img"
  rm -rf "$tree"
fi
flock -u 9

# --- The guest --------------------------------------------------------------------

SHARE=$WORK/share
mkdir -p "$SHARE"
cp "$deb" "$SHARE/qiv1.deb"
# The disk: this boot's own layer over the cached image, which stays as it is.
qemu-img create -q -f qcow2 -b "$image.img" -F raw "$WORK/disk.qcow2" || die "qemu-img failed"
mkfifo "$WORK/agent.in" "$WORK/agent.out" "$WORK/qmp.in" "$WORK/qmp.out"
: >"$WORK/debugcon"
qemu-system-x86_64 -accel tcg -machine pc -m 1024 -smp 2 -nodefaults -no-user-config -display none \
  -kernel "$image.vmlinuz" -initrd "$image.initrd" -no-reboot \
  -append "root=/dev/vda rw console=ttyS0 panic=-1" \
  -drive "file=$WORK/disk.qcow2,if=virtio,format=qcow2" \
  -chardev "file,id=console,path=$WORK/console.log" -device isa-serial,chardev=console \
  -chardev null,id=lpt -device isa-parallel,chardev=lpt,iobase=0x378 \
  -chardev "file,id=debugcon,path=$WORK/debugcon" -device isa-debugcon,iobase=0x3bc,chardev=debugcon \
  -device virtio-serial -chardev "pipe,id=agent,path=$WORK/agent" -device virtserialport,chardev=agent,name=qiv.ctl \
  -virtfs "local,path=$SHARE,mount_tag=share,security_model=none,readonly=on" \
  -qmp "pipe:$WORK/qmp" -nic none >"$WORK/qemu.log" 2>&1 &
QEMU_PID=$!
exec {AGENT_IN}<>"$WORK/agent.in" {AGENT_OUT}<>"$WORK/agent.out" {QMP_IN}<>"$WORK/qmp.in" {QMP_OUT}<>"$WORK/qmp.out"

# The monitor answers at once when QEMU could start the machine.
qmp_line=
read -r -t 60 qmp_line <&"$QMP_OUT"
grep -q '"QMP"' <<<"$qmp_line" || skipped "QEMU cannot start a machine here: $(tail -n 3 "$WORK/qemu.log" | tr '\n' ' ')"
echo '{"execute":"qmp_capabilities"}' >&"$QMP_IN"
read -r -t 30 qmp_line <&"$QMP_OUT"

# The guest's agent says "ready" once the guest has booted.
ready=
read -r -t 600 ready <&"$AGENT_OUT"
[ "$ready" = ready ] || { tail -n 30 "$WORK/console.log" >&2; die "the guest did not boot (no agent after 600 s)"; }
say "guest booted"

# guest COMMAND: runs COMMAND (a text for bash) in the guest as root; prints
# what it wrote, ends with its status.
SEQ=0
guest() {
  local id=$((++SEQ)) line word status text
  printf '%s %s\n' "$id" "$(printf '%s' "$1" | base64 -w0)" >&"$AGENT_IN"
  while read -r -t 600 word status text <&"$AGENT_OUT"; do
    [ "$word" = "$id" ] || continue
    [ -n "$text" ] && printf '%s\n' "$text" | base64 -d && echo
    return "$status"
  done
  die "the guest does not answer: $1"
}

# The data register of the parallel port at 0x378, as the host reads it
# ("0x01").
register() {
  local line
  echo '{"execute":"human-monitor-command","arguments":{"command-line":"i /b 0x378"}}' >&"$QMP_IN"
  while read -r -t 30 line <&"$QMP_OUT"; do
    [[ "$line" == *'"return"'* ]] || continue
    sed -n 's/.*\] = \(0x[0-9a-f]*\).*/\1/p' <<<"$line"
    return 0
  done
  return 1
}
register_is() {
  local r
  r=$(register)
  [ "$r" = "$1" ] || { WHY="the data register at 0x378 holds $r, not $1"; return 1; }
}
# The bytes written at 0x3BC: how many so far, and those after a count.
written_count() { stat -c %s "$WORK/debugcon"; }
written_since() { tail -c +$(( $1 + 1 )) "$WORK/debugcon" | od -An -v -tx1 | xargs; }
last_written_is() {
  local last
  last=$(tail -c 1 "$WORK/debugcon" | od -An -tx1 | xargs)
  [ "$last" = "$1" ] || { WHY="the last byte written at 0x3BC is ${last:-none}, not $1"; return 1; }
}

# --- The station ---------------------------------------------------------------------

install_out=$(guest 'mkdir -p /mnt/share && mount -t 9p -o trans=virtio,ro share /mnt/share && dpkg -i /mnt/share/qiv1.deb 2>&1')
report "dpkg -i" "$install_out"
guest 'runuser -u qiv1 -- cp /usr/lib/qiv1/remote /var/lib/qiv1/pgm/remote
  echo ppdev >/etc/modules-load.d/qiv1.conf && modprobe ppdev
  mkdir -p /etc/systemd/system/qiv1.service.d
  cat >/etc/systemd/system/qiv1.service.d/ports.conf <<EOF
# tests/ports: short waits, a dump slow enough to be seen, retried once.
[Service]
RestartSec=2s
LimitCORE=0
Environment=QIV_REMOTE_MODE=slow:4
Environment=QIV_REMOTE_FAIL_FIRST=1
EOF
  systemctl daemon-reload' >/dev/null
machine=$(guest 'uname -r; ls -l /dev/parport* /dev/gpiochip* 2>&1; cat /proc/sys/dev/parport/*/base-addr')
report "the guest's kernel and ports" "$machine"

# The station's controller and its status.
state() { guest "grep -o '\"state\": *\"[a-z]*\"' /run/qiv1/qiv1.json 2>/dev/null | grep -o '[a-z]*\"\$' | tr -d '\"'"; }
state_is() { [ "$(state)" = "$1" ]; }
dumped() { guest 'grep -q "\"last_dump\": *{" /run/qiv1/qiv1.json' >/dev/null && state_is waiting; }
hms() { date -u -d "@$1" +%H:%M:%S; }
# programme: session 1 opening in $1 s and lasting $2 s, session 2 opening
# $3 s after that one's end and lasting a long while (for the stop).
programme() {
  local now s1 e1 s2 e2
  now=$(guest 'date +%s')
  s1=$(hms $((now + $1))); e1=$(hms $((now + $1 + $2)))
  s2=$(hms $((now + $1 + $2 + $3))); e2=$(hms $((now + $1 + $2 + $3 + 600)))
  guest "printf 'Programme du test (heures TU)\r\nsess_01  debut  $s1  fin         $e1\r\nsess_02  debut  $s2  fin         $e2\r\n' |
    runuser -u qiv1 -- tee /var/lib/qiv1/pgm/sessions.lst >/dev/null"
}
# check as the guide runs it: as qiv1, with the unit's settings, then
# /etc/default/qiv1 and the drop-in's QIV1_PORT= (here: the one given).
guide_check() {
  guest "runuser -u qiv1 -- env COMSPEC=/usr/bin/qivcmd QIV1_PORT=$1 QIV1_STATUS_DIR=/run/qiv1 \
    sh -c 'set -a; . /etc/default/qiv1; set +a; exec qivstation check /var/lib/qiv1' 2>&1"
}
root_check() {
  guest "env COMSPEC=/usr/bin/qivcmd QIV1_PORT=$1 QIV1_STATUS_DIR=/run/qiv1 \
    sh -c 'set -a; . /etc/default/qiv1; set +a; exec qivstation check /var/lib/qiv1' 2>&1"
}
port_line_of() { grep 'ligne du port' <<<"$1"; }
journal_cursor() { guest 'journalctl -n 0 --show-cursor -q | sed -n "s/^-- cursor: //p"'; }
journal_since() { guest "journalctl -u qiv1.service --no-hostname -o short-precise --after-cursor='$1'"; }
refusals_since() { journal_since "$1" | grep -o 'qiv1 : Ligne du port.*' | sort | uniq -c; }
# The default setting file's QIV1_ lines: none, or the ones given.
set_defaults() {
  guest "sed -i '/^QIV1_PORT=/d; /^QIV1_IO_CONFIRMED=/d' /etc/default/qiv1"
  [ $# -eq 0 ] || guest "printf '%s\n' $* >>/etc/default/qiv1"
}

# --- ppdev:/dev/parport0, the unit's own setting ----------------------------------------------

out=$(guide_check ppdev:/dev/parport0)
report "ppdev: qivstation check as qiv1, before the start" "$out"
claimed_by_check() {
  port_line_of "$out" | grep -q "^OK .*/dev/parport0 s'ouvre et se réserve (PPCLAIM, rendu aussitôt)" ||
    { WHY="check said: $(port_line_of "$out")"; return 1; }
}
check ppdev-check claimed_by_check

programme 25 15 40
guest 'systemctl start qiv1.service'
check ppdev-waiting wait_for 60 state_is waiting
check ppdev-waiting-line wait_for 10 register_is 0x00
check ppdev-session wait_for 60 state_is session
check ppdev-session-line wait_for 10 register_is 0x01
out=$(guide_check ppdev:/dev/parport0)
report "ppdev: qivstation check as qiv1, while the controller holds the port" "$out"
held_by_controller() {
  port_line_of "$out" | grep -q "^OK .*le contrôleur de cette station (pid [0-9]*) tient le port" ||
    { WHY="check said: $(port_line_of "$out")"; return 1; }
}
check ppdev-check-running held_by_controller
check ppdev-dump wait_for 60 state_is dump
check ppdev-dump-line wait_for 10 register_is 0x01
check ppdev-after-dump wait_for 120 dumped
check ppdev-after-dump-line wait_for 10 register_is 0x00
check ppdev-session-2 wait_for 90 state_is session
check ppdev-session-2-line wait_for 10 register_is 0x01
guest 'systemctl stop qiv1.service'
check ppdev-stop-line register_is 0x00

# --- A port held by another program -------------------------------------------------------------

# The controller waits for a session ten minutes away; another program
# claims the port and keeps it (PPCLAIM is _IO('p', 0x8b)).
programme 600 15 40
guest 'cat >/run/holdport.pl <<"END"
$0 = "holdport";
open(my $port, "+<", "/dev/parport0") or die "open: $!";
ioctl($port, 0x708b, 0) or die "PPCLAIM: $!";
sleep 3600;
END
systemd-run --quiet --unit=holdport perl /run/holdport.pl' >/dev/null
holding() { guest 'grep -qv "^none" /proc/sys/dev/parport/parport0/devices/active' >/dev/null; }
wait_for 30 holding || fail held-setup "the holder did not claim the port"
t0=$(date +%s)
out=$(guide_check ppdev:/dev/parport0)
check_s=$(( $(date +%s) - t0 ))
report "held: qivstation check as qiv1 (took $check_s s)" "$out"
root_out=$(root_check ppdev:/dev/parport0)
report "held: qivstation check as root" "$root_out"
held_said() {
  port_line_of "$out" | grep -q "^ERREUR .*/dev/parport0 : port tenu par un autre programme (ppdev0)" ||
    { WHY="check as qiv1 said: $(port_line_of "$out")"; return 1; }
  port_line_of "$root_out" | grep -q "port tenu par un autre programme (ppdev0 : holdport, pid [0-9]*)" ||
    { WHY="check as root said: $(port_line_of "$root_out")"; return 1; }
  [ "$check_s" -lt 60 ] || { WHY="check took $check_s s"; return 1; }
}
check held-check held_said
cursor=$(journal_cursor)
guest 'systemctl start qiv1.service' >/dev/null
refused_held() {
  journal_since "$cursor" | grep -q 'qiv1 : Ligne du port parallele inaccessible (QIV1_PORT=ppdev:/dev/parport0) : port tenu par un autre programme (ppdev0)' &&
    [ "$(guest 'systemctl show -p Result --value qiv1.service')" = exit-code ]
}
check held-refused wait_for 60 refused_held
report "held: journalctl -u qiv1" "$(journal_since "$cursor")"
# Let go, the next try starts.
guest 'systemctl stop holdport.service' >/dev/null
check held-released-starts wait_for 60 state_is waiting
guest 'systemctl stop qiv1.service'

# --- A device that does not exist, set in /etc/default/qiv1 over a drop-in ----------------------

guest 'printf "[Service]\nEnvironment=QIV1_PORT=io\nAmbientCapabilities=CAP_SYS_RAWIO\nCapabilityBoundingSet=CAP_SYS_RAWIO\n" \
  >/etc/systemd/system/qiv1.service.d/io.conf && systemctl daemon-reload'
set_defaults QIV1_PORT=ppdev:/dev/parport1
out=$(guide_check io)
report "wrong device: qivstation check as qiv1 (QIV1_PORT=ppdev:/dev/parport1 in /etc/default/qiv1)" "$out"
named_ports() {
  port_line_of "$out" | grep -q "^ERREUR .*/dev/parport1 ne s'ouvre pas : n'existe pas ; ports parallèles de cette machine : /dev/parport0 (QIV1_PORT=ppdev:/dev/parport0)" ||
    { WHY="check said: $(port_line_of "$out")"; return 1; }
}
check wrong-device-check named_ports
cursor=$(journal_cursor)
guest 'systemctl start qiv1.service' >/dev/null
refused_wrong() {
  journal_since "$cursor" | grep -q 'qiv1 : Ligne du port parallele inaccessible (QIV1_PORT=ppdev:/dev/parport1) : n'\''existe pas ; ports paralleles de cette machine : /dev/parport0'
}
# The file's setting is the one the controller got, not the drop-in's io.
check wrong-device-refused wait_for 60 refused_wrong
report "wrong device: journalctl -u qiv1" "$(journal_since "$cursor")"
guest 'systemctl stop qiv1.service'

# --- io without the capability: the unit as shipped -------------------------------------------------

guest 'mv /etc/systemd/system/qiv1.service.d/io.conf /run/io.conf && systemctl daemon-reload'
set_defaults QIV1_PORT=io
out=$(guide_check io)
report "io without the drop-in: qivstation check as qiv1" "$out"
no_capability() {
  port_line_of "$out" | grep -q "^ERREUR .*accès direct au port 0x3BC refusé au service : /[a-z/]*/qiv1.service et ses 1 complément(s) ne lui donne pas la capacité CAP_SYS_RAWIO" ||
    { WHY="check said: $(port_line_of "$out")"; return 1; }
}
check io-no-capability-check no_capability
cursor=$(journal_cursor)
guest 'systemctl start qiv1.service' >/dev/null
refused_rights() {
  journal_since "$cursor" | grep -q 'qiv1 : Ligne du port parallele inaccessible (QIV1_PORT=io) : acces refuse'
}
check io-no-capability-refused wait_for 60 refused_rights
report "io without the drop-in: journalctl -u qiv1" "$(journal_since "$cursor")"
guest 'systemctl stop qiv1.service; mv /run/io.conf /etc/systemd/system/qiv1.service.d/io.conf && systemctl daemon-reload'

# --- io where the machine's port is at 0x378 ------------------------------------------------------

set_defaults
out=$(guide_check io)
report "io: qivstation check as qiv1, the guide's drop-in installed" "$out"
before=$(written_count)
root_out=$(root_check io)
root_wrote=$(written_since "$before")
report "io: qivstation check as root (bytes written at 0x3BC: $root_wrote)" "$root_out"
io_elsewhere() {
  # Judged by the unit's capability, not qiv1's own rights.
  ! port_line_of "$out" | grep -q "refusé" || { WHY="check as qiv1 said: $(port_line_of "$out")"; return 1; }
  port_line_of "$out" | grep -q "^ERREUR .*le noyau ne voit aucun port parallèle à 0x3BC ; le port de cette machine est à 0x378 : QIV1_PORT=ppdev:/dev/parport0" ||
    { WHY="check as qiv1 said: $(port_line_of "$out")"; return 1; }
  port_line_of "$root_out" | grep -q "^ERREUR .*aucun port parallèle ne répond à 0x3BC ; le port de cette machine est à 0x378 : QIV1_PORT=ppdev:/dev/parport0" ||
    { WHY="check as root said: $(port_line_of "$root_out")"; return 1; }
  [ "$root_wrote" = "aa 00" ] || { WHY="check as root wrote \"$root_wrote\" at 0x3BC"; return 1; }
}
check io-elsewhere-check io_elsewhere
cursor=$(journal_cursor)
before=$(written_count)
guest 'systemctl start qiv1.service' >/dev/null
refused_io() {
  journal_since "$cursor" | grep -q 'qiv1 : Ligne du port parallele inaccessible (QIV1_PORT=io) : aucun port parallele ne repond a 0x3BC ; le port de cette machine est a 0x378 : QIV1_PORT=ppdev:/dev/parport0 ; un port a 0x3BC que le noyau ne voit pas : QIV1_IO_CONFIRMED=0x3BC'
}
check io-elsewhere-refused wait_for 60 refused_io
guest 'systemctl stop qiv1.service'
io_wrote=$(written_since "$before")
report "io: journalctl -u qiv1 (bytes written at 0x3BC: $io_wrote)" "$(journal_since "$cursor")"
only_probes() {
  [ -n "$io_wrote" ] && [ -z "$(sed 's/aa 00//g; s/ //g' <<<"$io_wrote")" ] ||
    { WHY="a refused start wrote \"$io_wrote\" at 0x3BC"; return 1; }
}
check io-elsewhere-only-the-test only_probes

# --- io confirmed at 0x3BC ---------------------------------------------------------------------------

set_defaults QIV1_IO_CONFIRMED=0x3BC
out=$(guide_check io)
report "io confirmed: qivstation check as qiv1" "$out"
confirmed_said() {
  port_line_of "$out" | grep -q "^OK .*le service a la capacité CAP_SYS_RAWIO ; port à 0x3BC confirmé par QIV1_IO_CONFIRMED=0x3BC" ||
    { WHY="check said: $(port_line_of "$out")"; return 1; }
}
check io-confirmed-check confirmed_said
programme 25 15 40
before=$(written_count)
cursor=$(journal_cursor)
guest 'systemctl start qiv1.service'
check io-waiting wait_for 60 state_is waiting
report "io confirmed: journalctl -u qiv1 and the status at the start" "$(journal_since "$cursor")" \
  "$(guest 'systemctl show -p ActiveState -p SubState -p StatusText qiv1.service')"
check io-waiting-line wait_for 10 last_written_is 00
check io-session wait_for 60 state_is session
check io-session-line wait_for 10 last_written_is 01
check io-dump wait_for 60 state_is dump
check io-dump-line wait_for 10 last_written_is 01
check io-after-dump wait_for 120 dumped
check io-after-dump-line wait_for 10 last_written_is 00
check io-session-2 wait_for 90 state_is session
check io-session-2-line wait_for 10 last_written_is 01
guest 'systemctl stop qiv1.service'
check io-stop-line last_written_is 00
io_wrote=$(written_since "$before")
report "io confirmed: the bytes written at 0x3BC over two sessions and a stop" "$io_wrote"
whole_bytes() {
  # 0x00 or 0x01 alone: D1 to D7 stay 0; 0, then 1 for a session and each
  # dump attempt, 0 after, 1 again, 0 at the stop.
  [ -z "$(sed 's/\b0[01]\b//g; s/ //g' <<<"$io_wrote")" ] || { WHY="bytes other than 00 and 01: $io_wrote"; return 1; }
  [[ "$(tr -s ' ' <<<"$io_wrote" | sed 's/\(0[01]\)\( \1\)*/\1/g')" == "00 01 00 01 00" ]] ||
    { WHY="the line went $io_wrote"; return 1; }
}
check io-whole-bytes whole_bytes

# --- The outcome -------------------------------------------------------------------

guest 'systemctl poweroff' >/dev/null 2>&1 &
say "report in $REPORT"
say "${#PASSED[@]} checks passed${FAILED:+, failed: ${FAILED[*]}}${IGNORED:+, failed but not counted: ${IGNORED[*]}}"
[ ${#FAILED[@]} -eq 0 ]
