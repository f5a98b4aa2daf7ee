# shellcheck shell=bash
# Hosts on this machine for the tests and the benchmark that run hextext over ssh: each a network
# namespace with its own sshd, hostname and mounts, on a bridge in one more namespace, the
# controller's, where the commands under test run. Nothing of it is in the machine's own network
# namespace, so no address is taken there and nothing listens anywhere but on the hosts' addresses.
# The namespaces' names hold this shell's process id and its start time, so that runs side by side
# do not meet, and a run that reuses the process id of one killed outright does not take that
# one's namespaces for its own (the links and the subnet are inside the namespaces, so two runs
# may use the same).
#
# Sourced by bash. hosts_up WORK BINARY TREE sets up; hosts_down (trapped on EXIT) removes
# everything. Then `in_controller CMD...` runs CMD where the recipes run, with ssh reading only the
# test's configuration and hextext and hextext-tree on PATH, here and on every host.

# A process's start time, in clock ticks since boot: field 22 of its stat, after the command's
# name, which may hold spaces and parentheses.
hx_started() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086 # the fields, split on purpose
  set -- $stat
  echo "${20}"
}
hx_id=hx$$-$(hx_started $$)
hx_controller=${hx_id}c
hx_subnet=10.77.0
hx_namespaces=()

# The prerequisites, or the word why not and 77, which ctest takes for a skip.
hosts_need() {
  local tool missing=()
  if ((EUID != 0)); then
    echo "skipped: the hosts are network namespaces, which need root"
    exit 77
  fi
  for tool in "$@"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  if ((${#missing[@]})); then
    echo "skipped: ${missing[*]} not installed (tools/install-deps.sh hosts)"
    exit 77
  fi
}

# hosts_up WORK BINARY TREE: keys and configuration under WORK (which exists), hextext as BINARY
# and hextext-tree as TREE, and the controller's namespace with the bridge. Hosts are added with
# host_start.
hosts_up() {
  hx_work=$1
  hx_stale
  mkdir -p "$hx_work/bin" "$hx_work/etc" "$hx_work/logs"
  printf '#!/bin/sh\nexec %q "$@"\n' "$2" >"$hx_work/bin/hextext"
  printf '#!/bin/sh\nexec %q "$@"\n' "$3" >"$hx_work/bin/hextext-tree"
  # ssh as every program here runs it (parallel, rsync, sshfs): the test's configuration only, never
  # ~/.ssh.
  printf '#!/bin/sh\nexec /usr/bin/ssh -F %q "$@"\n' "$hx_work/etc/ssh_config" >"$hx_work/bin/ssh"
  chmod +x "$hx_work/bin/hextext" "$hx_work/bin/hextext-tree" "$hx_work/bin/ssh"
  ssh-keygen -q -t ed25519 -N '' -C hextext-test-host -f "$hx_work/etc/host_key"
  ssh-keygen -q -t ed25519 -N '' -C hextext-test-user -f "$hx_work/etc/user_key"
  cp "$hx_work/etc/user_key.pub" "$hx_work/etc/authorized_keys"
  sed 's,:[^:]*$,:/bin/sh,' /etc/passwd >"$hx_work/etc/passwd.sh"
  echo "$hx_subnet.* $(cat "$hx_work/etc/host_key.pub")" >"$hx_work/etc/known_hosts"
  # A lost host is found within a few seconds: no answer to a connection in 3, none to keepalives
  # for 3 more.
  cat >"$hx_work/etc/ssh_config" <<EOF
Host *
  User root
  IdentityFile $hx_work/etc/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $hx_work/etc/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 3
  ServerAliveInterval 1
  ServerAliveCountMax 3
EOF
  hx_namespaces+=("$hx_controller")
  ip netns add "$hx_controller"
  ip -n "$hx_controller" link set lo up
  ip -n "$hx_controller" link add hxbr type bridge
  ip -n "$hx_controller" link set hxbr up
  hx_veth "$hx_controller" 1
}

# hx_veth NAMESPACE N: NAMESPACE on the bridge at address .N. The links are made in their
# namespaces directly, so their names need not be the run's own.
hx_veth() {
  ip link add "hxv$2" netns "$1" type veth peer name "hxp$2" netns "$hx_controller"
  ip -n "$hx_controller" link set "hxp$2" master hxbr up
  ip -n "$1" link set "hxv$2" up
  ip -n "$1" address add "$hx_subnet.$2/24" dev "hxv$2"
}

# host_start N [SETUP]: host N at $hx_subnet.N, named hostN, its sshd listening only there. It runs
# in a mount namespace of its own, where SETUP (shell code) runs first and /root is a directory of
# its own, empty, where parallel puts what it transfers. Its sshd's log is in logs/hostN.log. Its
# sessions' PATH starts with hostbin/N, empty, where a test puts what that host alone runs.
host_start() {
  local n=$1 setup=${2:-:} ns=${hx_id}h$1
  hx_namespaces+=("$ns")
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  hx_veth "$ns" "$n"
  cat >"$hx_work/etc/sshd_config.$n" <<EOF
ListenAddress $hx_subnet.$n:22
HostKey $hx_work/etc/host_key
AuthorizedKeysFile $hx_work/etc/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
MaxStartups 100:30:200
MaxSessions 100
Subsystem sftp internal-sftp
SetEnv PATH=$hx_work/hostbin/$n:$hx_work/bin:/usr/local/bin:/usr/bin:/bin TMPDIR=$hx_work/tmp/host$n
EOF
  mkdir -p "$hx_work/tmp/host$n" "$hx_work/hostbin/$n"
  ip netns exec "$ns" unshare --mount --uts --propagation private sh -ec "
    hostname host$n
    mount -t tmpfs -o mode=0700 hextext-host$n /root
    # sshd's privilege-separation directory, which Debian's service would make, here this host's.
    mount -t tmpfs -o mode=0755 hextext-host$n /run
    mkdir -m 0755 /run/sshd
    $setup
    exec /usr/sbin/sshd -D -e -f '$hx_work/etc/sshd_config.$n'" >"$hx_work/logs/host$n.log" 2>&1 &
  disown
  for _ in $(seq 100); do
    if ip netns exec "$hx_controller" bash -c "echo >/dev/tcp/$hx_subnet.$n/22" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "host$n's sshd did not start:"
  cat "$hx_work/logs/host$n.log"
  return 1
}

# The SETUP of host_start for a host whose users log in to sh (dash), not bash: what parallel's
# jobs run in there.
hx_login_sh() {
  echo "mount --bind '$hx_work/etc/passwd.sh' /etc/passwd"
}

# host_in N CMD...: CMD in host N's namespaces (network, mount, hostname), as its jobs see them.
host_in() {
  local n=$1
  shift
  nsenter -t "$(hx_sshd_of "$n")" -n -m -u "$@"
}

hx_sshd_of() {
  local pid
  for pid in $(ip netns pids "${hx_id}h$1"); do
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = sshd ]; then
      echo "$pid"
      return
    fi
  done
  return 1
}

# host_lose N: host N as a machine that loses its power: its link down first, so that no word of
# the end reaches anyone, then every process in it killed, its sshd and its jobs.
host_lose() {
  ip -n "$hx_controller" link set "hxp$1" down
  hx_kill_all "${hx_id}h$1"
}

hx_kill_all() { hx_kill_listed "namespace $1" ip netns pids "$1" || true; }

# hx_kill_listed WHAT LISTER...: kill -9 the processes whose ids LISTER... prints, and again until
# it prints none; after 5 s, a line that WHAT's are not all gone, and status 1.
hx_kill_listed() {
  local what=$1 pids
  shift
  for _ in $(seq 50); do
    pids=$("$@" 2>/dev/null)
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    kill -9 $pids 2>/dev/null || true
    sleep 0.1
  done
  echo "could not end every process of $what"
  return 1
}

# in_controller CMD...: CMD in the controller's namespace, with the test's ssh, hextext and
# hextext-tree first on PATH, and parallel's temporary files in a directory of the run's own. That
# one is directly under /tmp, not under WORK: parallel's --controlmaster puts ssh's sockets in
# TMPDIR, and a socket's path has at most 107 bytes, which a WORK deep in a build tree leaves too
# few of.
in_controller() {
  mkdir -p "/tmp/$hx_controller"
  ip netns exec "$hx_controller" env PATH="$hx_work/bin:$PATH" TMPDIR="/tmp/$hx_controller" "$@"
}

# The namespaces of earlier runs whose shell is gone: a run killed outright (SIGKILL, as ctest
# ends a test past its time limit) cannot remove its own, and this one removes them.
hx_stale() {
  local ns
  for ns in $(ip netns list | awk '{ print $1 }'); do
    if [[ $ns =~ ^(hx([0-9]+)-([0-9]+))(c|h[0-9]+)$ ]]; then
      [ "$(hx_started "${BASH_REMATCH[2]}")" != "${BASH_REMATCH[3]}" ] || continue
    # Named as runs named them before the start time was in the name: the process id alone.
    elif [[ $ns =~ ^(hx([0-9]+))(c|h[0-9]+)$ ]]; then
      [ ! -e "/proc/${BASH_REMATCH[2]}" ] || continue
    else
      continue
    fi
    hx_kill_all "$ns"
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/tmp/${BASH_REMATCH[1]}c"
  done
}

# Every process of every namespace killed (sshd, its sessions, sshfs), then the namespaces removed,
# which takes their links, the bridge and the hosts' mounts with them.
hosts_down() {
  local ns
  for ns in "${hx_namespaces[@]}"; do
    hx_kill_all "$ns"
  done
  for ns in "${hx_namespaces[@]}"; do
    ip netns del "$ns" 2>/dev/null || true
  done
  hx_namespaces=()
  rm -rf "/tmp/$hx_controller"
}
