#!/usr/bin/env bash
# Runs the README's Slurm recipe as written there (the blocks slurm-task and slurm-run, with
# hextext-tree) on a Slurm of this one machine: munged, slurmctld and slurmd started here, with
# their configuration, key and state made for this run, over the tree of tests/hosts_tree.py. The
# first run is interrupted part way (the job cancelled, its running tasks killed, one of them
# outright); the same command then cuts what is left into chunks and finishes it, and once more
# gives the tasks only the files that must fail. After each, every listing is checked, every file
# not done must be named by the check, the chunks must hold exactly the files not done, and which
# tasks ran, and how they ended, is read from Slurm's job completion log.
#
# The daemons run in namespaces of their own: a network namespace with nothing but loopback, so
# nothing listens outside it, a PID namespace, whose end takes every process started in it, and
# a mount namespace, where everything the run makes lies on a tmpfs that goes with it.
# Usage: slurm_recipe.sh README BINARY TREE [EMULATOR...] (hextext and hextext-tree)
set -euo pipefail
tests=$(cd "$(dirname "$0")" && pwd)

if [ -z "${HEXTEXT_SLURM_WORK:-}" ]; then
  skip() {
    echo "skipped: $*"
    exit 77
  }
  ((EUID == 0)) || skip "Slurm's daemons need root to start jobs as any user; run the test as root"
  for tool in munged mungekey slurmctld slurmd sbatch scontrol squeue scancel unshare setpriv ip ss \
    python3 strace; do
    command -v "$tool" >/dev/null ||
      skip "no $tool on this machine: tools/install-deps.sh hosts installs what this test needs"
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/hextext-slurm-XXXXXX")
  inside=
  # The namespaces end with their first process: ask it to stop, which stops the daemons, and give
  # it 30 s; then kill unshare, which kills it (--kill-child), and the kernel every process left in
  # the PID namespace.
  stop_inside() {
    [ -n "$inside" ] || return 0
    kill -TERM "$inside" 2>/dev/null || true
    for _ in $(seq 300); do
      kill -0 "$unshare" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$unshare" 2>/dev/null || true
    wait
  }
  trap 'stop_inside; rm -rf "$work"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # The ports from this run's process id: two runs at once never share them, even outside their
  # namespaces. unshare gets SIGKILL when this script ends, killed too (--pdeathsig), and takes
  # the namespaces with it.
  HEXTEXT_SLURM_WORK=$work HEXTEXT_SLURM_PORT=$((20000 + $$ % 20000 * 2)) \
    setpriv --pdeathsig KILL unshare --net --pid --mount --mount-proc --fork --kill-child "$0" "$@" &
  unshare=$!
  while [ -z "$inside" ] && kill -0 "$unshare" 2>/dev/null; do
    inside=$(cat "/proc/$unshare/task/$unshare/children" 2>/dev/null) || true
    [ -n "$inside" ] || sleep 0.1
  done
  wait "$unshare" && status=0 || status=$?
  inside=
  exit "$status"
fi

