#!/usr/bin/env python3
"""Times two or more builds of the job in turns on one generated export, as
the bench times the job against its floor: each round runs every build once,
each started once the last one's writes are on disk, so that all meet the
same moments of a shared machine. Gives each build's median wall time with
its range, and each build against the first per round (the median of the
rounds' ratios, with their range): on a machine whose speed drifts from
minute to minute, only ratios taken in the same rounds tell builds apart.

Usage: in_turns.py LINES ROUNDS BUILD [BUILD ...] [-- SWITCH ...]
"""
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "bench"))
import bench  # noqa: E402  (the export generator and the runner)


def main():
    args = sys.argv[1:]
    switches = args[args.index("--") + 1:] if "--" in args else []
    args = args[:args.index("--")] if "--" in args else args
    if len(args) < 3:
        sys.exit(__doc__)
    lines, bench.RUNS = int(args[0]), int(args[1])
    builds = [os.path.join(os.path.abspath(b), "qem_rota") for b in args[2:]]
    table = os.path.join(ROOT, "example", "qem_rota.dbf")
    work = tempfile.mkdtemp(prefix="qem_turns_")
    try:
        bench.generate(os.path.join(work, "qem_rota.txt"), lines)
        env = dict(os.environ, QEM_GT="NONE")

        def job_of(binary):
            def job():
                shutil.copy(table, os.path.join(work, "qem_rota.dbf"))
                return bench.run([binary] + switches, work, env)
            return job

        samples = bench.in_turns(*[job_of(b) for b in builds])
        for b, s in zip(args[2:], samples):
            walls = [x[0] for x in s]
            line = (f"{b}: {statistics.median(walls):.3f} s ({min(walls):.3f}-{max(walls):.3f}), "
                    f"user {bench.median(s, 1):.3f} s, sys {bench.median(s, 2):.3f} s, "
                    f"peak {bench.median(s, 3) / 2**20:.1f} MiB")
            if s is not samples[0]:
                r = bench.ratio(s, samples[0])
                line += f"; against the first {r[0]:.3f} ({r[1]:.3f}-{r[2]:.3f})"
            print(line)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
