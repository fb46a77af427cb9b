#!/usr/bin/env bash
# A host whose link is cut while it traces: two "hosts" on this machine, each a network and host
# name namespace of this script's own, joined by a veth pair. mpirun starts hostb's daemon
# through a launch agent that enters hostb's namespaces instead of ssh, and the ranks talk over
# TCP on the pair only. The link then goes down: rank 0 must name the rank, write whole lines,
# and end the job with MPI_Abort; the rank on hostb must leave once rank 0's beats stop.
# Runs inside `unshare --net --mount --uts` (mpi_cluster_test.sh starts it so), as root.
# Usage: mpi_cut_host.sh ZANTIR_MPI MPIEXEC WORK PARAMETER_FILE IMAGE WIDTH
set -uo pipefail
zantir_mpi=$1 mpiexec=$2 work=$3 scene=$4 image=$5 width=$6
failures=0
fail() { echo "FAIL: cut host: $*"; failures=$((failures + 1)); }
quick_silence=3

# hostb's namespaces are held by a process that sleeps in them.
ip link set lo up && hostname hosta || { echo "note: cut host: no namespace to work in"; exit 0; }
unshare --net --uts sh -c 'hostname hostb && exec sleep 3600' &
holder=$!
in_hostb() { nsenter --net=/proc/$holder/ns/net --uts=/proc/$holder/ns/uts "$@"; }
hostb_processes() {  # the processes in hostb's network namespace but its holder
    local net p
    net=$(readlink /proc/$holder/ns/net) || return 0
    for p in /proc/[0-9]*; do
        [ "${p#/proc/}" != "$holder" ] && [ "$(readlink "$p/ns/net" 2>/dev/null)" = "$net" ] && echo "${p#/proc/}"
    done
}
cleanup() {
    local p
    for p in $(hostb_processes); do kill -KILL "$p" 2>/dev/null; done
    kill -KILL "$holder" 2>/dev/null
}
trap cleanup EXIT
for _ in $(seq 100); do [ "$(in_hostb hostname 2>/dev/null)" = hostb ] && break; sleep 0.05; done
if ! ip link add va type veth peer name vb netns "$holder" 2>/dev/null; then
    echo "note: cut host: this kernel makes no veth pair: the cut link is not checked"
    exit 0
fi
ip addr add 10.77.0.1/24 dev va && ip link set va up &&
    in_hostb sh -c 'ip link set lo up && ip addr add 10.77.0.2/24 dev vb && ip link set vb up' ||
    { fail "the link between the hosts could not be set up"; exit 1; }
# The host names resolve to the pair's addresses, for mpirun, in this mount namespace only.
printf '127.0.0.1 localhost\n10.77.0.1 hosta\n10.77.0.2 hostb\n' >"$work/etc-hosts"
mount --bind "$work/etc-hosts" /etc/hosts || { fail "no private /etc/hosts"; exit 1; }
printf 'hosta slots=1\nhostb slots=1\n' >"$work/hostfile"
# mpirun waits for a cut host's daemon until TCP gives up retransmitting to it, by default some
# 15 minutes (net.ipv4.tcp_retries2, 15): in these namespaces TCP gives up within seconds.
sysctl -qw net.ipv4.tcp_retries2=3 && in_hostb sysctl -qw net.ipv4.tcp_retries2=3
cat >"$work/agent.sh" <<EOF
#!/bin/sh
# mpirun's ssh: the daemon of hostb starts in hostb's namespaces.
host=\$1
shift
[ "\$host" = hostb ] && exec nsenter --net=/proc/$holder/ns/net --uts=/proc/$holder/ns/uts sh -c "\$*"
exec sh -c "\$*"
EOF
chmod +x "$work/agent.sh"

rm -f "$image" "$image".*
ZANTIR_RANK_SILENCE=$quick_silence "$mpiexec" --allow-run-as-root --hostfile "$work/hostfile" -n 2 \
    --mca plm_rsh_agent "$work/agent.sh" --mca btl tcp,self --mca btl_tcp_if_include 10.77.0.0/24 \
    --mca oob_tcp_if_include 10.77.0.0/24 -x ZANTIR_RANK_SILENCE -x ZANTIR_NO_TONE -x OMP_NUM_THREADS \
    "$zantir_mpi" "$scene" >"$work/cut.log" 2>&1 &
run=$!
# The link goes down once lines are on disk and rank 1 runs on hostb.
cut=no
for _ in $(seq 1200); do
    kill -0 "$run" 2>/dev/null || break
    size=$(stat -c %s "$image" 2>/dev/null || echo 0)
    if [ "$size" -gt $((18 + 3 * width)) ] && [ -n "$(hostb_processes)" ]; then
        ip link set va down && cut=yes
        break
    fi
    sleep 0.05
done
if [ $cut = no ]; then
    wait "$run"
    echo "note: cut host: the render ended before the link could be cut: $(tail -3 "$work/cut.log")"
    exit $((failures > 0))
fi
# mpirun ends once rank 0 aborted the job (Open MPI's own banner about it may be lost with the
# link) and TCP gave up on hostb: a cap, not a timing.
for _ in $(seq 1200); do kill -0 "$run" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$run" 2>/dev/null; then
    fail "mpirun still runs two minutes after the cut: $(cat "$work/cut.log")"
    kill -KILL "$run"
fi
wait "$run"
code=$?
[ "$code" -ne 0 ] || fail "the job exited with 0"
grep -q "Rank 1 of the MPI job fell silent" "$work/cut.log" || fail "rank 0 did not name rank 1: $(cat "$work/cut.log")"
grep -q "Stopped: " "$work/cut.log" || fail "no Stopped line: $(cat "$work/cut.log")"
size=$(stat -c %s "$image")
[ $(((size - 18) % (width * 3))) -eq 0 ] || fail "the image holds part of a line"
[ -z "$(ls "$work" | grep '\.tmp\.' || true)" ] || fail "temporaries left: $(ls "$work")"
# Rank 1 and hostb's daemon leave by themselves, cut off as they are: rank 1 once rank 0's
# beats stop, the daemon once its rank is gone or TCP gives up on mpirun.
for _ in $(seq 600); do [ -z "$(hostb_processes)" ] && break; sleep 0.1; done
left=$(hostb_processes)
[ -z "$left" ] || fail "processes left on hostb a minute after the cut: $(ps -o pid,args -p "${left//$'\n'/,}")"
echo "cut host: the job ended (exit $code) at $size bytes"
exit $((failures > 0))