# In the namespaces, as their first process.
work=$HEXTEXT_SLURM_WORK
port=$HEXTEXT_SLURM_PORT
readme=$(realpath "$1")
. "$tests/recipes.sh"
mount -t tmpfs -o mode=0755 hextext-slurm "$work"
# munged's socket and slurmd's spool, where slurmstepd makes a socket for each step, in a tmpfs of
# this mount namespace's own over /run: a socket's path has at most 107 bytes, which a work
# directory deep in a build tree (the source tarball's, built in a directory of its own) leaves
# too few of, and then no task ever starts.
mount -t tmpfs -o mode=0755 hextext-slurm-run /run
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# At the end, however it comes: the daemons and whatever else this script started in the
# background (a recipe's run, its sbatch) stopped, and the tmpfs unmounted.
stop() {
  local status=$?
  # shellcheck disable=SC2046 # process ids, split on purpose
  kill -TERM $(jobs -p) 2>/dev/null || true
  wait
  if [ "$status" != 0 ] && [ "$status" != 77 ]; then
    for log in "$work"/slurm/*.log "$work"/munge/log; do
      [ -e "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
    done
  fi
  # Lazily: a task killed a moment ago may still hold its directory. The mount goes with the
  # namespace in any case.
  cd /
  umount --lazy "$work"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Loopback, and a second address on it: glibc's getaddrinfo with AI_ADDRCONFIG, which Slurm uses,
# finds no IPv4 address at all while 127.0.0.1 is the only one.
ip link set lo up
ip address add 127.0.0.2/8 dev lo

# munged with its own key and socket; the socket's directory must be open to every user.
mkdir -m 0700 "$work/munge"
mkdir -m 0755 /run/munge
mungekey --create --keyfile="$work/munge/key"
munged --foreground --key-file="$work/munge/key" --socket=/run/munge/socket \
  --pid-file="$work/munge/pid" --log-file="$work/munge/log" --seed-file="$work/munge/seed" 2>/dev/null &

# One node of 16 CPUs, whatever this machine has (config_overrides): four tasks of the recipe's
# four CPUs at once. proctrack/linuxproc and task/none need neither cgroups nor systemd. No
# scheduling delay after a submission (batch_sched_delay, 3 s unless set).
mkdir -p "$work/slurm/state" /run/slurmd
export SLURM_CONF=$work/slurm/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=hextext
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=/run/munge/socket
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SlurmdParameters=config_overrides
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$work/slurm/jobcomp.log
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0
MailProg=/bin/true
PlugStackConfig=$work/slurm/plugstack.conf
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=/run/slurmd
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd.pid
NodeName=node1 NodeAddr=127.0.0.1 CPUs=16 State=UNKNOWN
PartitionName=main Nodes=node1 Default=YES MaxTime=INFINITE State=UP
EOF
# None of the machine's SPANK plugins (/etc/slurm/plugstack.conf).
: >"$work/slurm/plugstack.conf"
for _ in $(seq 100); do [ -S /run/munge/socket ] && break; sleep 0.1; done
slurmctld -D -i >>"$work/slurm/slurmctld.log" 2>&1 &
slurmd -D -N node1 >>"$work/slurm/slurmd.log" 2>&1 &
# A loaded machine may take a while to bring the node up.
for _ in $(seq 240); do
  case $(sinfo -h -n node1 -o %T 2>/dev/null) in idle | inval | drain*) break ;; esac
  sleep 0.5
done
if [ "$(sinfo -h -n node1 -o %T 2>/dev/null)" != idle ]; then
  echo "FAIL: the node did not come up: $(sinfo -h -n node1 -o '%T %E' 2>&1)"
  exit 1
fi
# Nothing listens outside this namespace, which has nothing but loopback; and in it, nothing but
# the two ports on 127.0.0.1 (NoCtldInAddrAny, NoInAddrAny).
listening=$(ss -Hltun | awk '{ print $5 }' | sort | tr '\n' ' ')
if [ "$(ip -o link show | wc -l)" != 1 ] ||
  [ "$listening" != "127.0.0.1:$port 127.0.0.1:$((port + 1)) " ]; then
  fail "other links than loopback ($(ip -o link show | cut -d ' ' -f 2 | tr '\n' ' ')) or other sockets listening: $listening"
else
  echo "ok: Slurm is up on ports $port and $((port + 1)) of 127.0.0.1, nothing else listening"
fi

# The user's directory: the tree, the task's script as the README has it, hextext-tree on PATH.
run=$work/run
mkdir "$run"
recipe_bin "$work/bin" "$2" "$3" "${@:4}"
# hextext-tree lists a task's few dozen files in a few milliseconds, next to Slurm's second or two
# for the task itself: once the test says so, each open of a file is held a tenth of a second, so
# that a task is found with its hextext-tree running, to be killed there.
mv "$work/bin/hextext-tree" "$work/bin/hextext-tree.run"
cat >"$work/bin/hextext-tree" <<SLOW
#!/bin/sh
[ -e '$work/slow' ] || exec '$work/bin/hextext-tree.run' "\$@"
exec strace -f -o /dev/null -e trace=openat -e inject=openat:delay_enter=100ms '$work/bin/hextext-tree.run' "\$@"
SLOW
chmod +x "$work/bin/hextext-tree"
export PATH=$work/bin:$PATH
if tree_lists_long_names "$work/bin/hextext-tree"; then
  export LONG_LISTED=1
  echo "known: hextext-tree lists a name too long for hextext, which hextext refuses; expected so here until it refuses it"
fi
cd "$run"
python3 "$tests/hosts_tree.py" make photos
for recipe in slurm-task slurm-run; do
  [ -n "$(recipe_block "$readme" "$recipe")" ] || { echo "FAIL: the README has no recipe '$recipe'"; exit 1; }
done
recipe_block "$readme" slurm-task >hextext-chunk.sh
failing=$(python3 -c "import sys; sys.path.insert(0, '$tests'); import hosts_tree; print(len(hosts_tree.FAILING))")

# tasks JOB: the tasks of array job JOB that ended, each as its chunk, its state and its exit
# status, from the job completion log.
tasks() {
  python3 - "$1" "$work/slurm/jobcomp.log" <<'EOF'
import re, sys
for line in open(sys.argv[2]):
    f = dict(re.findall(r"(\w+)=(\S*)", line))
    if f.get("ArrayJobId") == sys.argv[1]:
        print("%04d %s %s" % (int(f["ArrayTaskId"]), f["JobState"], f["ExitCode"]))
EOF
}
one_line() { sort | tr '\n' ' '; }
# The chunks JOB ran.
ran() { tasks "$1" | cut -d ' ' -f 1 | one_line; }
# undone OUT STATUS: the inputs whose listing is not exact (computed here, not by the recipe), each
# ending in a NUL, in $work/left, and their number; and a fault, as a FAIL, unless OUT (the
# recipe's output) names each such input at the start of a line, followed by ": ", and STATUS is
# 1 while there is one, 0 once there is none.
undone() {
  python3 - "$tests" "$1" "$2" "$work/left" <<'EOF'
import os, sys
sys.path.insert(0, sys.argv[1])
import hosts_tree
out = b"\n" + open(sys.argv[2], "rb").read()
left = []
for rel, data in hosts_tree.tree(3000, 1):
    name = b"photos/" + rel
    try:
        with open(name + b".txt", "rb") as f:
            exact = f.read() == hosts_tree.listing(data)
    except OSError:
        exact = False
    if not exact or (rel == hosts_tree.TOO_LONG and hosts_tree.LONG_LISTED):
        left.append(name)
unnamed = [n for n in left if b"\n" + n + b": " not in out]
if unnamed or sys.argv[3] != ("1" if left else "0"):
    print(f"FAIL: status {sys.argv[3]} for {len(left)} inputs not done; not named: {unnamed[:5]}")
open(sys.argv[4], "wb").write(b"".join(n + b"\0" for n in left))
print(len(left))
EOF
}
# chunks WANT: a fault, as a FAIL, unless the chunks hold exactly the names of the file WANT (each
# ending in a NUL), each once, in as many chunks as the recipe makes (100, fewer for fewer names);
# then the chunks, one a line, each with the number of its names that must fail (that hextext
# refuses: not the name too long for it where hextext-tree lists it).
chunks() {
  python3 - "$tests" "$1" <<'EOF'
import os, sys
sys.path.insert(0, sys.argv[1])
import hosts_tree
want = open(sys.argv[2], "rb").read().split(b"\0")[:-1]
refused = {rel for rel in hosts_tree.FAILING if not (rel == hosts_tree.TOO_LONG and hosts_tree.LONG_LISTED)}
names, rows = [], []
chunks = sorted(c for c in os.listdir("chunks") if c.isdigit())
for c in chunks:
    mine = open("chunks/" + c, "rb").read().split(b"\0")[:-1]
    names += mine
    rows.append("%s %d" % (c, sum(n[len(b"photos/"):] in refused for n in mine)))
if sorted(names) != sorted(want) or len(chunks) != min(100, len(want)) or chunks != ["%04d" % i for i in range(len(chunks))]:
    print(f"FAIL: {len(chunks)} chunks ({chunks[:3]}...), {len(names)} names for {len(want)} not done")
print("\n".join(rows))
EOF
}
# check_tree WHEN: every listing exact, the failures named in the logs (the tasks' and the run's
# check), nothing else in the tree.
check_tree() {
  python3 "$tests/hosts_tree.py" check photos chunks/*.log "$work/out" >"$work/check" 2>&1 ||
    fail "$1: $(cat "$work/check")"
}
# Each listing's modification time, to tell which a run wrote; not that of the name too long for
# hextext where hextext-tree lists it (every run).
times() {
  python3 -c 'import os
for top, dirs, files in os.walk(b"photos"):
    if os.environ.get("LONG_LISTED") == "1" and b"long-" + b"d" * 200 in top:
        continue
    for f in files:
        if f.endswith(b".txt"):
            p = os.path.join(top, f)
            print(p.hex(), os.stat(p).st_mtime_ns)' | sort
}
# recipe: the slurm-run block as a user runs it; its output in $out, its status in $status and the
# job it submitted in $job.
recipe() {
  # In the background, so that a signal to this script is handled at once.
  sh -c "$(recipe_block "$readme" slurm-run)" >"$work/out" 2>&1 &
  wait $! && status=0 || status=$?
  out=$(cat "$work/out")
  job=$(sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p' "$work/out")
}
# The tasks' own hextext-tree: those whose parent is not one (a worker's is).
task_trees() {
  local pid parent
  for pid in $(pgrep -x hextext-tree); do
    parent=$(cut -d ' ' -f 4 "/proc/$pid/stat" 2>/dev/null) || continue
    [ "$(cat "/proc/$parent/comm" 2>/dev/null)" = hextext-tree ] || echo "$pid"
  done
}

# The first run, interrupted: once ten of its tasks have ended, the hextext-tree of one that runs
# is killed, and the job is cancelled: the other tasks running are killed part way, the rest never
# start. The hextext-tree is stopped first and killed only once it shows stopped (under strace,
# in a tracing stop), so that it cannot have ended well in between (a signal to a process that has
# just ended finds it and does nothing). This PID namespace shows only this run's processes.
python3 "$tests/hosts_tree.py" list photos >"$work/all"
start=$SECONDS
(
  recipe
  exit "$status"
) &
first=$!
stopped=
for _ in $(seq 3000); do
  if [ "$(cat "$work/slurm/jobcomp.log" 2>/dev/null | wc -l)" -ge 10 ]; then
    touch "$work/slow"
    for pid in $(task_trees); do
      kill -STOP "$pid" 2>/dev/null || continue
      for _ in 1 2 3 4 5; do
        case $(cut -d ' ' -f 3 "/proc/$pid/stat" 2>/dev/null) in [tT]) break ;; esac
        sleep 0.02
      done
      if [[ $(cut -d ' ' -f 3 "/proc/$pid/stat" 2>/dev/null) == [tT] ]]; then
        stopped=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^SLURM_ARRAY_TASK_ID=//p')
        job=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^SLURM_ARRAY_JOB_ID=//p')
        kill -KILL "$pid"
        break 2
      fi
    done
  fi
  sleep 0.05
done
scancel "$job"
wait "$first" && status=0 || status=$?
rm -f "$work/slow"
# The chunks the first run made: every input once, in 100 chunks; the files that must fail in
# three of them or more, so that the check is seen to name files, not tasks.
spread=$(chunks "$work/all")
[[ $spread != *FAIL:* ]] || fail "the first run's chunks: $(grep FAIL: <<<"$spread")"
[ "$(grep -c ' [1-9]' <<<"$spread")" -ge 3 ] || fail "the files that must fail are in $(grep -c ' [1-9]' <<<"$spread") chunk(s), not 3 or more"
ends=$(tasks "$job")
# Ran to their end: COMPLETED, or FAILED with hextext-tree's 1 where a file of the chunk failed.
completed=$(grep -c -E ' (COMPLETED 0|FAILED 1):0$' <<<"$ends" || true)
killed=$(grep -c -v -E ' (COMPLETED 0|FAILED 1):0$' <<<"$ends" || true)
stopped_chunk=$(printf %04d "$stopped")
left=$(undone "$work/out" "$status")
[[ $left != *FAIL:* ]] || fail "the interrupted run: $(grep FAIL: <<<"$left")"
left=$(tail -n 1 <<<"$left")
# The killed chunk's task ended otherwise than by its own end; whether its files are done is for
# the listings to say.
if [ -z "$stopped" ] || [[ $'\n'$ends != *$'\n'"$stopped_chunk "* ]] ||
  grep -q -x -E "$stopped_chunk (COMPLETED 0|FAILED 1):0" <<<"$ends" || ((completed < 10 || completed > 90)); then
  fail "the interrupted run: $completed tasks ran to their end (not 10 to 90), the hextext-tree of task '$stopped' killed, the tasks' ends: $(one_line <<<"$ends"), its output: $(cat "$work/out")"
fi
echo "ok: the first run, cancelled after $completed tasks had ended ($((SECONDS - start)) s), $killed killed as they ran (chunk $stopped_chunk among them), exits $status and names each of the $left files not done"

# ran_as JOB ROWS: a fault unless the tasks of JOB are exactly the chunks of ROWS (chunks' output),
# each FAILED with status 1 where its chunk holds a file that must fail, else COMPLETED.
ran_as() {
  local want
  want=$(while read -r c n; do
    if [ "$n" != 0 ]; then echo "$c FAILED 1:0"; else echo "$c COMPLETED 0:0"; fi
  done <<<"$2" | sort)
  [ "$(tasks "$1" | sort)" = "$want" ] || fail "$3: the tasks ended as $(tasks "$1" | one_line), not $(one_line <<<"$want")"
}

# The same command again: the chunks hold exactly the files not done, and then only the files that
# must fail are left, failed, each failure named with its file in its chunk's log and no other log
# naming any.
start=$SECONDS
cp "$work/left" "$work/left-1"
recipe
rows=$(chunks "$work/left-1")
[[ $rows != *FAIL:* ]] || fail "the second run's chunks: $(grep FAIL: <<<"$rows")"
ran_as "$job" "$rows" "the second run"
left2=$(undone "$work/out" "$status")
[[ $left2 != *FAIL:* ]] || fail "the second run: $(grep FAIL: <<<"$left2")"
[ "$(tail -n 1 <<<"$left2")" = "$failing" ] || fail "after the second run, $left2 not done, not the $failing that must fail"
[ "$status" = 1 ] || fail "the second run's status $status, not 1"
while read -r c n; do
  # A log of a chunk with no file that must fail names none.
  [ "$n" != 0 ] || ! grep -a -e 'Name too long\.' -e 'Unable to create output file\.' "chunks/$c.log" ||
    fail "chunks/$c.log names failures, yet its chunk holds none"
done <<<"$rows"
check_tree "after the second run"
echo "ok: the second run cut the $(wc -l <<<"$rows") chunks from the $left files not done ($((SECONDS - start)) s); every listing is exact, the failures named, status $status"

# Once more: only the files that must fail, a chunk each, and their tasks fail again, as Slurm's
# job state shows; no listing is written again.
times >"$work/before"
start=$SECONDS
cp "$work/left" "$work/left-2"
recipe
[ "$status" = 1 ] || fail "the third run: status $status, not 1: $out"
rows=$(chunks "$work/left-2")
[[ $rows != *FAIL:* ]] || fail "the third run's chunks: $(grep FAIL: <<<"$rows")"
ran_as "$job" "$rows" "the third run"
while read -r c n; do
  if [ "$n" != 0 ]; then
    state=$(scontrol -o show job "$job" | grep " ArrayTaskId=$((10#$c)) ") || true
    [[ $state == *" JobState=FAILED "*" ExitCode=1:0 "* ]] ||
      fail "scontrol does not show task $c of job $job failed with status 1: $state"
  fi
  # Its log: one line for each of its files that fail, and nothing else.
  [ "$(wc -l <"chunks/$c.log")" = "$n" ] || fail "chunks/$c.log is not $n lines: $(cat "chunks/$c.log")"
done <<<"$rows"
times >"$work/after"
cmp -s "$work/before" "$work/after" || fail "the third run wrote listings again: $(diff "$work/before" "$work/after" | head -4)"
left3=$(undone "$work/out" "$status")
[[ $left3 != *FAIL:* ]] || fail "the third run: $(grep FAIL: <<<"$left3")"
check_tree "after the third run"
[ "$(ls "$run" | one_line)" = "chunks hextext-chunk.sh photos " ] || fail "the directory holds $(ls "$run")"
echo "ok: the third run gave its $(wc -l <<<"$rows") tasks only the files that fail, and wrote no listing again ($((SECONDS - start)) s)"

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
