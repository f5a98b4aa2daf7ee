#!/usr/bin/env bash
# Runs the README's Slurm recipe as written there (the blocks slurm-task, slurm-split and
# slurm-run, with hextext-left) on a Slurm of this one machine: munged, slurmctld and slurmd
# started here, with their configuration, key and state made for this run, over the tree of
# tests/hosts_tree.py. The first run is interrupted part way (the job cancelled, its running tasks
# killed); the same command then finishes what is left, and once more redoes only the chunks
# whose files must fail, and in them only those files. After each, every listing is checked, every
# file not done must be named and counted by the status, and which tasks ran is read from Slurm's
# job completion log.
#
# The daemons run in namespaces of their own: a network namespace with nothing but loopback, so
# nothing listens outside it, a PID namespace, whose end takes every process started in it, and
# a mount namespace, where everything the run makes lies on a tmpfs that goes with it.
# Usage: slurm_recipe.sh README BINARY [EMULATOR...]
set -euo pipefail
tests=$(cd "$(dirname "$0")" && pwd)

if [ -z "${HEXTEXT_SLURM_WORK:-}" ]; then
  skip() {
    echo "skipped: $*"
    exit 77
  }
  ((EUID == 0)) || skip "Slurm's daemons need root to start jobs as any user; run the test as root"
  for tool in munged mungekey slurmctld slurmd sbatch scontrol squeue scancel unshare setpriv ip ss \
    python3; do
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

# The user's directory: the tree, the task's script as the README has it, hextext on PATH.
run=$work/run
mkdir "$run"
recipe_bin "$work/bin" "$2" "${@:3}"
export PATH=$work/bin:$PATH
cd "$run"
python3 "$tests/hosts_tree.py" make photos
for recipe in hextext-left slurm-task slurm-split slurm-run; do
  [ -n "$(recipe_block "$readme" "$recipe")" ] || { echo "FAIL: the README has no recipe '$recipe'"; exit 1; }
done
recipe_block "$readme" hextext-left >hextext-left
recipe_block "$readme" slurm-task >hextext-chunk.sh
sh -c "$(recipe_block "$readme" slurm-split)"

