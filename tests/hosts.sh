#!/usr/bin/env bash
# The README's recipes for many hosts, run as written there, on hosts made here: network namespaces
# on a bridge, each with its own sshd (tests/hosts_lib.sh), hextext-tree on each. A tree of a few
# thousand files of every kind (tests/hosts_tree.py) is listed over a shared file system, over
# sshfs, and sent to hosts that share nothing; a hosts file names a host that never answers; hosts
# are lost at points the test chooses (in the middle of a run; after a job's command, before its
# listing is back), one is frozen past ssh's time-outs with a file it has found not done in hand,
# and let go once its jobs were done elsewhere, to rewrite that listing and be killed in the middle
# of it; listings come back to a read-only directory; the controller is killed in the middle of a
# run. The same command run again finishes what is left. Every listing is exact, every input not
# done named by the check with why, one line each, every failure with its file and its host byte
# for byte (most hosts' login shell is sh), the status 1 while any is not done, and nothing is
# left anywhere.
# Usage: hosts.sh README BINARY TREE (hextext and hextext-tree). Skipped (77) without root or
# without a tool it needs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
readme=$1
binary=$(realpath "$2")
tree_bin=$(realpath "$3")
# shellcheck source=tests/hosts_lib.sh
source "$here/hosts_lib.sh"
# shellcheck source=tests/recipes.sh
source "$here/recipes.sh"
hosts_need ip nsenter unshare sshd ssh ssh-keygen parallel rsync sshfs fusermount python3 \
  strace setsid
if [ ! -c /dev/fuse ]; then
  echo "skipped: no /dev/fuse, which sshfs needs"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/hextext-hosts-XXXXXX")
trap 'hosts_down; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
tree() { python3 "$here/hosts_tree.py" "$@"; }

# recipe NAME: the README's block after "<!-- recipe: NAME -->".
recipe() { recipe_block "$readme" "$1"; }

# run NAME DIR LOG [WRAPPER...]: the recipe in DIR, from the controller (through WRAPPER, a
# command that ends by running its arguments), its output in LOG, and then what it wrote to
# DIR/failed.txt, the failures from the hosts; its status.
run() {
  local block name=$1 dir=$2 log=$3
  shift 3
  block=$(recipe "$name")
  [ -n "$block" ] || { fail "the README has no recipe '$name'"; return 1; }
  local status=0
  (cd "$dir" && in_controller "$@" sh -c "$block") >"$log" 2>&1 </dev/null || status=$?
  cat "$dir/failed.txt" >>"$log"
  return "$status"
}

# check NAME DIR LOG: the last line of recipe NAME, the check after the run, alone; as run.
check() {
  local block
  block=$(recipe "$1" | tail -n 1)
  (cd "$2" && in_controller sh -c "$block") >"$3" 2>&1 </dev/null
}

# listed DIR: how many listings there are under DIR, whole or not (a character each: some names
# hold line breaks).
listed() { find "$1" -name '*.txt' -type f -printf . 2>/dev/null | wc -c; }

# named_by_host LOG WHAT HOSTS: every line of LOG with hextext's message starts with a login of the
# HOSTS file as it is written there, user@ and all, and ": ".
named_by_host() {
  local logins
  logins=$(sed 's,^[0-9]*/,,; s,\.,\\.,g' "$3" | paste -sd '|')
  if grep -a -e 'Name too long\.' -e 'Unable to create output file\.' "$1" |
    grep -a -v -E "^($logins): "; then
    fail "$2: a failure above does not name its host as the hosts file has it"
  fi
}

# mtimes DIR: each listing under DIR, its name in hex and its modification time: which a run wrote.
# Where hextext-tree lists the name too long for hextext (LONG_LISTED), not that one, which it
# lists every run.
mtimes() {
  python3 - "$1" <<'PY'
import os, sys
for top, dirs, files in os.walk(os.fsencode(sys.argv[1])):
    if os.environ.get("LONG_LISTED") == "1" and b"/long-" + b"d" * 200 in top:
        continue
    for f in files:
        if f.endswith(b".txt"):
            p = os.path.join(top, f)
            print(p.hex(), os.stat(p).st_mtime_ns)
PY
}

# rewritten BEFORE AFTER: the listings (hex) of AFTER whose time is not the one in BEFORE.
rewritten() { sort "$1" >"$work/before.s"; sort "$2" | join -a 2 "$work/before.s" - | awk 'NF != 3 || $2 != $3 { print $1 }'; }

