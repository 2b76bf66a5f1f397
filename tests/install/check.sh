#!/usr/bin/env bash
# The installed tree and the package of qiv1, checked from a build configured
# with the prefix /usr:
#   - a staged install (DESTDIR) holds exactly the expected files, the
#     simulated receiver only as a sample, the settings file all commented
#     and listing every setting the programs read;
#   - systemd-analyze verify passes on the installed unit (alone, with the
#     tmux drop-in and with the headless one) against the staged tree, and
#     fails on a broken one;
#   - the staged qivstation lays out a station from the staged samples;
#   - the .deb (scripts/package) has the same files, its control files, its
#     dependencies, the conffile and maintainer scripts that keep station
#     data, programs that say its version, and lintian finds no error and
#     no warning in it.
# usage: tests/install/check.sh BUILD_DIR
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qiv-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "install check: $*" >&2; exit 1; }
step() { echo "install check: $*"; }

expected_files="etc/default/qiv1
usr/bin/qiv1
usr/bin/qivcmd
usr/bin/qivstation
usr/lib/qiv1/heure
usr/lib/qiv1/remote
usr/lib/systemd/system/qiv1-ship.path
usr/lib/systemd/system/qiv1-ship.service
usr/lib/systemd/system/qiv1-ship.timer
usr/lib/systemd/system/qiv1.service
usr/lib/udev/rules.d/60-qiv1-gpio.rules
usr/share/doc/qiv1/README.md
usr/share/doc/qiv1/changelog.Debian.gz
usr/share/doc/qiv1/checking.md
usr/share/doc/qiv1/copyright
usr/share/doc/qiv1/history-sample.png
usr/share/doc/qiv1/operating.md
usr/share/lintian/overrides/qiv1
usr/share/man/man1/qivcmd.1.gz
usr/share/man/man8/qiv1.8.gz
usr/share/man/man8/qivstation.8.gz
usr/share/qiv1/headless.conf
usr/share/qiv1/prometheus/qiv1-ship.rules.yml
usr/share/qiv1/prometheus/qiv1.rules.yml
usr/share/qiv1/qiv1-forward-event
usr/share/qiv1/r2rin_iq.bat
usr/share/qiv1/sessions.lst.example
usr/share/qiv1/tmux-session.conf
usr/share/qiv1/tmux.conf"

grep -q '^CMAKE_INSTALL_PREFIX:PATH=/usr$' "$BUILD/CMakeCache.txt" ||
  fail "$BUILD is not configured with CMAKE_INSTALL_PREFIX=/usr"
grep -q '^QIV_PANDOC:FILEPATH=/' "$BUILD/CMakeCache.txt" ||
  fail "$BUILD was configured without pandoc (Debian package pandoc): no manual pages"

