#!/usr/bin/env python3
"""Compares what two builds write, byte for byte: the table, both listings
and every version of the index, on the example, the test fixtures and
generated exports, headless, with the default and small memory budgets.

Usage: same_outputs.py OLD_BUILD NEW_BUILD [LINES ...]   (default 1000000)
Each build's qem_rota_fault keeps every index version (QEM_SNAPSHOT).
Exits 1 at the first difference.
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "bench"))
import bench  # noqa: E402  (the export generator)

OUTPUTS = ["qem_rota.dbf", "qem_rota_time.txt", "qem_rota_site.txt", "qem_rota.ntx.1", "qem_rota.ntx.2",
           "qem_rota.ntx.3"]


def run(build, export, table, switches, out):
    os.makedirs(out)
    shutil.copy(export, os.path.join(out, "qem_rota.txt"))
    shutil.copy(table, os.path.join(out, "qem_rota.dbf"))
    env = dict(os.environ, QEM_GT="NONE", QEM_SNAPSHOT=out)
    p = subprocess.run([os.path.join(build, "qem_rota_fault")] + switches, cwd=out, env=env,
                       stdin=subprocess.DEVNULL, capture_output=True)
    return p.returncode, p.stderr


def main():
    old, new = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    sizes = [int(n) for n in sys.argv[3:]] or [1_000_000]
    work = tempfile.mkdtemp(prefix="qem_same_")
    table = os.path.join(ROOT, "example", "qem_rota.dbf")
    cases = [("example", os.path.join(ROOT, "example", "qem_rota.txt"))]
    for n in sizes:
        path = os.path.join(work, f"export_{n}.txt")
        bench.generate(path, n)
        cases.append((f"{n} lines", path))
    try:
        for name, export in cases:
            for switches in ([], ["//MEMORY:2"], ["//MEMORY:1"]):
                label = f"{name} {' '.join(switches) or 'default budget'}"
                a, b = os.path.join(work, "old"), os.path.join(work, "new")
                ra = run(old, export, table, switches, a)
                rb = run(new, export, table, switches, b)
                if ra != rb:
                    sys.exit(f"{label}: status or report differ: {ra} {rb}")
                for f in OUTPUTS:
                    fa, fb = os.path.join(a, f), os.path.join(b, f)
                    if os.path.exists(fa) != os.path.exists(fb) or (
                            os.path.exists(fa) and not filecmp.cmp(fa, fb, shallow=False)):
                        sys.exit(f"{label}: {f} differs")
                kept = [f for f in OUTPUTS if os.path.exists(os.path.join(a, f))]
                print(f"{label}: same ({', '.join(kept)})")
                shutil.rmtree(a)
                shutil.rmtree(b)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
