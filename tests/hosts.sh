#!/usr/bin/env bash
# The README's recipes for many hosts, run as written there, on hosts made here: network namespaces
# on a bridge, each with its own sshd (tests/hosts_lib.sh). A tree of a few thousand files of every
# kind (tests/hosts_tree.py) is listed over a shared file system, over sshfs, and sent to hosts
# that share nothing; a hosts file names a host that never answers; a host is lost in the middle of
# a run and the run is interrupted; the same command run again finishes what is left. Then every
# listing is exact, every failure named with its file and its host, and nothing is left anywhere.
# Usage: hosts.sh README BINARY. Skipped (77) without root or without a tool it needs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
readme=$1
binary=$(realpath "$2")
# shellcheck source=tests/hosts_lib.sh
source "$here/hosts_lib.sh"
# shellcheck source=tests/recipes.sh
source "$here/recipes.sh"
hosts_need ip nsenter unshare sshd ssh ssh-keygen parallel rsync sshfs fusermount python3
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

# run NAME DIR LOG: the recipe in DIR, from the controller, its output in LOG; its status.
run() {
  local block
  block=$(recipe "$1")
  [ -n "$block" ] || { fail "the README has no recipe '$1'"; return 1; }
  (cd "$2" && in_controller sh -c "$block") >"$3" 2>&1 </dev/null
}

# Every batch (job) of the joblog, once each, ended: the last line of each of its sequence numbers
# with status 0, or 1 for no more jobs than hold the inputs that must fail; every number from 1 to
# the number of batches there.
# joblog_done JOBLOG INPUTS BATCH
joblog_done() {
  python3 - "$@" <<'EOF'
import math, sys
log, inputs, batch = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
last = {}
for line in open(log, "rb").read().split(b"\n")[1:]:
    cols = line.split(b"\t")
    if len(cols) >= 9 and cols[0].isdigit():
        last[int(cols[0])] = int(cols[6])
want = math.ceil(inputs / batch)
missing = sorted(set(range(1, want + 1)) - set(last))
failed = sorted(s for s, status in last.items() if status != 0)
bad = [s for s, status in last.items() if status not in (0, 1)]
if missing or bad or len(failed) > 2 or set(last) - set(range(1, want + 1)):
    print(f"joblog: jobs missing {missing}, ended badly {bad}, failed {failed}")
    sys.exit(1)
EOF
}

# jobs_ended JOBLOG: the number of jobs it records.
jobs_ended() {
  if [ -e "$1" ]; then echo $(($(wc -l <"$1") - 1)); else echo 0; fi
}

# named LOG: every line naming a failure names its host first, as the hosts file has it.
named_by_host() {
  if grep -a -e 'Name too long\.' -e 'Unable to create output file\.' "$1" |
    grep -a -v -E '^10\.77\.0\.[0-9]+: '; then
    fail "$2: a failure above does not name its host"
  fi
}

hosts_up "$work" "$binary"
mkdir "$work/shared" "$work/own" "$work/served"
# Hosts 11-14 see the machine's files (a shared file system), except own/, which is each host's
# own, empty: what the controller has there, they must be sent.
for n in 11 12 13 14; do
  host_start "$n" "mount -t tmpfs hextext-own $work/own"
done
printf '3/10.77.0.%s\n' 11 12 13 14 99 >"$work/hosts"
files=3000

# --- A shared file system; a host lost in the middle of the run; the same command again. ---------
cp "$work/hosts" "$work/shared/hosts"
tree make "$work/shared/photos" --files "$files"
inputs=$(tree list "$work/shared/photos" | tr -cd '\0' | wc -c)
run hosts-shared "$work/shared" "$work/shared-1.log" &
runner=$!
# Host 12 is lost in the middle of its jobs: once a few jobs have ended, while it runs some.
for _ in $(seq 1200); do
  if [ "$(jobs_ended "$work/shared/photos.joblog")" -gt 3 ] &&
    [ "$(ip netns pids "${hx_id}h12" | wc -l)" -gt 2 ]; then
    break
  fi
  sleep 0.02
done
host_lose 12
lost_at=$(jobs_ended "$work/shared/photos.joblog")
status=0
wait "$runner" || status=$?
[ "$status" != 0 ] || fail "hosts-shared: status 0, though two files must fail"
grep -q 'Removed 10.77.0.99' "$work/shared-1.log" || fail "hosts-shared: the host that never answers was not left out"
failed_1=$(awk -F '\t' 'NR > 1 && $7 != 0 { print $1 }' "$work/shared/photos.joblog" | sort -n)
ended_1=$(jobs_ended "$work/shared/photos.joblog")
run hosts-shared "$work/shared" "$work/shared-2.log" || true
again=$(tail -n +"$((ended_1 + 2))" "$work/shared/photos.joblog" | cut -f1 | sort -n)
if [ "$again" != "$failed_1" ] || [ "$(echo "$failed_1" | wc -w)" -gt 2 ]; then
  fail "hosts-shared: the second run ran jobs $again, not the ones that failed: $failed_1"