# --- The staged install.
step "staged install (DESTDIR)"
stage=$work/stage
DESTDIR=$stage cmake --install "$BUILD" >/dev/null
got=$(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$got" = "$expected_files" ] || fail "installed files differ:
$(diff <(echo "$expected_files") <(echo "$got"))"
for p in qiv1 qivcmd qivstation; do
  [ -x "$stage/usr/bin/$p" ] || fail "usr/bin/$p is not executable"
done
[ -x "$stage/usr/share/qiv1/qiv1-forward-event" ] || fail "the forwarding hook is not executable"
unit=$stage/usr/lib/systemd/system/qiv1.service
for line in Type=notify Restart=always User=qiv1 EnvironmentFile=-/etc/default/qiv1 \
    WorkingDirectory=/var/lib/qiv1/pgm ConditionPathExists=/var/lib/qiv1/pgm/sessions.lst \
    TTYPath=/dev/tty1 StandardInput=tty Conflicts=getty@tty1.service ProtectSystem=strict \
    ReadWritePaths=/var/lib/qiv1 NoNewPrivileges=yes WatchdogSec=60s \
    "ExecStartPre=-/usr/bin/qivstation keep-log /var/lib/qiv1" ExecStart=/usr/bin/qiv1 \
    After=time-sync.target Wants=time-sync.target StandardError=journal; do
  grep -qxF -- "$line" "$unit" || grep -qF -- "$line" "$unit" || fail "the unit lacks $line"
done
# A reload is a restart at the next idle moment: the controller told by
# SIGHUP, and the request it leaves (the name the controller spells) taken
# with full rights to start it again at once.
grep -qxF "ExecReload=/bin/sh -c 'kill -HUP \"\$\$MAINPID\"'" "$unit" || fail "the unit's ExecReload= is not the SIGHUP"
request=$(sed -n 's/.*kRestartRequestName\[\] = "\([^"]*\)";.*/\1/p' "$ROOT/src/supervisor/restart_request_file.h")
[ -n "$request" ] || fail "no kRestartRequestName in src/supervisor/restart_request_file.h"
grep -qF "ExecStopPost=+/bin/sh -c 'rm -- %t/qiv1/$request 2>/dev/null && exec systemctl restart --no-block %n; exit 0'" "$unit" ||
  fail "the unit's ExecStopPost= does not take the controller's request %t/qiv1/$request"
! grep -q '@[A-Z_]*@' "$unit" "$stage/usr/share/qiv1/tmux.conf" || fail "an unreplaced @VARIABLE@"
! grep -Ev '^[[:space:]]*(#|$)' "$stage/etc/default/qiv1" >/dev/null ||
  fail "/etc/default/qiv1 sets something: every setting is to be commented"
! grep -q 'remote' "$unit" || fail "the unit names the simulated receiver"
# The shipping's unit: the station's user, the controller's sandbox, the
# receiving directory and the controller's files out of its reach.
ship_unit=$stage/usr/lib/systemd/system/qiv1-ship.service
for line in Type=oneshot User=qiv1 EnvironmentFile=-/etc/default/qiv1 ProtectSystem=strict \
    ReadWritePaths=/var/lib/qiv1 NoNewPrivileges=yes "ExecStart=/usr/bin/qivstation ship /var/lib/qiv1" \
    "ReadOnlyPaths=-/var/lib/qiv1/local -/var/lib/qiv1/pgm" RuntimeDirectoryPreserve=yes; do
  grep -qF -- "$line" "$ship_unit" || fail "qiv1-ship.service lacks $line"
done
grep -qxF "PathChanged=/var/lib/qiv1/DATA" "$stage/usr/lib/systemd/system/qiv1-ship.path" ||
  fail "qiv1-ship.path does not watch the archive"
! grep -q '@[A-Z_]*@' "$ship_unit" "$stage/usr/lib/systemd/system/qiv1-ship.path" || fail "an unreplaced @VARIABLE@ in the shipping's units"
# Every setting the programs read from their environment is in the
# settings file: each name quoted whole in the sources (the hook's
# QIV1_EVENT= and QIV1_DETAIL= are written, not read).
settings=$(grep -rhoE '"(QIV1_[A-Z_]+|COMSPEC|TERM)"' "$ROOT/src" --include='*.cc' --include='*.h' \
             --exclude='*_test.cc' | tr -d '"' | LC_ALL=C sort -u)
[ -n "$settings" ] || fail "no setting found in the sources"
for name in $settings; do
  grep -q "^#$name=" "$stage/etc/default/qiv1" || fail "/etc/default/qiv1 does not list $name"
done

# --- systemd-analyze verify on the installed tree. The staged root gets the
# system's own units (the targets the unit orders itself against) and the
# tmux program the drop-in names and the shell the reload runs; nothing asks
# a running service manager.
step "systemd-analyze verify"
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (Debian package systemd)"
vroot=$work/vroot
cp -a "$stage" "$vroot"
for d in /lib/systemd/system /usr/lib/systemd/system; do
  [ -d "$d" ] && cp -rn "$d/." "$vroot/usr/lib/systemd/system/"
done
mkdir -p "$vroot/usr/bin"
cp "$(command -v tmux)" "$vroot/usr/bin/tmux"
# And the shell that ExecReload= and ExecStopPost= run.
mkdir -p "$vroot/bin"
cp "$(readlink -f /bin/sh)" "$vroot/bin/sh"
verify() {  # verify ROOT [UNIT...]: passes only with no word from systemd-analyze
  local out root=$1
  shift
  [ $# -gt 0 ] || set -- qiv1.service
  out=$(systemd-analyze verify --root="$root" "$@" 2>&1) || { echo "$out"; return 1; }
  [ -z "$out" ] || { echo "$out"; return 1; }
}
out=$(verify "$vroot") || fail "systemd-analyze verify of the unit: $out"
out=$(verify "$vroot" qiv1-ship.service qiv1-ship.timer qiv1-ship.path) ||
  fail "systemd-analyze verify of the shipping's units: $out"
mkdir -p "$vroot/etc/systemd/system/qiv1.service.d"
cp "$stage/usr/share/qiv1/tmux.conf" "$vroot/etc/systemd/system/qiv1.service.d/tmux.conf"
out=$(verify "$vroot") || fail "systemd-analyze verify with the tmux drop-in: $out"
rm "$vroot/etc/systemd/system/qiv1.service.d/tmux.conf"
cp "$stage/usr/share/qiv1/headless.conf" "$vroot/etc/systemd/system/qiv1.service.d/headless.conf"
out=$(verify "$vroot") || fail "systemd-analyze verify with the headless drop-in: $out"
rm -r "$vroot/etc/systemd/system/qiv1.service.d"
# The verify does look: without the controller the same unit fails.
mv "$vroot/usr/bin/qiv1" "$work/qiv1.aside"
if verify "$vroot" >/dev/null; then fail "systemd-analyze verify passed a unit whose program is missing"; fi
mv "$work/qiv1.aside" "$vroot/usr/bin/qiv1"

# --- The staged tool lays out a station from the staged samples.
step "qivstation init from the installed tree"
"$stage/usr/bin/qivstation" init "$work/station" >"$work/init.out"
for f in lib/qiv1/heure share/qiv1/r2rin_iq.bat share/qiv1/sessions.lst.example; do
  cmp -s "$work/station/pgm/${f##*/}" "$stage/usr/$f" || fail "init did not copy usr/$f"
done
for d in pgm local DATA sum; do [ -d "$work/station/$d" ] || fail "init did not make $d"; done
[ ! -e "$work/station/pgm/remote" ] || fail "init put a dump program in pgm"
[ ! -e "$work/station/pgm/sessions.lst" ] || fail "init wrote a programme"
grep -q 'pgm/remote' "$work/init.out" || fail "init does not tell the operator about the dump program"

# --- The package.
step "package (scripts/package)"
deb=$(QIV_PACKAGE_OUT=$work/dist QIV_PACKAGE_BUILD=$BUILD "$ROOT/scripts/package" 2>"$work/package.err") ||
  { cat "$work/package.err" >&2; fail "scripts/package failed"; }
[ -f "$deb" ] || fail "no package at $deb"
pkg_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | LC_ALL=C sort)
[ "$pkg_files" = "$expected_files" ] || fail "the package's files differ:
$(diff <(echo "$expected_files") <(echo "$pkg_files"))"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = qiv1 ] || fail "package name $(field Package)"
depends=$(field Depends)
for dep in adduser libc6 libncursesw6 libstdc++6; do
  [[ ",$depends," == *", $dep"* || ",$depends," == *",$dep"* ]] || fail "Depends lacks $dep: $depends"
done
[ "$(field Recommends)" = rclone ] || fail "Recommends is \"$(field Recommends)\", not rclone (qivstation ship)"
ctl=$work/control
dpkg-deb -e "$deb" "$ctl"
[ "$(cat "$ctl/conffiles")" = /etc/default/qiv1 ] || fail "conffiles: $(cat "$ctl/conffiles")"
for s in postinst prerm postrm; do
  [ -x "$ctl/$s" ] || fail "no executable $s"
  ! grep -q '@[A-Z_]*@' "$ctl/$s" || fail "an unreplaced @VARIABLE@ in $s"
  sh -n "$ctl/$s" || fail "$s does not parse"
  ! grep -Eq 'rm +-[a-zA-Z]*r|rmdir|deluser|delgroup' "$ctl/$s" || fail "$s removes station data or users"
done
grep -q 'if \[ ! -e "\$STATION" \]; then' "$ctl/postinst" || fail "postinst lays out a station that exists"
grep -q 'runuser -u qiv1 -- qivstation init "\$STATION"' "$ctl/postinst" ||
  fail "postinst does not lay out the station as qiv1 with qivstation init"
grep -q '^STATION=/var/lib/qiv1$' "$ctl/postinst" || fail "postinst's station is not /var/lib/qiv1"
grep -q 'adduser --quiet qiv1 lp' "$ctl/postinst" || fail "postinst does not put qiv1 in group lp"
grep -q 'deb-systemd-helper enable qiv1.service' "$ctl/postinst" || fail "postinst does not enable the unit"
# The changelog speaks of this very version, the manual pages render.
version=$(field Version)
zcat "$stage/usr/share/doc/qiv1/changelog.Debian.gz" | sed -n 1p | grep -qF "qiv1 ($version) " ||
  fail "the changelog's first entry is not version $version"
for page in man1/qivcmd.1 man8/qiv1.8 man8/qivstation.8; do
  name=${page#*/}
  zcat "$stage/usr/share/man/$page.gz" | grep -qi "^\.TH \"${name%.*}\" \"${name##*.}\"" ||
    fail "the manual page $page has no title line of its name and section"
done
# Debian's own checker: no error and no warning (informational and
# pedantic remarks are printed, not counted); each override says why.
awk '/^qiv1: / && prev !~ /^# ./ { bad = 1 } { prev = $0 } END { exit bad }' \
  "$stage/usr/share/lintian/overrides/qiv1" || fail "a lintian override without its reason on the line above"
step "lintian"
command -v lintian >/dev/null || fail "lintian is missing (Debian package lintian)"
lint=$(lintian --display-info "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$lint" ] || echo "$lint"
! echo "$lint" | grep -Eq '^[EW]: ' || fail "lintian finds errors or warnings in $(basename "$deb")"
# The packaged tool works from its own tree too.
dpkg-deb -x "$deb" "$work/unpacked"
"$work/unpacked/usr/bin/qivstation" init "$work/station2" >/dev/null
[ -x "$work/station2/pgm/heure" ] || fail "the packaged qivstation init did not lay out heure"
# The programs say the package's version: both come from project().
for p in qivstation qivcmd; do
  said=$("$work/unpacked/usr/bin/$p" --version)
  [ "$said" = "$p ${version%-*}" ] || fail "$p --version says '$said', the package is $version"
done

step "all passed ($(basename "$deb"))"
