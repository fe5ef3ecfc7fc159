#!/bin/bash
# A sweep as a Slurm batch job that outlives its time limit and preemption:
#
#   sbatch --time=2:00:00 tools/slurm/sweep.sbatch --json sweep.json [sweep options]
#
# from any folder, which the job starts in (SWEEP names another sweep, such
# as an installed one). The sweep writes its record after every run, and --resume
# makes it run only what that record still lacks, so each start of the job
# goes on where the last one stopped. Five minutes before the time limit the
# job requeues itself; on preemption Slurm requeues it. Either way the sweep
# gets SIGTERM, stops the run in progress and writes what it measured. A job
# ended with scancel stays ended; the same sbatch line later goes on with it.
#SBATCH --job-name=matrix-sweep
#SBATCH --requeue
#SBATCH --signal=B:USR1@300
#SBATCH --open-mode=append
#SBATCH --output=matrix-sweep-%j.log
#SBATCH --exclusive

set -u
# The job starts in the folder it was submitted from, where relative paths
# (--json sweep.json) are taken. Slurm runs a copy of this script, so the
# sweep is found beside the script as submitted (which scontrol names), else
# beside this copy (run with bash, not sbatch), else the submission folder's
# tools/sweep, else an installed one on PATH.
find_sweep() {
  local script=${BASH_SOURCE[0]} command
  if [ -n "${SLURM_JOB_ID-}" ] && command=$(scontrol show job "$SLURM_JOB_ID" 2>/dev/null); then
    # Command= is the script as submitted and its arguments.
    command=$(printf '%s\n' "$command" | sed -n 's/^ *Command=\([^ ]*\).*/\1/p' | head -1)
    case $command in /*) ;; ?*) command=${SLURM_SUBMIT_DIR:-.}/$command ;; esac
    [ -n "$command" ] && [ -x "$(dirname "$command")/../sweep" ] && script=$command
  fi
  if [ -x "$(dirname "$script")/../sweep" ]; then
    echo "$(dirname "$script")/../sweep"
  elif [ -x tools/sweep ]; then
    echo tools/sweep
  else
    command -v sweep
  fi
}
sweep=${SWEEP:-$(find_sweep)}
if [ -z "$sweep" ]; then
  echo "matrix-sweep: no tools/sweep beside $0, nor a sweep on PATH; set SWEEP to one" >&2
  exit 2
fi

# In the background, since bash runs a trap only between commands and a wait
# is one; the trap passes the signal on to the sweep.
"$sweep" "$@" --resume &
child=$!
requeue=
trap 'requeue=1; kill -TERM "$child" 2>/dev/null' USR1
trap 'kill -TERM "$child" 2>/dev/null' TERM
trap 'kill -HUP "$child" 2>/dev/null' HUP
while :; do
  wait "$child"
  status=$?
  # A wait that a trap cut short finds the sweep still there.
  kill -0 "$child" 2>/dev/null || break
done

# The time limit is near and the sweep stopped for it (128 + SIGTERM): run
# the rest in a new start of this job.
if [ -n "$requeue" ] && [ "$status" -eq 143 ]; then
  echo "matrix-sweep: requeueing job $SLURM_JOB_ID to go on before its time limit" >&2
  scontrol requeue "$SLURM_JOB_ID"
fi
exit "$status"