# hex PATH...: each PATH as mtimes names it.
hex() { local p; for p; do printf '%s' "$p" | od -An -v -tx1 | tr -d ' \n'; echo; done; }

# jobs_on N BEFORE...: the processes of host N that are not among the process ids BEFORE (its
# daemons, as ip netns pids gave them before a run): what a run's sessions left running there.
jobs_on() {
  local pid n=$1
  shift
  for pid in $(ip netns pids "${hx_id}h$n"); do
    [[ " $* " == *" $pid "* ]] || echo "$pid:$(cat "/proc/$pid/comm" 2>/dev/null)"
  done
}

# session_pids SID: the processes of session SID, those in process groups of their own too, as
# parallel gives each job.
session_pids() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    # The fields after the command's name (in parentheses): state, parent, group, session.
    read -r -a fields <<<"${line##*) }"
    [ "${fields[3]}" != "$1" ] || echo "${line%% *}"
  done
}

# tree_on N [STATES]: the processes of host N that run hextext-tree (not the scripts named so); with
# STATES (letters of /proc's), only those in one of them.
tree_on() {
  local pid state
  for pid in $(ip netns pids "${hx_id}h$1"); do
    [ "$(readlink "/proc/$pid/exe")" = "$tree_bin" ] || continue
    state=$(sed -n 's/^State:\t\(.\).*/\1/p' "/proc/$pid/status" 2>/dev/null) || continue
    [ -z "${2:-}" ] || [[ $2 == *"$state"* ]] || continue
    echo "$pid"
  done
}

if tree_lists_long_names "$tree_bin"; then
  export LONG_LISTED=1
  echo "known: hextext-tree lists a name too long for hextext, which hextext refuses; expected so here until it refuses it"
fi
hosts_up "$work" "$binary" "$tree_bin"
mkdir "$work/shared" "$work/own" "$work/served"
# Hosts 11-17 see the machine's files (a shared file system), except own/, which is each host's
# own, empty: what the controller has there, they must be sent. Their users log in to sh.
for n in 11 12 13 14; do
  host_start "$n" "mount -t tmpfs hextext-own $work/own; $(hx_login_sh)"
done
# The hosts file names some hosts with their user.
printf '3/%s\n' root@10.77.0.11 10.77.0.12 root@10.77.0.13 10.77.0.14 10.77.0.99 >"$work/hosts"
files=3000
failing=5

# --- A shared file system. Host 12 is lost in the middle of the run; host 13 stops dead (SIGSTOP)
# with a file in hand that it has found not done, long enough for ssh to give up on it and its
# jobs to be done elsewhere, and is let go once the run has ended: its hextext-tree then rewrites
# that listing, done by now, and the host is lost in the middle of that. The check names the
# listing cut short, and the same command again writes it and nothing else. -------------------
cp "$work/hosts" "$work/shared/hosts"
tree make "$work/shared/photos" --files "$files"
# The files that fail, in the order the recipe hands them out, a hundred a job: in three jobs or
# more, so that the check's lines are seen to count files over the jobs, not one job's failure.
spread=$(cd "$work/shared" && { "$tree_bin" --left "$PWD/photos" || true; } |
  tree jobs "$work/shared/photos" 100 | wc -l)
