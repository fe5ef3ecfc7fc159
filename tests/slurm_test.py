"""tools/slurm/sweep.sbatch on a real single-node Slurm that the test starts
on this machine (Debian's slurm-wlm with munge), with its own configuration,
state folders, ports and munge socket and key; it stops every daemon it
started. Skipped, with the reason, where those packages are absent.

    slurm_test.py
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SCRIPT = HERE.parent / "tools" / "slurm" / "sweep.sbatch"
FAKE = HERE / "fixtures" / "fake_benchmark"
sys.path.insert(0, str(HERE.parent / "tools"))
from sweeplib import journal  # noqa: E402

SKIPPED = 77
PACKAGES = ("slurm-wlm", "munge")  # Debian's, which give PROGRAMS
PROGRAMS = ("munged", "slurmctld", "slurmd", "sbatch", "scontrol", "scancel", "squeue", "sinfo")
SEARCH = os.pathsep.join([os.environ.get("PATH", ""), "/usr/sbin", "/sbin"])
PATIENCE = 60  # seconds for any one state that the test waits for


def program(name):
    return shutil.which(name, path=SEARCH)


def free_ports(count):
    """Ports on the loopback that nothing listens on now."""
    sockets = [socket.socket() for _ in range(count)]
    try:
        for s in sockets:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


class Cluster:
    """munged, slurmctld and slurmd in the foreground as children of this
    process, on one node of one CPU, with everything in folder."""

    NODE = "sweepnode"

    def __init__(self, folder):
        self.folder = Path(folder)
        self.daemons = []
        self.conf = self.folder / "slurm.conf"
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("SLURM_")}  # not the caller's own job
        self.env["SLURM_CONF"] = str(self.conf)

    def start(self):
        d = self.folder
        d.chmod(0o755)  # munged wants its socket's folders open to all
        for sub in ("state", "spool"):
            (d / sub).mkdir()
        key = d / "munge.key"
        key.write_bytes(os.urandom(1024))
        key.chmod(0o400)
        sock = d / "munge.sock"
        self._daemon("munged", "--foreground", f"--socket={sock}", f"--key-file={key}", f"--pid-file={d}/munged.pid",
                     f"--log-file={d}/munged.log", f"--seed-file={d}/munged.seed")
        self.wait_for(sock.exists, "munged's socket")
        ctld_port, d_port = free_ports(2)
        host = socket.gethostname().split(".")[0]
        self.conf.write_text(f"""\
ClusterName=sweeptest
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={d_port}
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={sock},cred_expire=5
SlurmUser=root
SlurmdUser=root
StateSaveLocation={d}/state
SlurmdSpoolDir={d}/spool
SlurmctldPidFile={d}/slurmctld.pid
SlurmdPidFile={d}/slurmd.pid
SlurmctldLogFile={d}/slurmctld.log
SlurmdLogFile={d}/slurmd.log
SlurmdParameters=config_overrides
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SchedulerType=sched/builtin
SchedulerParameters=sched_interval=1
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
KillWait=10
MinJobAge=600
NodeName={self.NODE} NodeAddr=127.0.0.1 CPUs=1 State=UNKNOWN
PartitionName=sweep Nodes={self.NODE} Default=YES MaxTime=INFINITE State=UP
""")
        self._daemon("slurmctld", "-D", "-i", "-f", str(self.conf))
        self._daemon("slurmd", "-D", "-N", self.NODE, "-f", str(self.conf))
        self.wait_for(lambda: self.run("sinfo", "-h", "-o", "%T").stdout.strip() == "idle", "the node to be idle")

    def _daemon(self, name, *args):
        log = open(self.folder / f"{name}.out", "w")
        self.daemons.append((name, subprocess.Popen([program(name), *args], stdout=log, stderr=subprocess.STDOUT,
                                                    stdin=subprocess.DEVNULL, env=self.env)))
        log.close()

    def stop(self):
        """Ends the jobs still there, then each daemon it started, by pid."""
        try:
            if any(name == "slurmd" for name, _ in self.daemons):
                jobs = self.run("squeue", "-h", "-o", "%i").stdout.split()
                if jobs:
                    self.run("scancel", *jobs)
                self.wait_for(lambda: not self.run("squeue", "-h", "-o", "%i").stdout.split(), "the jobs to end")
        except (AssertionError, OSError, subprocess.SubprocessError) as e:
            print(f"cannot end the jobs: {e}", file=sys.stderr)
        for name, p in reversed(self.daemons):
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.daemons = []

    def run(self, *command):
        return subprocess.run([program(command[0]), *command[1:]], capture_output=True, text=True, env=self.env,
                              timeout=60)

    def job(self, job_id):
        """The job's fields, as scontrol shows them."""
        line = self.run("scontrol", "-o", "show", "job", job_id).stdout
        return dict(re.findall(r"(\w+)=(\S*)", line))

    def logs(self):
        out = []
        for name in ("slurmctld.log", "slurmd.log", "job.log"):
            path = self.folder / name
            if path.exists():
                out.append(f"--- {name}\n" + "\n".join(path.read_text(errors="replace").splitlines()[-40:]))
        return "\n".join(out)

    def wait_for(self, ready, what):
        deadline = time.monotonic() + PATIENCE
        while not ready():
            if time.monotonic() > deadline:
                raise AssertionError(f"waited {PATIENCE} s for {what}\n{self.logs()}")
            time.sleep(0.05)