fi
cat "$work/shared-1.log" "$work/shared-2.log" >"$work/shared.log"
if tree check "$work/shared/photos" --files "$files" "$work/shared.log" >"$work/check.out"; then
  echo "ok: hosts-shared: $(tail -1 "$work/check.out"), host 12 lost after $lost_at jobs (${SECONDS} s in)"
else
  fail "hosts-shared: $(cat "$work/check.out")"
fi
named_by_host "$work/shared.log" hosts-shared
joblog_done "$work/shared/photos.joblog" "$inputs" 100 || fail "hosts-shared: not every job done"
awk -F '\t' '$2 == "10.77.0.12" && $7 == 0 { found = 1 } END { exit !found }' "$work/shared/photos.joblog" ||
  echo "note: host 12 ended no job before it was lost"


# --- No shared file system: each input sent to its host, its listing returned. ------------------
# A job a file, four ssh sessions each (the transfer, the job, the return, the cleanup): a third of
# the tree keeps this case to a minute or so on a busy machine, with the same kinds of names and
# sizes.
cp "$work/hosts" "$work/own/hosts"
own_files=1000
tree make "$work/own/photos" --files "$own_files"
own_inputs=$(tree list "$work/own/photos" | tr -cd '\0' | wc -c)
run hosts-transfer "$work/own" "$work/own.log" || true
# The listing's path is checked on the host, where no directory stands in its way: the listing
# comes back, and rsync replaces the empty directory here with it. That, and nothing else, is
# what the check must find.
tree check "$work/own/photos" --files "$own_files" "$work/own.log" >"$work/check.out" || true
want="FAIL: blocked.bin: the directory where its listing would go is gone
FAIL: blocked.bin: no log line names it with 'Unable to create output file.'"
if [ "$(grep '^FAIL' "$work/check.out")" = "$want" ] &&
  [ "$(cat "$work/own/photos/blocked.bin.txt")" = "$(printf blocked | od -An -v -tx1 | tr -s ' \n' '  ' | sed 's/^ //')" ]; then
  echo "ok: hosts-transfer: $(tail -1 "$work/check.out") (blocked.bin listed there, as expected; ${SECONDS} s in)"
else
  fail "hosts-transfer: $(cat "$work/check.out")"
fi
named_by_host "$work/own.log" hosts-transfer
joblog_done "$work/own/photos.joblog" "$own_inputs" 1 || fail "hosts-transfer: not every job done"
for n in 11 13 14; do
  left=$(host_in "$n" find /root "$work/own" -mindepth 1 -maxdepth 3 | head -5)
  [ -z "$left" ] || fail "hosts-transfer: left on host $n: $left"
done
# --- The shared file system over the network: sshfs from a file server, host 2. ----------------
# Hosts 21-24 mount served/ from it at the same path, which the controller sees on its own disk.
host_start 2
for n in 21 22 23 24; do
  host_start "$n" "sshfs -o ssh_command=$work/bin/ssh 10.77.0.2:$work/served $work/served"
done
printf '3/10.77.0.%s\n' 21 22 23 24 99 >"$work/served/hosts"
tree make "$work/served/photos" --files "$files"
# The controller stops dead (kill -9, its process group) in the middle of the run; the same command
# again runs only the jobs that had not ended.
setsid bash -c "$(declare -f run recipe recipe_block fail in_controller); $(declare -p hx_controller hx_work readme);
  run hosts-shared '$work/served' '$work/served-1.log'" &
runner=$!
for _ in $(seq 1500); do
  [ "$(jobs_ended "$work/served/photos.joblog")" -gt 5 ] && break
  sleep 0.02
done
kill -9 -- "-$runner" 2>/dev/null || true
{ wait "$runner"; } 2>/dev/null || true
ok_1=$(awk -F '\t' 'NR > 1 && $7 == 0 { print $1 }' "$work/served/photos.joblog" | sort)
ended_1=$(jobs_ended "$work/served/photos.joblog")
run hosts-shared "$work/served" "$work/served-2.log" || true
again=$(tail -n +"$((ended_1 + 2))" "$work/served/photos.joblog" | cut -f1 | sort)
if [ -n "$(comm -12 <(echo "$ok_1") <(echo "$again"))" ] || [ "$ended_1" -ge 30 ]; then
  fail "hosts-shared over sshfs: after $ended_1 jobs the second run ran again jobs that had ended"
fi
cat "$work/served-1.log" "$work/served-2.log" >"$work/served.log"
if tree check "$work/served/photos" --files "$files" "$work/served.log" >"$work/check.out"; then
  echo "ok: hosts-shared over sshfs: $(tail -1 "$work/check.out"), interrupted after $ended_1 jobs (${SECONDS} s in)"
else
  fail "hosts-shared over sshfs: $(cat "$work/check.out")"
fi
named_by_host "$work/served.log" "hosts-shared over sshfs"
joblog_done "$work/served/photos.joblog" "$inputs" 100 || fail "hosts-shared over sshfs: not every job done"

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

# Nothing of parallel's left behind on the hosts (their temporary files), but on the one lost.
left=$(find "$work/tmp" -mindepth 2 ! -path "$work/tmp/host12/*" |
  head -5)
[ -z "$left" ] || fail "temporary files left on the hosts: $left"

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
