#!/usr/bin/env python3
"""The job side by side with its I/O floor, headless and under tmux.

Usage: bench.py BUILD_DIR [--big]
Writes one table to standard output and to bench/RESULTS.md.
"""
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RUNS = 7


def generate(path, lines, seed=20261220):
    """A realistic export: a few thousand sites in mixed case, codes mostly
    7 and 8, four-digit poll times, sometimes text after the time."""
    rnd = random.Random(seed)
    sites = []
    words = ["NORTH", "South", "EAST", "west", "Quayside", "MILL", "Quarry", "Vale", "Oak", "TOLL"]
    for i in range(3000):
        sites.append(f"{rnd.choice(words)} {rnd.choice(words).upper() if i % 2 else rnd.choice(words)} {i:04d}")
    codes = "7777777888888889X"
    with open(path, "wb") as f:
        chunk = []
        for i in range(lines):
            extra = " resend on failure" if rnd.random() < 0.04 else ""
            chunk.append(f"{rnd.choice(sites)}|{rnd.choice(codes)}|{rnd.randrange(24):02d}{rnd.randrange(0, 60, 5):02d}{extra}\r\n")
            if len(chunk) == 65536:
                f.write("".join(chunk).encode())
                chunk = []
        f.write("".join(chunk).encode())


def ntx_bytes(n, key_size):
    """Size of the index the job writes for n keys (same tree shape)."""
    half = (1020 // (key_size + 10) - 1) // 2
    m = 2 * half
    def cap(h):
        return (m + 1) ** h - 1
    memo = {}
    def pages(h, count):
        if h == 1:
            return 1
        if (h, count) in memo:
            return memo[(h, count)]
        c = (count + 1 + cap(h - 1)) // (cap(h - 1) + 1)
        child = count - (c - 1)
        base, extra = divmod(child, c)
        p = 1 + extra * pages(h - 1, base + 1) + (c - extra) * pages(h - 1, base)
        memo[(h, count)] = p
        return p
    h = 1
    while cap(h) < n:
        h += 1
    return 1024 * (1 + pages(h, n))


def run(cmd, cwd, env=None):
    start = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    err = p.stderr.read()
    p.stderr.close()
    if status != 0:
        raise SystemExit(f"{cmd[0]} failed with {status}: {err[:500]!r}")
    return wall, ru.ru_utime, ru.ru_stime, ru.ru_maxrss * 1024


def side_by_side(a, b):
    """Runs a and b in turns after a warm-up of each, so that both meet the
    same moments of a shared machine; the median of each."""
    a()
    b()
    samples = [(a(), b()) for _ in range(RUNS)]
    return tuple(tuple(statistics.median(s[k][i] for s in samples) for i in range(4)) for k in range(2))


def tmux_run(binary, cwd):
    """The job under the TERM driver in an 80x25 tmux pane."""
    # A socket of its own each time: a server just killed may still hold
    # the last one.
    tmux_run.count = getattr(tmux_run, "count", 0) + 1
    sock = f"qembench{os.getpid()}_{tmux_run.count}"
    timing = os.path.join(cwd, ".timing")
    done = os.path.join(cwd, ".done")
    for f in (timing, done):
        if os.path.exists(f):
            os.remove(f)
    script = (f"cd {cwd} && LANG=C.UTF-8 /usr/bin/time -f '%e %U %S %M' -o {timing} {binary}; "
              f"echo $? > {done}; sleep 60")
    subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", script],
                   check=True)
    try:
        while not os.path.exists(done) or os.path.getsize(done) == 0:
            time.sleep(0.05)
        if open(done).read().strip() != "0":
            raise SystemExit("TERM run failed")
        wall, user, sys_, rss = open(timing).read().split()
        return float(wall), float(user), float(sys_), int(rss) * 1024
    finally:
        subprocess.run(["tmux", "-L", sock, "kill-server"], stderr=subprocess.DEVNULL)