[ "$spread" -ge 3 ] || fail "hosts-shared: the $failing files that fail are in $spread job(s) of 100, not 3 or more"
stale=$work/stale
mkdir "$stale"
# Host 13's hextext-tree: of the first batch it is given it takes a file with no listing yet, and
# holds the batch (from the start, so that it holds one however fast the others list); a job that lives on past its session lists that file: in a
# session of its own, as a job that parallel's wrapper would end too late, and under strace, which
# stops it as its worker opens the file, before it has looked at the listing (a SIGSTOP as its
# worker's first open returns), and would hold it once it had emptied the listing (its worker's
# first ftruncate), so that the host would be lost in the middle of a rewrite and not after it.
cat >"$work/hostbin/13/hextext-tree" <<HOLD
#!/bin/sh
nl='
'
if [ -e '$stale/go' ]; then
  for f; do
    case \$f in -- | *"\$nl"*) continue ;; esac
    if [ -s "\$f" ] && [ ! -e "\$f.txt" ] && [ \${#f} -lt 200 ] && mkdir '$stale/held' 2>/dev/null; then
      printf '%s' "\$f" >'$stale/file'
      setsid strace -f -o /dev/null -e trace=openat,ftruncate -e inject=openat:signal=SIGSTOP:when=1 \\
        -e inject=ftruncate:delay_exit=600s:when=1 '$tree_bin' -j 1 -- "\$f" </dev/null >/dev/null 2>&1 &
      touch '$stale/ready'
      while :; do sleep 1; done
    fi
  done
fi
exec '$work/bin/hextext-tree' "\$@"
HOLD
chmod +x "$work/hostbin/13/hextext-tree"
# Host 12's hextext-tree: one worker, each open of a file held a twentieth of a second, so that
# its jobs last seconds and it is lost in the middle of one, however fast the others list.
cat >"$work/hostbin/12/hextext-tree" <<SLOW
#!/bin/sh
exec strace -f -o /dev/null -e trace=openat -e inject=openat:delay_enter=50ms '$tree_bin' -j 1 "\$@"
SLOW
chmod +x "$work/hostbin/12/hextext-tree"
touch "$stale/go"
run hosts-shared "$work/shared" "$work/shared-1.log" &
runner=$!
for _ in $(seq 1200); do [ -e "$stale/ready" ] && [ -n "$(tree_on 13 tT)" ] && break; sleep 0.05; done
[ -n "$(tree_on 13 tT)" ] || fail "hosts-shared: host 13 was given no file to hold, or its hextext-tree did not stop with it"
# Host 12 is lost once a few hundred files are listed, while it runs some; then host 13, holding
# its file, stops.
for _ in $(seq 1200); do
  [ "$(listed "$work/shared/photos")" -gt 300 ] && [ "$(ip netns pids "${hx_id}h12" | wc -l)" -gt 2 ] &&
    break
  sleep 0.05
done
lost_at=$(listed "$work/shared/photos")
host_lose 12
[ "$lost_at" -lt $((files - failing)) ] || fail "hosts-shared: host 12 was lost only once every file was listed"
# shellcheck disable=SC2046 # process ids, split on purpose
kill -STOP $(ip netns pids "${hx_id}h13") 2>/dev/null
status=0
wait "$runner" || status=$?
[ "$status" = 1 ] || fail "hosts-shared: status $status, not 1 with $failing inputs not done"
grep -q 'Removed 10.77.0.99' "$work/shared-1.log" || fail "hosts-shared: the host that never answers was not left out"
if ! left=$(tree left "$work/shared/photos" --files "$files" "$work/shared-1.log") ||
  [ "$(tail -n 1 <<<"$left")" != "$failing" ]; then
  fail "hosts-shared: not the check's line for each of the $failing inputs not done: $left"
fi
if tree check "$work/shared/photos" --files "$files" "$work/shared-1.log" >"$work/check.out"; then
  echo "ok: hosts-shared: $(tail -1 "$work/check.out"), status $status; host 12 lost after $lost_at listings, host 13 frozen (${SECONDS} s in)"
else
  fail "hosts-shared: $(head -20 "$work/check.out")"
fi
named_by_host "$work/shared-1.log" hosts-shared "$work/hosts"
# Host 13 let go: its stale job opens the listing, done by now by another host, finds it done
# there and leaves it as it is. hextext-tree decides once both files are open, not from a look
# taken before: the listing a stale host would empty is one it sees not done at that moment.
held=$(cat "$stale/file")
want=$(($(stat -c %s "$held") * 3))
before_held=$(stat -c %Y.%y "$held.txt")
# shellcheck disable=SC2046
kill -CONT $(ip netns pids "${hx_id}h13") 2>/dev/null
for _ in $(seq 600); do
  [ -z "$(tree_on 13)" ] && break
  sleep 0.05
done
[ -z "$(tree_on 13)" ] || fail "hosts-shared: host 13's stale job did not end once let go"
host_lose 13
got=$(stat -c %s "$held.txt")
[ "$got" = "$want" ] && [ "$(stat -c %Y.%y "$held.txt")" = "$before_held" ] ||
  fail "hosts-shared: host 13's stale job changed the done listing of $held: $got of $want bytes"
# Every listing cut: any a lost host left (none should be left so).
mapfile -t cut < <(tree short "$work/shared/photos" --files "$files")
mtimes "$work/shared/photos" >"$work/before"
status=0
check hosts-shared "$work/shared" "$work/shared-check.log" || status=$?
left=$(tree left "$work/shared/photos" --files "$files" "$work/shared-check.log") || status="$status, $left"
if [ "$status" != 1 ] || [ "$(tail -n 1 <<<"$left")" != $((failing + ${#cut[@]})) ] ||
  ! tree short "$work/shared/photos" --files "$files" "$work/shared-check.log" >/dev/null; then
  fail "hosts-shared: the check after host 13's rewrite: status $status, not 1 with $((failing + ${#cut[@]})) lines for ${#cut[@]} listing(s) cut (${cut[*]}): $(cat "$work/shared-check.log")"
fi
status=0
run hosts-shared "$work/shared" "$work/shared-2.log" || status=$?
mtimes "$work/shared/photos" >"$work/after"
again=$(rewritten "$work/before" "$work/after")
[ "$again" = "$(printf '%s\n' "${cut[@]}" | cut -d' ' -f1 | sort)" ] || fail "hosts-shared: the second run wrote $(wc -w <<<"$again") listings, not the ${#cut[@]} cut short"
[ "$status" = 1 ] || fail "hosts-shared: the second run's status $status, not 1"
if ! left=$(tree left "$work/shared/photos" --files "$files" "$work/shared-2.log") ||
  [ "$(tail -n 1 <<<"$left")" != "$failing" ]; then
  fail "hosts-shared, run again: not the check's line for each of the $failing inputs not done: $left"
fi
if tree check "$work/shared/photos" --files "$files" "$work/shared-2.log" >"$work/check.out"; then
  echo "ok: hosts-shared: host 13's stale job left $held's done listing alone; ${#cut[@]} listing(s) cut, the check named them, the same command wrote them again and no other (${SECONDS} s in)"
else
  fail "hosts-shared, run again: $(head -20 "$work/check.out")"
fi
named_by_host "$work/shared-2.log" hosts-shared "$work/hosts"

# --- No shared file system: each input sent to its host, its listing returned. Host 16 is lost
# once a job's command has ended, before its listing is back; listings come back to a read-only
# directory. The check names both, and the same command again sends what it can. ---------------
# A job a file, four ssh sessions each (the transfer, the job, the return, the cleanup): a third of
# the tree keeps this case to a minute or so on a busy machine, with the same kinds of names and
# sizes.
for n in 15 16 17; do
  host_start "$n" "mount -t tmpfs hextext-own $work/own; $(hx_login_sh)"
done
printf '2/%s\n' root@10.77.0.15 10.77.0.16 root@10.77.0.17 10.77.0.99 >"$work/own/hosts"
own_files=1000
tree make "$work/own/photos" --files "$own_files" --ro
# Host 16's rsync: the first time it sends a listing back after the test says go (one whose name
# has no line break, to name it on a line), it says so and waits, to be lost there.
back=$work/back
mkdir "$back"
cat >"$work/hostbin/16/rsync" <<HOLD
#!/bin/sh
nl='
'
case \$* in *"\$nl"*) exec /usr/bin/rsync "\$@" ;; esac
for arg; do
  [ "\$arg" = --sender ] && [ -e '$back/go' ] && mkdir '$back/held' 2>/dev/null || continue
  for last; do :; done
  # Named from the host's home, where the recipe names it from the directory holding photos.
  printf '%s' "\$(realpath -m --relative-to="\$HOME" "\$last")" >'$back/file'
  while :; do sleep 1; done
done
exec /usr/bin/rsync "\$@"
HOLD
chmod +x "$work/hostbin/16/rsync"
# photos/ro read-only where the listings come back (a bind mount of its own, in a mount namespace
# of the run's own), not on the hosts.
ro_photos=(unshare --mount --propagation private sh -ec
  'mount --bind photos/ro photos/ro; mount -o remount,bind,ro photos/ro; exec "$@"' sh)
run hosts-transfer "$work/own" "$work/own-1.log" "${ro_photos[@]}" &
runner=$!
for _ in $(seq 1200); do [ "$(listed "$work/own/photos")" -gt 50 ] && break; sleep 0.05; done
touch "$back/go"
for _ in $(seq 1200); do [ -e "$back/held" ] && break; sleep 0.05; done
host_lose 16
status=0
wait "$runner" || status=$?
held=$(cat "$back/file" 2>/dev/null) || fail "hosts-transfer: host 16 sent no listing back to hold"
held=${held%.txt}
# Not done: the file whose listing host 16 held, any other of its jobs' that had ended with it,
# the three under ro/ and the name too long for hextext. Each named by a line of the check, and
# no other line.
own_failing=4
if ! left=$(tree left "$work/own/photos" --files "$own_files" --ro "$work/own-1.log") ||
  [ "$status" != 1 ] || [ ! -e "$work/own/$held" ] || [ -e "$work/own/$held.txt" ] ||
  ! grep -a -q -x -F -e "$held: no listing" "$work/own-1.log"; then
  fail "hosts-transfer: status $status, not 1, for $(tail -n 1 <<<"$left") inputs not done, or no line '$held: no listing' (host 16 lost before its listing came back): $(head -n 5 <<<"$left") $(grep -a ': no listing$' "$work/own-1.log" | head -n 10)"
fi
left=$(tail -n 1 <<<"$left")
mtimes "$work/own/photos" >"$work/before"
status=0
run hosts-transfer "$work/own" "$work/own-2.log" "${ro_photos[@]}" || status=$?
mtimes "$work/own/photos" >"$work/after"
again=$(rewritten "$work/before" "$work/after")
if [ "$(wc -l <<<"$again")" != $((left - own_failing)) ] || ! grep -q -x "$(hex "$work/own/$held.txt")" <<<"$again"; then
  fail "hosts-transfer: the second run brought $(wc -l <<<"$again") listings, not the $((left - own_failing)) not done, $held's among them"
fi
[ "$status" = 1 ] || fail "hosts-transfer: the second run's status $status, not 1"
if ! left2=$(tree left "$work/own/photos" --files "$own_files" --ro "$work/own-2.log") ||
  [ "$(tail -n 1 <<<"$left2")" != "$own_failing" ]; then
  fail "hosts-transfer, run again: not the check's line for each of the $own_failing inputs not done: $left2"
fi
if tree check "$work/own/photos" --files "$own_files" --ro --transfer "$work/own-2.log" >"$work/check.out"; then
  echo "ok: hosts-transfer: $(tail -1 "$work/check.out"); host 16 lost before $held and $((left - own_failing - 1)) other(s) came back, which the check named, one line each of its $left, and the same command brought (${SECONDS} s in)"
else
  fail "hosts-transfer: $(head -20 "$work/check.out")"
fi
named_by_host "$work/own-1.log" hosts-transfer "$work/own/hosts"
named_by_host "$work/own-2.log" hosts-transfer "$work/own/hosts"
grep -a -q 'Read-only file system' "$work/own-1.log" || fail "hosts-transfer: rsync did not say the directory is read-only"
for n in 15 17; do
  left=$(host_in "$n" find /root "$work/own" -mindepth 1 -maxdepth 3 | head -5)
  [ -z "$left" ] || fail "hosts-transfer: left on host $n: $left"
done

# --- The shared file system over the network: sshfs from a file server, host 2. ----------------
# Hosts 21-24 mount served/ from it at the same path, which the controller sees on its own disk.
# Their users log in to bash.
host_start 2
for n in 21 22 23 24; do
  host_start "$n" "sshfs -o ssh_command=$work/bin/ssh 10.77.0.2:$work/served $work/served"
done
printf '3/%s\n' 10.77.0.21 root@10.77.0.22 10.77.0.23 10.77.0.24 10.77.0.99 >"$work/served/hosts"
tree make "$work/served/photos" --files "$files"
daemons=$(for n in 21 22 23 24; do ip netns pids "${hx_id}h$n"; done)
# The controller stops dead in the middle of the run: every process of its session killed, ssh
# and all, while the hosts hold their next batch, so that the run is cut there however fast the
# machine lists. Each host's jobs are then ended by parallel's wrapper there, which sees its ssh
# session gone. The same command again writes only the listings not done, and leaves those that
# are alone.
for n in 21 22 23 24; do
  cat >"$work/hostbin/$n/hextext-tree" <<HOLD
#!/bin/sh
while [ -e '$work/hold' ]; do sleep 0.05; done
exec '$work/bin/hextext-tree' "\$@"
HOLD
  chmod +x "$work/hostbin/$n/hextext-tree"
done
setsid bash -c "$(declare -f run recipe recipe_block fail in_controller); $(declare -p hx_controller hx_work readme work);
  run hosts-shared '$work/served' '$work/served-1.log'" &
runner=$!
for _ in $(seq 1500); do
  [ "$(listed "$work/served/photos")" -gt 300 ] && break
  sleep 0.05
done
touch "$work/hold"
hx_kill_listed "session $runner" session_pids "$runner" || fail "hosts-shared over sshfs: the controller's session lived on"
{ wait "$runner"; } 2>/dev/null || true
# A job whose session was only starting when ssh was killed has a wrapper that never learnt of its
# session and cannot see it go: let go after 5 s, it lists its names and ends.
# shellcheck disable=SC2086 # process ids, split on purpose
for i in $(seq 600); do
  [ "$i" != 50 ] || rm "$work/hold"
  running=$(for n in 21 22 23 24; do jobs_on "$n" $daemons; done)
  [ -z "$running" ] && break
  sleep 0.1
done
rm -f "$work/hold"
[ -z "$running" ] || fail "hosts-shared over sshfs: the killed run's jobs still running after 60 s: ${running//$'\n'/ }"
# A job that its wrapper ended before the job's shell began leaves its script, which the shell
# would have removed first: the killed run's, not what the last check below looks for.
rm -rf "$work"/tmp/host2[1-4]/par-job-*
ended_1=$(listed "$work/served/photos")
tree exact "$work/served/photos" --files "$files" >"$work/before"
run hosts-shared "$work/served" "$work/served-2.log" || true
mtimes "$work/served/photos" >"$work/after"
again=$(join <(sort "$work/before") <(sort "$work/after") | awk '$2 != $3' | wc -l)
if [ "$again" != 0 ] || [ "$ended_1" -ge 2500 ]; then
  fail "hosts-shared over sshfs: after $ended_1 listings the second run wrote again $again that were done"
fi
cat "$work/served-1.log" "$work/served-2.log" >"$work/served.log"
if tree check "$work/served/photos" --files "$files" "$work/served-2.log" >"$work/check.out"; then
  echo "ok: hosts-shared over sshfs: $(tail -1 "$work/check.out"), interrupted after $ended_1 listings (${SECONDS} s in)"
else
  fail "hosts-shared over sshfs: $(head -20 "$work/check.out")"
fi
named_by_host "$work/served.log" "hosts-shared over sshfs" "$work/served/hosts"

# What sshfs tells hextext of a file's identity, as the README says: a listing's name that is a
# symbolic link to its input resolves to the input's own name and is refused; a hard link is
# another name, which sshfs numbers apart, so the input is emptied and nothing is reported. The
# same on the local disk, where both are refused.
mkdir "$work/served/links"
while read -r kind where message left; do
  f=$work/served/links/$kind-$where
  printf payload >"$f"
  if [ "$kind" = hard ]; then ln "$f" "$f.txt"; else ln -s "$(basename "$f")" "$f.txt"; fi
  if [ "$where" = sshfs ]; then
    out=$(host_in 21 "$work/bin/hextext" "$f") && status=0 || status=$?
  else
    out=$("$work/bin/hextext" "$f") && status=0 || status=$?
  fi
  message=${message//_/ } want_status=1
  if [ "$message" = - ]; then message="" want_status=0; fi
  [ "$left" != - ] || left=""
  if [ "$out" != "$message" ] || [ "$status" != "$want_status" ] || [ "$(cat "$f")" != "$left" ]; then
    fail "a $kind link on $where: '$out', status $status, input now '$(cat "$f")'"
  else
    echo "ok: a listing's name that is a $kind link to its input, on $where: status $status, input '$left'"
  fi
done <<'CASES'
symbolic sshfs Unable_to_create_output_file. payload
hard sshfs - -
symbolic disk Unable_to_create_output_file. payload
hard disk Unable_to_create_output_file. payload
CASES

# Nothing of parallel's left behind on the hosts (their temporary files), but on those lost.
left=$(find "$work/tmp" -mindepth 2 ! -path "$work/tmp/host12/*" ! -path "$work/tmp/host13/*" \
  ! -path "$work/tmp/host16/*" | head -5)
[ -z "$left" ] || fail "temporary files left on the hosts: $left"

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
