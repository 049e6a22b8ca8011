"""Runs a command with a limit on the processor time it takes, for the sweep scripts."""

import os
import select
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


class BatchConverter:
    """Converts files one at a time in a long-lived varne_batch process (tools/batch_convert.c),
    so that a sweep with a sanitizer build does not pay the process start for every file. Each
    answer is awaited before the next request, so a crash or a hang belongs to the file in
    flight; the process is started again for the next one."""

    def __init__(self, batch, options=(), timeout=5.0):
        self.cmd = [batch, *options]
        self.timeout = timeout
        self.proc = None
        self.err = None

    def _start(self):
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(self.cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.err)

    def _stop(self):
        if self.proc:
            if self.proc.poll() is None:
                self.proc.kill()
            self.proc.wait()
            self.proc.stdin.close()
            self.proc.stdout.close()
            self.err.close()
        self.proc = None

    def _stderr_since(self, offset):
        self.err.seek(offset)
        text = self.err.read().decode("utf-8", "replace")
        self.err.seek(0, os.SEEK_END)
        return text

    def convert(self, fmt, to, path, output=""):
        """Returns (rc, message, processor seconds). rc is varne_convert's result, or the batch
        program's own codes (100 unreadable input, 101 unwritable output, 102 leak), or the
        process's exit code (negative: the signal) when it died on this file, with the end of
        its standard error as the message. Raises subprocess.TimeoutExpired past the limit."""
        for field in (fmt, to, path, output):
            if "\t" in field or "\n" in field:
                raise ValueError(f"a tab or line break in {field!r}")
        if self.proc is None:
            self._start()
        self.err.seek(0, os.SEEK_END)
        offset = self.err.tell()
        try:
            self.proc.stdin.write(f"{fmt}\t{to}\t{path}\t{output}\n".encode())
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass
        deadline = time.monotonic() + 6 * self.timeout
        line = b""
        fd = self.proc.stdout.fileno()
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                self._stop()
                raise subprocess.TimeoutExpired(self.cmd, 6 * self.timeout)
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            line += chunk
        if not line.endswith(b"\n"):
            rc = self.proc.wait()
            message = self._stderr_since(offset).strip()
            self._stop()
            return rc if rc != 0 else -1, "\n".join(message.splitlines()[-40:]), 0.0
        rc, seconds, message = line[:-1].decode("utf-8", "replace").split("\t", 2)
        rc, seconds = int(rc), float(seconds)
        if rc == 102:
            message += "\n" + self._stderr_since(offset)
        if seconds > self.timeout:
            raise subprocess.TimeoutExpired(self.cmd, self.timeout)
        return rc, message, seconds

    def close(self):
        """Ends the process; returns its exit code and the end of its standard error (a leak
        report at exit shows here)."""
        if self.proc is None:
            return 0, ""
        self.proc.stdin.close()
        rc = self.proc.wait()
        message = self._stderr_since(0)
        self.proc.stdout.close()
        self.err.close()
        self.proc = None
        return rc, "\n".join(message.strip().splitlines()[-60:])