def main():
    build = os.path.abspath(sys.argv[1])
    big = "--big" in sys.argv
    binary = os.path.join(build, "qem_rota")
    floor = os.path.join(build, "qem_rota_floor")
    table = os.path.join(ROOT, "example", "qem_rota.dbf")
    sizes = [10_000, 100_000, 1_000_000] + ([10_000_000] if big else [])
    have_tmux = shutil.which("tmux") is not None
    rows = []
    work = tempfile.mkdtemp(prefix="qem_bench_")
    # The 1M export is kept here for the growth ratio, measured in turns.
    work_1m = tempfile.mkdtemp(prefix="qem_bench_1m_")
    growth = None
    try:
        for n in sizes:
            export = os.path.join(work, "qem_rota.txt")
            generate(export, n)
            size = os.path.getsize(export)

            def job():
                shutil.copy(table, os.path.join(work, "qem_rota.dbf"))
                return run([binary], work, dict(os.environ, QEM_GT="NONE"))
            job()  # its files give the floor's sizes
            table_bytes = os.path.getsize(os.path.join(work, "qem_rota.dbf"))
            listing = sum(os.path.getsize(os.path.join(work, f)) for f in ("qem_rota_time.txt", "qem_rota_site.txt"))
            index = ntx_bytes(n, 4) + ntx_bytes(n, 34)
            # The table is written twice: loaded, then filled in.
            def floor_run():
                # A fresh table, as the job gets one: the last run's goes first.
                stale = os.path.join(work, "floor_table.bin")
                if os.path.exists(stale):
                    os.remove(stale)
                return run([floor, export, str(table_bytes), "2", str(index), str(listing)], work)
            (jw, ju, js, jr), (fw, fu, fs, _) = side_by_side(job, floor_run)
            term = None
            if have_tmux and n <= 1_000_000:
                def term_job():
                    shutil.copy(table, os.path.join(work, "qem_rota.dbf"))
                    return tmux_run(binary, work)
                # In turns with headless runs of its own, for the ratio.
                (tw, _, _, _), (hw, _, _, _) = side_by_side(term_job, job)
                term = tw / hw
            if n == 1_000_000 and big:
                shutil.copy(export, os.path.join(work_1m, "qem_rota.txt"))
            if n == 10_000_000:
                def job_1m():
                    shutil.copy(table, os.path.join(work_1m, "qem_rota.dbf"))
                    return run([binary], work_1m, dict(os.environ, QEM_GT="NONE"))

                def settled(f):
                    # Each starts with the last one's files on disk, so that
                    # neither pays for the other's writing out.
                    def g():
                        os.sync()
                        return f()
                    return g
                # In turns with 1M runs, like job and floor, so that both
                # meet the same moments of the machine.
                (gw, _, _, _), (ow, _, _, _) = side_by_side(settled(job), settled(job_1m))
                growth = gw / ow
            rows.append((n, size, jw, ju, js, jr, fw, term))
            print(f"{n} lines done", file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(work_1m, ignore_errors=True)

    compiler = subprocess.run(["g++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    head = [f"# Benchmark results", "",
            f"{time.strftime('%Y-%m-%d %H:%M')} · {compiler} · nproc {os.cpu_count()} · {platform.machine()} · "
            f"median of {RUNS} runs after a warm-up, job and floor in turns", "",
            "| lines | job/floor | TERM/headless | wall s | user s | sys s | lines/s | MB/s | peak MB | bytes/record | floor s |",
            "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    lines = []
    for n, size, jw, ju, js, jr, fw, term in rows:
        ratio_term = f"{term:.2f}" if term else "-"
        lines.append(f"| {n:,} | {jw / fw:.2f} | {ratio_term} | {jw:.3f} | {ju:.3f} | {js:.3f} | {n / jw:,.0f} | "
                     f"{size / jw / 1e6:.1f} | {jr / 2**20:.1f} | {jr / n:.0f} | {fw:.3f} |")
    if growth is not None:
        one = next(r for r in rows if r[0] == 1_000_000)
        lines += ["", f"10M / 1M wall, in turns: {growth:.1f}x (the rows above, minutes apart: "
                      f"{rows[-1][2] / one[2]:.1f}x)"]
    targets = ["", "Targets: 1M lines within 2x the floor; 10M at most 12x 1M; TERM at most 1.1x headless;",
               "peak memory at most 64 bytes a record plus 32 MB up to the 256 MB budget, flat beyond."]
    text = "\n".join(head + lines + targets) + "\n"
    print(text)
    with open(os.path.join(HERE, "RESULTS.md"), "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
