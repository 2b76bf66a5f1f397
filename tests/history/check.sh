#!/usr/bin/env bash
# qivstation history on a station the real programs ran for three days under
# a sped-up clock (scripts/history-sample: one dump passes at its second
# attempt, one holds its files, one fails, the controller is stopped over
# one session), and its page in a real browser:
#   - the report names the retried dump, the held files and the dump that
#     archived them, the failed dump and the missed session, exit 1;
#   - the document a headless chromium parsed holds the three charts and a
#     shape of each kind;
#   - chromium's screenshot is drawn: it holds the colours of the sessions
#     run, of the failed dump and of the missed session.
# Without chromium (or imagemagick) the browser part is skipped, said in one
# line.
# usage: tests/history/check.sh BUILD_DIR
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "$1" && pwd)
. "$ROOT/scripts/lib.sh"
work=$BUILD/history-check
fail() { echo "history check: $*" >&2; exit 1; }
step() { echo "history check: $*"; }

step "a station run for 3 days under a sped-up clock"
QIV_BUILD=$BUILD "$ROOT/scripts/history-sample" "$work" --days 3 --speed 2000 >/dev/null ||
  fail "scripts/history-sample failed"
lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 | head -n 1)
status=0
env LD_PRELOAD="$lib" FAKETIME="@2026-12-04 00:20:00" NO_FAKE_STAT=1 \
  "$BUILD/bin/qivstation" history "$work" --from 2026-12-01 --days 3 --html "$work/history.html" \
  > "$work/history.txt" || status=$?
[ "$status" -eq 1 ] || fail "exit status $status, not 1 (a failed dump and a missed session)"
grep -Eq '^2026-12-02 +2 .* échoué' "$work/history.txt" || fail "the failed dump is not reported"
grep -Eq '^2026-12-03 +3 .* manquée \(contrôleur arrêté\)' "$work/history.txt" ||
  fail "the missed session is not reported"
grep -Eq '^2026-12-01 +4 .* 2  réussi ' "$work/history.txt" || fail "the retried dump is not reported"
grep -Eq '^2026-12-01 +5 .* réussi, gardés .* 3 archivé\(s\) plus tard, à la session 6 du 2026-12-01$' \
  "$work/history.txt" || fail "the held files and their later archiving are not reported"
grep -q '^Bilan : .* 1 réussi(s) après plus d.un essai ; 1 aux fichiers gardés (3 fichier(s), dont 3 archivé(s) plus tard)$' \
  "$work/history.txt" || fail "the summary does not count the retried and the held dumps"
n=$(grep -Ec '^2026-12-0[1-3] +[1-6] .* réussi' "$work/history.txt" || true)
[ "$n" -ge 15 ] || fail "only $n dumps reported as passed"

if ! command -v chromium >/dev/null; then
  echo "history check: skipped: chromium is not installed (apt-get install chromium)"
  exit 0
fi
if ! command -v convert >/dev/null; then
  echo "history check: skipped: imagemagick is not installed (apt-get install imagemagick)"
  exit 0
fi
step "the page in a headless chromium"
page_dom "$work/history.html" > "$work/dom.html" || fail "chromium could not read the page"
count() { grep -o "$1" "$work/dom.html" | wc -l; }
[ "$(count '<svg class="chart"')" -eq 3 ] || fail "the page does not hold its three charts"
# Each kind of the calendar drawn and in its legend; the bars.
for shape in 'class="window"' 'class="run"' 'class="dump"' 'class="held"' 'class="failed"' \
             'class="missed"' 'class="unknown"' 'class="up"' 'class="bar-files"' 'class="bar-bytes"'; do
  [ "$(count "$shape")" -ge 2 ] || fail "no $shape in the document chromium parsed"
done
[ "$(count 'class="bar-later"')" -ge 1 ] || fail "the held files archived later have no bar"
page_screenshot "$work/history.html" "$work/history.png" 1120 1000 || fail "no screenshot"
colours=$(convert "$work/history.png" -format %c histogram:info:-)
pixels() { echo "$colours" | grep -i "$1" | awk -F: '{ n += $1 } END { print n + 0 }'; }
[ "$(echo "$colours" | wc -l)" -gt 20 ] || fail "the screenshot is blank"
for c in '#1D4F91 session' '#2E9E4F dump' '#F2C200 held' '#C62828 failed' '#E07B00 missed'; do
  set -- $c
  [ "$(pixels "$1")" -ge 20 ] || fail "the screenshot shows no $2 ($1): the charts are not drawn"
done
step "the page is drawn: $work/history.png"
