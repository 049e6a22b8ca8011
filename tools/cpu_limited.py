"""Runs a command with a limit on the processor time it takes, for the sweep scripts."""

import os
import subprocess
import tempfile
import time


def run_cpu_limited(cmd, timeout):
    """Runs cmd and returns (returncode, stdout bytes, stderr bytes, processor seconds). The limit
    is on processor time (user and system), so that a busy machine does not fail a run; a run
    over it raises subprocess.TimeoutExpired, and so does one that takes six times the limit in
    wall time, which is stopped."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(cmd, stdout=out, stderr=err)
        deadline = time.monotonic() + 6 * timeout
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                proc.kill()
                os.wait4(proc.pid, 0)
                raise subprocess.TimeoutExpired(cmd, 6 * timeout)
            time.sleep(0.02)
        cpu = usage.ru_utime + usage.ru_stime
        if cpu > timeout:
            raise subprocess.TimeoutExpired(cmd, timeout)
        out.seek(0)
        err.seek(0)
        return os.waitstatus_to_exitcode(status), out.read(), err.read(), cpu
