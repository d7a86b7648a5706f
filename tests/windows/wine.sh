#!/usr/bin/env bash
# wine.sh PREFIX CABINET_DLL PROGRAM [ARGUMENTS...]: runs a Windows test program
# under Wine in the test prefix PREFIX, made on first use (about ten seconds),
# with the stand-in CABINET_DLL as its system32\cabinet.dll, preferred over
# Wine's own. Test programs find their temporary folder in VELLUMO_TEST_TMP.
# A program that fails having printed nothing is started again, up to twice.
set -euo pipefail
prefix=$1 cabinet=$2
shift 2

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# Headless: a message box returns at once instead of waiting for a click. The
# window tests keep their display (webview_window.sh).
if [ -z "${VELLUMO_WINE_KEEP_DISPLAY:-}" ]; then unset DISPLAY WAYLAND_DISPLAY; fi
# No Mono or Gecko installer prompts; nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$(dirname "$prefix")"
{
  flock 9
  if [ ! -f "$prefix/.made" ]; then
    rm -rf "$prefix"
    wine wineboot --init >/dev/null 2>&1
    wineserver --wait
    touch "$prefix/.made"
  fi
  system32=$prefix/drive_c/windows/system32
  cmp -s "$cabinet" "$system32/cabinet.dll" || cp "$cabinet" "$system32/cabinet.dll"
} 9>"$prefix.lock"

# Wine would load its own bcrypt and dwmapi wherever a file of that name lies;
# preferring files, as Windows does, lets a test see one planted beside the
# program load if the program ever looked there. (The files in system32 are
# Wine's placeholders, which still give its own.) Only the DLLs the program
# loads itself: Wine's own DLLs import others, such as version.dll, through
# the program's folder.
export WINEDLLOVERRIDES="cabinet=n;bcrypt,dwmapi=n,b;$WINEDLLOVERRIDES"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vellumo-wine.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export VELLUMO_TEST_TMP="Z:${tmp//\//\\}"

# One start of the program, whose status is wine's. Its output goes to files
# that tail passes on as they grow, not through pipes: a wineserver that this
# start brings up keeps the standard error it was given until it ends itself,
# long after the program. The tails stop, each after passing on the rest, when
# the stand-in for the running program ends: killed once wine has returned, or
# on its own when this script is killed.
start_program() {
  local status=0 running tails=()
  : >"$tmp/out"
  : >"$tmp/err"
  tail -f --pid=$$ /dev/null &
  running=$!
  tail -n +1 -s 0.2 -f --pid="$running" "$tmp/out" &
  tails+=($!)
  tail -n +1 -s 0.2 -f --pid="$running" "$tmp/err" >&2 &
  tails+=($!)
  wine "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
  kill "$running"
  wait "$running" || true  # ended by the kill
  wait "${tails[@]}"
  return "$status"
}

# Wine's own lines on standard error, the program's never: "wine: failed to
# open ...", "wine client error:...", "wineserver: ...".
wine_line='^(wine|wineserver): |^wine client error:'

printed_anything() {
  [ -s "$tmp/out" ] || grep -qvE "$wine_line" "$tmp/err"
}

wine_message() {
  local said
  said=$(grep -E "$wine_line" "$tmp/err" | paste -sd ' ' -) || true
  if [ -n "$said" ]; then echo "Wine said: $said"; else echo "Wine said nothing"; fi
}

# A GoogleTest program prints before its first test: one that fails having
# printed nothing never ran, Wine lost it before it started. Only that is
# started again; any other outcome stands.
name=${1##*/} starts=3
for ((start = 1; ; start++)); do
  status=0
  start_program "$@" || status=$?
  if [ "$status" -eq 0 ] || printed_anything; then break; fi
  echo "wine.sh: $name ended with status $status, having printed nothing; $(wine_message)" >&2
  if [ "$start" -eq "$starts" ]; then break; fi
  echo "wine.sh: starting $name again ($((start + 1)) of $starts)" >&2
done
exit $status
