# A one-node SLURM cluster from a private folder, for the workflow's tests:
# munged, slurmctld and slurmd on loopback, as the user who runs the tests,
# with no system-wide configuration. Sourced by run.sh.
#
#   start_slurm DIR     starts the daemons, exports SLURM_CONF, waits for the node
#   stop_slurm          stops exactly the daemons start_slurm started
#
# Finished jobs are listed in $SLURM_JOBCOMP (one line per job, JobState=...).

slurm_pids=()

start_slurm() {
  local dir="$1" host cpus port
  host="$(hostname -s)"
  cpus="$(nproc)"
  port=$((20000 + ($$ % 1000) * 2))
  # munged wants its key private and its socket's folder open to all.
  mkdir -p "$dir/state" "$dir/spool" "$dir/munge" "$dir/socket"
  chmod 700 "$dir/munge"
  chmod 755 "$dir" "$dir/socket"
  head -c 1024 /dev/urandom >"$dir/munge/munge.key"
  chmod 400 "$dir/munge/munge.key"
  export SLURM_JOBCOMP="$dir/jobcomp.txt"
  cat >"$dir/slurm.conf" <<CONF
ClusterName=cpgblockstest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=$(id -un)
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/socket/munge.sock
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$SLURM_JOBCOMP
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
ReturnToService=2
SchedulerParameters=sched_interval=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=4000 State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF="$dir/slurm.conf"

  munged -F --key-file="$dir/munge/munge.key" --socket="$dir/socket/munge.sock" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
    --seed-file="$dir/munge/munged.seed" >"$dir/munged.out" 2>&1 &
  slurm_pids+=($!)
  local i
  for i in $(seq 50); do [ -S "$dir/socket/munge.sock" ] && break; sleep 0.1; done
  slurmctld -D -f "$SLURM_CONF" >"$dir/slurmctld.out" 2>&1 &
  slurm_pids+=($!)
  sleep 1
  slurmd -D -f "$SLURM_CONF" >"$dir/slurmd.out" 2>&1 &
  slurm_pids+=($!)
  for i in $(seq 60); do
    if sinfo -h -o %t 2>/dev/null | grep -qx idle; then return 0; fi
    sleep 1
  done
  echo "the SLURM node did not come up; see $dir/*.log" >&2
  return 1
}

stop_slurm() {
  local pid
  # slurmd first, then the controller, then munged: the reverse of the start.
  for ((k = ${#slurm_pids[@]} - 1; k >= 0; k--)); do
    pid="${slurm_pids[k]}"
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  slurm_pids=()
}