def recorded(path):
    """(label, n, repetition) of each run in the record at path and its
    journal, with the record's state, or None while there is no record."""
    try:
        doc = json.loads(Path(path).read_text())
    except FileNotFoundError:
        return None
    journal.take_in(doc, journal.unread(doc, path))
    return doc["state"], [(s["label"], r["n"], r["repetition"]) for s in doc["series"] for r in s["runs"]]


class SbatchScript(unittest.TestCase):
    def test_a_job_ended_part_way_and_requeued_makes_each_run_once(self):
        # The folder goes after the daemons that use it.
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        cluster = Cluster(d)
        self.addCleanup(cluster.stop)
        cluster.start()
        bench = Path(d) / "bench"
        # Its runs wait while d/hold exists, so that the sweep is still
        # running when Slurm's warning comes.
        hold = Path(d) / "hold"
        bench.write_text(f'#!/bin/sh\nsleep 0.3\nwhile [ -e {hold} ]; do sleep 0.1; done\n'
                         f'FAKE_BENCHMARK=ok FAKE_BENCHMARK_LOG={d}/started exec {FAKE} "$@"\n')
        bench.chmod(0o755)
        # The job's sweep is the one the script finds beside itself as
        # submitted (Slurm runs a copy), on this Python, as in the other tests,
        # which has the modules it needs: first on the job's PATH.
        path = f"{Path(sys.executable).parent}{os.pathsep}{os.environ['PATH']}"
        sizes, repeat = (10, 20, 30), 4
        submitted = cluster.run("sbatch", "--parsable", f"--chdir={d}", f"--output={d}/job.log",
                                f"--export=ALL,SWEEP=,PATH={path}", str(SCRIPT), "--bin", f"fake={bench}",
                                "--sizes", ",".join(map(str, sizes)), "--repeat", str(repeat), "--json", "r.json")
        self.assertEqual(submitted.returncode, 0, submitted.stderr)
        job = submitted.stdout.strip().split(";")[0]
        record = f"{d}/r.json"

        def runs():
            r = recorded(record)
            return r[1] if r else []

        # Ended part way twice, each way Slurm ends a job that it then
        # requeues: the time limit's warning, which the script's own
        # directive has Slurm send to it once a time limit shorter than its
        # offset leaves no time to wait (at Slurm's next look at the time
        # limits, within 30 s), and a requeue from outside, as preemption
        # makes.
        def warned():
            hold.touch()
            return cluster.run("scontrol", "update", f"JobId={job}", "TimeLimit=4")

        def lifted():
            cluster.wait_for(lambda: "requeueing job" in Path(f"{d}/job.log").read_text(), "the time limit's warning")
            lifted = cluster.run("scontrol", "update", f"JobId={job}", "TimeLimit=UNLIMITED")
            self.assertEqual(lifted.returncode, 0, lifted.stderr)

        endings = [("the time limit's warning", warned, lifted),
                   ("preemption", lambda: cluster.run("scontrol", "requeue", job), lambda: None)]
        for restarts, (what, end, after) in enumerate(endings, 1):
            before = len(runs())
            cluster.wait_for(lambda: len(runs()) >= before + 3, f"3 more runs before {what}")
            ended = end()
            self.assertEqual(ended.returncode, 0, f"{what}: {ended.stderr}")
            after()
            cluster.wait_for(lambda: cluster.job(job).get("Restarts") == str(restarts), f"the requeue on {what}")
            # The job leaves RUNNING as Slurm begins to end it; the record
            # says so once the sweep has stopped.
            cluster.wait_for(lambda: recorded(record)[0] == "interrupted", f"the sweep to stop on {what}")
            self.assertLess(len(runs()), len(sizes) * repeat, f"{what} came after the end\n{cluster.logs()}")
            hold.unlink(missing_ok=True)
        cluster.wait_for(lambda: cluster.job(job).get("JobState") == "COMPLETED", "the job to complete")

        state, made = recorded(record)
        expected = [("fake", n, rep) for n in sizes for rep in range(1, repeat + 1)]
        self.assertEqual(state, "ended")
        self.assertEqual(sorted(made), expected, "each run once")
        self.assertTrue(json.loads(Path(record).read_text())["complete"])
        started = Path(f"{d}/started").read_text().splitlines()
        self.assertLessEqual(len(started), len(expected) + len(endings), "runs made again that were recorded")
        log = Path(f"{d}/job.log").read_text()
        self.assertEqual(log.count("requeueing job"), 1, log)
        self.assertEqual(cluster.job(job).get("ExitCode"), "0:0")


if __name__ == "__main__":
    missing = [p for p in PROGRAMS if not program(p)]
    if missing:
        print(f"skipped: needs Slurm and munge ({', '.join(missing)} not found): "
              f"apt-get install {' '.join(PACKAGES)}")
        sys.exit(SKIPPED)
    if os.geteuid() != 0:
        print("skipped: the test's Slurm runs its daemons as root, and this is not root")
        sys.exit(SKIPPED)
    unittest.main()
