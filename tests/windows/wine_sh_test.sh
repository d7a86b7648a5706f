#!/usr/bin/env bash
# What wine.sh makes of a program's end: one that failed having printed
# nothing is started again, and says so; every other outcome stands.
#   wine_sh_test.sh WINE_SH PREFIX CABINET_DLL TEST_HELPER
set -euo pipefail
wine_sh=$1 prefix=$2 cabinet=$3 helper=$4
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
win_root="Z:${root//\//\\}"

failed=0
# expect CASE END OUT ERR LACKS PROGRAM [ARGUMENTS...]: PROGRAM run by wine.sh
# ends with the status END, its standard output holds OUT, and its standard
# error holds ERR but not LACKS (an empty text is not looked for).
expect() {
  local case=$1 end=$2 out=$3 err=$4 lacks=$5 status=0 fault=""
  shift 5
  bash "$wine_sh" "$prefix" "$cabinet" "$@" >"$root/out" 2>"$root/err" || status=$?
  if [ "$status" -ne "$end" ]; then fault="ended with $status, not $end"
  elif [ -n "$out" ] && ! grep -qF -- "$out" "$root/out"; then fault="no \"$out\" on stdout"
  elif [ -n "$err" ] && ! grep -qF -- "$err" "$root/err"; then fault="no \"$err\" on stderr"
  elif [ -n "$lacks" ] && grep -qF -- "$lacks" "$root/err"; then fault="\"$lacks\" on stderr"
  fi
  if [ -n "$fault" ]; then
    failed=1
    printf '%s: %s\n--- stdout:\n%s\n--- stderr:\n%s\n' \
      "$case" "$fault" "$(cat "$root/out")" "$(cat "$root/err")"
  fi
}

#      case                       end stdout holds    stderr holds                       lacks
expect "silent once, then passes" 0   "started again" "test_helper.exe again (2 of 3)"   "" \
       "$helper" once "$win_root\\silent"
expect "prints on stdout, fails"  1   "first start"   ""                                 "again" \
       "$helper" once "$win_root\\stdout" stdout
expect "prints on stderr, fails"  1   ""              "first start"                      "again" \
       "$helper" once "$win_root\\stderr" stderr
expect "silent every time"        3   ""              "status 3, having printed nothing" "" \
       "$helper" exit 3
expect "silent, passes"           0   ""              ""                                 "again" \
       "$helper" exit 0
expect "not opened by Wine"       53  ""              "Wine said: wine: failed to open"  "" \
       "$root/missing.exe"
exit $failed
