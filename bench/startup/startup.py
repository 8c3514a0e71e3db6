#!/usr/bin/env python3
"""Times whole commands from their start to their exit, interleaved.

    startup.py RUNS NAME 'COMMAND A' 'COMMAND B' [NAME 'A' 'B' ...]

Each pair runs A B A B ... RUNS times after one warm-up of each; a line per
pair gives the median wall time of A and of B in milliseconds and the
median of the ratios A/B taken run by run (drift of the machine's speed
cancels out within a pair). Output goes to /dev/null; a command that fails
is reported and ends the benchmark.

    NAME  <A ms>  <B ms>  <A/B>
"""
import os
import shlex
import statistics
import sys
import time


def run_once(argv):
    devnull = os.open(os.devnull, os.O_RDWR)
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ,
                          file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 0),
                                        (os.POSIX_SPAWN_DUP2, devnull, 1),
                                        (os.POSIX_SPAWN_DUP2, devnull, 2)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(devnull)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"startup: {shlex.join(argv)} ended with {code}")
    return elapsed * 1000.0


def main():
    if len(sys.argv) < 5 or (len(sys.argv) - 2) % 3:
        sys.exit(__doc__)
    runs = int(sys.argv[1])
    rest = sys.argv[2:]
    for i in range(0, len(rest), 3):
        name, a, b = rest[i], shlex.split(rest[i + 1]), shlex.split(rest[i + 2])
        run_once(a)
        run_once(b)
        ta, tb = [], []
        for _ in range(runs):
            ta.append(run_once(a))
            tb.append(run_once(b))
        ratio = statistics.median(x / y for x, y in zip(ta, tb))
        print(f"{name}|{statistics.median(ta):.2f}|{statistics.median(tb):.2f}|{ratio:.2f}", flush=True)


if __name__ == "__main__":
    main()
