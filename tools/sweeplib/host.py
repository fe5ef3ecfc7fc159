"""The machine a sweep runs on, as the record and the bench scripts tell it:
its CPU, GPUs, memory and workers, and a process's state from /proc."""

import os
import platform
import shutil
import subprocess


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            return next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")),
                        platform.processor() or "unknown CPU")
    except OSError:
        return platform.processor() or "unknown CPU"


def gpus():
    """[(name, driver version, memory in bytes or None)] of the visible NVIDIA GPUs."""
    if not shutil.which("nvidia-smi"):
        return []
    try:
        out = subprocess.run(["nvidia-smi", "--query-gpu=name,driver_version,memory.total",
                              "--format=csv,noheader,nounits"], capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return []
    if out.returncode != 0:
        return []
    found = []
    for line in out.stdout.strip().splitlines():
        name, driver, memory = ([x.strip() for x in line.split(",")] + [None, None])[:3]
        if name:
            found.append((name, driver or None, int(memory) * 2**20 if memory and memory.isdigit() else None))
    return found


def machine_facts():
    g = gpus()
    # cores: those this process may run on (taskset, a scheduler's cgroup); cpus: the machine's.
    return {"cpu": cpu_model(), "cores": len(os.sched_getaffinity(0)), "cpus": os.cpu_count(),
            "gpu": g[0][0] if g else None,
            "driver": g[0][1] if g else None, "gpu_memory": g[0][2] if g else None, "host": platform.node()}


def memory_available():
    """The bytes the machine has available (MemAvailable), or None."""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def device_memory(backend, machine):
    """(bytes, what they are) that a build's three matrices must fit in, or None."""
    if backend == "cuda":
        return (machine["gpu_memory"], "the GPU has") if machine.get("gpu_memory") else None
    available = memory_available()
    return (available, "this machine has available") if available else None


def workers():
    """The CPU backend's worker count for runs started from here."""
    value = os.environ.get("CUDACPU_THREADS", "")
    return int(value) if value.isdigit() and int(value) > 0 else len(os.sched_getaffinity(0))


def device_name(backend, machine):
    """The device that ran the product: the GPU for the CUDA build, the CPU
    for the CPU backend, even where a GPU is present."""
    if backend == "cuda":
        return machine["gpu"] or "an NVIDIA GPU"
    count = workers()
    return f"{machine['cpu']}, {count} worker{'' if count == 1 else 's'}"


def process(pid):
    """Process pid's state (R, S, Z for one that has ended but is not yet
    reaped, ...) and when it started, in seconds since the epoch; None
    where /proc does not say."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rpartition(")")[2].split()  # from the 3rd field, state; the 22nd is starttime
        with open("/proc/stat") as f:
            booted = next(int(line.split()[1]) for line in f if line.startswith("btime "))
        return fields[0], booted + int(fields[19]) / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError, StopIteration):
        return None
