# Sourced by the MPI tests. rank_pid MPIRUN_PID RANK: the process id of that rank of the job
# mpirun started on this machine; false while there is none.
rank_pid() {
    local child
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        if tr '\0' '\n' <"/proc/$child/environ" 2>/dev/null | grep -qx "OMPI_COMM_WORLD_RANK=$2"; then
            echo "$child"
            return 0
        fi
    done
    return 1
}