# The chunks hold every input once; which hold the files that must fail, from the lists
# themselves: at least three, so that the status is seen to count the files, not the tasks.
must_fail=$(python3 - "$tests" <<'EOF'
import os, subprocess, sys
sys.path.insert(0, sys.argv[1])
import hosts_tree
chunks = sorted(os.listdir("chunks"))
names = []
failing = set()
for c in chunks:
    for name in open("chunks/" + c, "rb").read().split(b"\0")[:-1]:
        names.append(name)
        if name[len(b"photos/"):] in hosts_tree.FAILING:
            failing.add(c)
inputs = subprocess.run([sys.executable, hosts_tree.__file__, "list", "photos"], capture_output=True,
                        check=True).stdout.split(b"\0")[:-1]
if len(chunks) != 100 or sorted(names) != sorted(inputs) or len(failing) < 3:
    print(f"{len(chunks)} chunks, {len(names)} names for {len(inputs)} inputs, the failing files "
          f"in {sorted(failing)}", file=sys.stderr)
    sys.exit(1)
print(" ".join(sorted(failing)))
EOF
) || { echo "FAIL: the chunks are not the file list cut in 100"; exit 1; }
failing=$(python3 -c "import sys; sys.path.insert(0, '$tests'); import hosts_tree; print(len(hosts_tree.FAILING))")
echo "ok: 100 chunks of the file list; the $failing files that must fail are in $must_fail"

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
# undone OUT STATUS: the chunks holding an input whose listing is not exact (computed here, not by
# the recipe); and a fault, as a FAIL, unless OUT (the recipe's output) names each such input at
# the start of a line, followed by ": ", and STATUS is their number.
undone() {
  python3 - "$tests" "$1" "$2" <<'EOF'
import os, sys
sys.path.insert(0, sys.argv[1])
import hosts_tree
out = b"\n" + open(sys.argv[2], "rb").read()
data = dict(hosts_tree.tree(3000, 1))
left, chunks = [], set()
for c in sorted(os.listdir("chunks")):
    if not c.isdigit():
        continue
    for name in open("chunks/" + c, "rb").read().split(b"\0")[:-1]:
        try:
            with open(name + b".txt", "rb") as f:
                exact = f.read() == hosts_tree.listing(data[name[len(b"photos/"):]])
        except OSError:
            exact = False
        if not exact:
            left.append(name)
            chunks.add(c)
unnamed = [n for n in left if b"\n" + n + b": " not in out]
if unnamed or int(sys.argv[3]) != min(len(left), 101):
    print(f"FAIL: status {sys.argv[3]} for {len(left)} inputs not done; not named: {unnamed[:5]}")
print(" ".join(sorted(chunks)) + " ")
EOF
}
# check_tree WHEN: every listing exact, the failures named in the logs (the tasks' and the run's
# check), nothing else in the tree.
check_tree() {
  python3 "$tests/hosts_tree.py" check photos chunks/*.log "$work/out" >"$work/check" 2>&1 ||
    fail "$1: $(cat "$work/check")"
}
# Each listing's modification time, to tell which a run wrote.
times() {
  python3 -c 'import os
for top, dirs, files in os.walk(b"photos"):
    for f in files:
        if f.endswith(b".txt"):
            p = os.path.join(top, f)
            print(p.hex(), os.stat(p).st_mtime_ns)'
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

# The first run, interrupted: once ten of its tasks have ended, the xargs of one that runs is
# killed, and the job is cancelled: the other tasks running are killed part way, the rest never
# start. The xargs is stopped first and killed only once it shows stopped, so that it cannot have
# ended well in between (a signal to a process that has just ended finds it and does nothing).
# This PID namespace shows only this run's processes.
start=$SECONDS
(
  recipe
  exit "$status"
) &
first=$!
stopped=
for _ in $(seq 3000); do
  if [ "$(cat "$work/slurm/jobcomp.log" 2>/dev/null | wc -l)" -ge 10 ]; then
    for pid in $(pgrep -x xargs); do
      kill -STOP "$pid" 2>/dev/null || continue
      if [ "$(cut -d ' ' -f 3 "/proc/$pid/stat" 2>/dev/null)" = T ]; then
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
ends=$(tasks "$job")
completed=$(grep -c ' COMPLETED ' <<<"$ends" || true)
killed=$(grep -c -v ' COMPLETED ' <<<"$ends" || true)
stopped_chunk=$(printf %04d "$stopped")
left=$(undone "$work/out" "$status")
[[ $left != *FAIL:* ]] || fail "the interrupted run: $(grep FAIL: <<<"$left")"
left=$(tail -n 1 <<<"$left")
# The killed chunk's task ended otherwise than COMPLETED; whether its files are done is for the
# listings to say.
if [ -z "$stopped" ] || [[ $'\n'$ends != *$'\n'"$stopped_chunk "* ]] ||
  [[ $ends == *"$stopped_chunk COMPLETED "* ]] || ((completed < 10 || completed > 90)); then
  fail "the interrupted run: $completed tasks completed (not 10 to 90), the xargs of task '$stopped' killed, the tasks' ends: $(one_line <<<"$ends"), its output: $(cat "$work/out")"
fi
echo "ok: the first run, cancelled after $completed tasks ($((SECONDS - start)) s), $killed killed as they ran (chunk $stopped_chunk among them), exits $status and names each of the files not done"

# The same command again: exactly the chunks not done, and then only the files that must fail are
# left, failed, each failure named with its file in its chunk's log and no other log naming any.
start=$SECONDS
recipe
[ "$(ran "$job")" = "$left" ] || fail "the second run ran the chunks '$(ran "$job")', not those not done '$left'"
left2=$(undone "$work/out" "$status")
[[ $left2 != *FAIL:* ]] || fail "the second run: $(grep FAIL: <<<"$left2")"
[ "$(tail -n 1 <<<"$left2")" = "$must_fail " ] || fail "after the second run, not done: $left2"
[ "$status" = "$failing" ] || fail "the second run's status $status, not $failing"
want=$(for c in $left; do
  case " $must_fail " in *" $c "*) echo "$c FAILED 123:0" ;; *) echo "$c COMPLETED 0:0" ;; esac
done)
[ "$(tasks "$job" | sort)" = "$want" ] || fail "the second run's tasks ended as $(tasks "$job" | one_line)"
for c in chunks/[0-9][0-9][0-9][0-9]; do
  case " $must_fail " in
    *" ${c#chunks/} "*) ;;
    # A task killed may have its shell's and Slurm's word on the kill, and nothing else.
    *) ! grep -a -e 'Name too long\.' -e 'Unable to create output file\.' "$c.log" ||
      fail "$c.log names failures, yet its chunk is done" ;;
  esac
done
check_tree "after the second run"
echo "ok: the second run ran the $(wc -w <<<"$left") chunks not done ($((SECONDS - start)) s); every listing is exact, the failures named, status $status"

# Once more: only the chunks that failed, which fail again, as Slurm's job state shows; in them
# only the files not done are tried, so no listing is written again.
times >"$work/before"
start=$SECONDS
recipe
[ "$status" = "$failing" ] || fail "the third run: status $status, not $failing: $out"
[ "$(ran "$job")" = "$must_fail " ] || fail "the third run ran the chunks '$(ran "$job")', not '$must_fail '"
for c in $must_fail; do
  state=$(scontrol -o show job "$job" | grep " ArrayTaskId=$((10#$c)) ") || true
  [[ $state == *" JobState=FAILED "*" ExitCode=123:0 "* ]] ||
    fail "scontrol does not show task $c of job $job failed with status 123: $state"
  # Its log: one line for each of its files that fail, and nothing else.
  n=$(python3 -c "import sys; sys.path.insert(0, '$tests'); import hosts_tree
print(sum(n[7:] in hosts_tree.FAILING for n in open('chunks/$c', 'rb').read().split(b'\0')))")
  [ "$(wc -l <"chunks/$c.log")" = "$n" ] || fail "chunks/$c.log is not $n lines: $(cat "chunks/$c.log")"
done
times >"$work/after"
cmp -s "$work/before" "$work/after" || fail "the third run wrote listings again: $(diff "$work/before" "$work/after" | head -4)"
check_tree "after the third run"
[ "$(ls "$run" | one_line)" = "chunks hextext-chunk.sh hextext-left photos " ] || fail "the directory holds $(ls "$run")"
echo "ok: the third run redid only the chunks $must_fail, and there only the files that fail ($((SECONDS - start)) s)"

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
