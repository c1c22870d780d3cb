#!/usr/bin/env python3
"""The job side by side with its I/O floor, headless and under tmux.

Usage: bench.py BUILD_DIR [--big] [--before OLD_BUILD_DIR]
Writes one table to standard output and to bench/RESULTS.md. With
--before, an earlier build's job runs in the same turns, against the same
floor.
"""
import os
import platform
import random
import resource
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RUNS = 7
# Where the job's listings and index go uncached: a quarter of its default
# budget of 256 MB.
UNCACHED_FROM = 64 << 20


# The export that must pass under an address-space limit: about 1 GB, in
# lines long enough that the table stays within its 4 GB.
HUGE_LINES = 37_000_000
HUGE_EXTRA = 0.16
HUGE_LIMIT = 768 << 20


def generate(path, lines, seed=20261220, extra_share=0.04):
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
            extra = " resend on failure" if rnd.random() < extra_share else ""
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


def run(cmd, cwd, env=None, address_limit=None):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (address_limit, address_limit))
    start = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, preexec_fn=limit if address_limit else None)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    err = p.stderr.read()
    p.stderr.close()
    if status != 0:
        raise SystemExit(f"{cmd[0]} failed with {status}: {err[:500]!r}")
    return wall, ru.ru_utime, ru.ru_stime, ru.ru_maxrss * 1024


def settled(f):
    """f, started once what earlier runs wrote is on disk (not timed): each
    run then meets a quiet disk, not the last one's writing out."""
    def g():
        os.sync()
        return f()
    return g


def after_pause(f, seconds=3):
    """f, started after the machine has been idle a while, as a run from a
    scheduler meets it: memory freed before may be the host's again."""
    def g():
        os.sync()
        time.sleep(seconds)
        return f()
    return g


def in_turns(*runs, rounds=RUNS):
    """Runs each of runs in turns after a warm-up of each, so that all meet
    the same moments of a shared machine, each settled. Returns, for each,
    its samples (wall, user, sys, peak rss), one per round."""
    runs = [settled(r) for r in runs]
    for r in runs:
        r()
    done = [[r() for r in runs] for _ in range(rounds)]
    return [[rd[k] for rd in done] for k in range(len(runs))]


def median(samples, i=0):
    return statistics.median(x[i] for x in samples)


def ratio(a, b):
    """a / b per round: the median and the spread."""
    q = sorted(x[0] / y[0] for x, y in zip(a, b))
    return statistics.median(q), q[0], q[-1]


def side_by_side(a, b):
    """The median of each of two runs made in turns."""
    sa, sb = in_turns(a, b)
    return tuple(tuple(median(s, i) for i in range(4)) for s in (sa, sb))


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
    # Timed by this script in the pane, as finely as a headless run is
    # timed (a timer that counts in hundredths would blur a 0.2 s run).
    script = (f"cd {cwd} && LANG=C.UTF-8 {shlex.quote(sys.executable)} {shlex.quote(os.path.abspath(__file__))} "
              f"--timed {timing} {binary}; echo $? > {done}; sleep 60")
    subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", script],
                   check=True)
    try:
        while not os.path.exists(done) or os.path.getsize(done) == 0:
            time.sleep(0.05)
        if open(done).read().strip() != "0":
            raise SystemExit("TERM run failed")
        wall, user, sys_, rss = open(timing).read().split()
        return float(wall), float(user), float(sys_), int(rss)
    finally:
        subprocess.run(["tmux", "-L", sock, "kill-server"], stderr=subprocess.DEVNULL)


def main():
    build = os.path.abspath(sys.argv[1])
    big = "--big" in sys.argv
    before = None
    if "--before" in sys.argv:
        before = os.path.join(os.path.abspath(sys.argv[sys.argv.index("--before") + 1]), "qem_rota")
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
    huge = None
    headless = dict(os.environ, QEM_GT="NONE")
    try:
        for n in sizes:
            export = os.path.join(work, "qem_rota.txt")
            generate(export, n)
            size = os.path.getsize(export)

            def job_of(program):
                def job():
                    shutil.copy(table, os.path.join(work, "qem_rota.dbf"))
                    return run([program], work, headless)
                return job
            job = job_of(binary)
            job()  # its files give the floor's sizes
            table_bytes = os.path.getsize(os.path.join(work, "qem_rota.dbf"))
            listings = [os.path.getsize(os.path.join(work, f)) for f in ("qem_rota_time.txt", "qem_rota_site.txt")]
            index = [ntx_bytes(n, 4), ntx_bytes(n, 34)]

            def floor_of(options):
                def floor_run():
                    # A fresh table, as the job gets one: the last run's goes first.
                    stale = os.path.join(work, "floor_table.bin")
                    if os.path.exists(stale):
                        os.remove(stale)
                    return run([floor] + options + [export, str(table_bytes)] + [str(b) for b in index] + ["--"] +
                               [str(b) for b in listings], work)
                return floor_run
            floor_run = floor_of([])
            # The same, with each index and listing uncached past its first
            # quarter of the job's default budget, as the job writes them:
            # only files longer than that differ.
            floor_uncached = floor_of(["-u", str(UNCACHED_FROM)])
            uncached = max(index + listings) > UNCACHED_FROM
            runs = [job, floor_run] + ([job_of(before)] if before else []) + ([floor_uncached] if uncached else [])
            samples = in_turns(*runs)
            js, fs = samples[0], samples[1]
            us = samples[-1] if uncached else None
            term = None
            if have_tmux and n <= 1_000_000:
                def term_job():
                    shutil.copy(table, os.path.join(work, "qem_rota.dbf"))
                    return tmux_run(binary, work)
                # In turns with headless runs of its own, for the ratio:
                # more rounds where a run takes milliseconds, so that the
                # terminal's fixed cost is not lost in the machine's noise.
                ts, hs = in_turns(term_job, job, rounds=3 * RUNS if n <= 100_000 else RUNS)
                term = ratio(ts, hs)
            paused = None
            if n == 1_000_000:
                # The same rounds, each run after a pause.
                ps = in_turns(*[after_pause(r) for r in runs])
                paused = dict(ratio=ratio(ps[0], ps[1]), before=ratio(ps[2], ps[1]) if before else None,
                              job=median(ps[0]), floor=median(ps[1]))
            if n == 1_000_000 and big:
                shutil.copy(export, os.path.join(work_1m, "qem_rota.txt"))
            if n == 10_000_000:
                def job_1m():
                    shutil.copy(table, os.path.join(work_1m, "qem_rota.dbf"))
                    return run([binary], work_1m, headless)

                # In turns with 1M runs, like job and floor, so that both
                # meet the same moments of the machine.
                (gw, _, _, _), (ow, _, _, _) = side_by_side(job, job_1m)
                growth = gw / ow
            rows.append(dict(n=n, size=size, job=js, floor=fs, ratio=ratio(js, fs), term=term,
                             uncached=(ratio(js, us), median(us)) if us else None,
                             before=ratio(samples[2], fs) if before else None, paused=paused))
            print(f"{n} lines done", file=sys.stderr)
        if big:
            # About 1 GB of export, once, under the address-space limit a
            # memory-bound run must keep to (as ulimit -v sets it).
            shutil.rmtree(work_1m, ignore_errors=True)
            for f in os.listdir(work):
                os.remove(os.path.join(work, f))
            export = os.path.join(work, "qem_rota.txt")
            generate(export, HUGE_LINES, extra_share=HUGE_EXTRA)
            shutil.copy(table, os.path.join(work, "qem_rota.dbf"))
            os.sync()
            wall, _, _, rss = run([binary], work, headless, address_limit=HUGE_LIMIT)
            huge = dict(size=os.path.getsize(export), wall=wall, rss=rss)
            print("1 GB export done", file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(work_1m, ignore_errors=True)

    compiler = subprocess.run(["g++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    head = [f"# Benchmark results", "",
            f"{time.strftime('%Y-%m-%d %H:%M')} · {compiler} · nproc {os.cpu_count()} · {platform.machine()} · "
            f"median of {RUNS} runs after a warm-up of each, all in turns, each started once the last "
            f"one's writes are on disk", "",
            "The floor (`bench/floor.cc`) is the least any correct program must do, run in the same",
            "directory and in turns with the job: it reads the export once and writes each byte the job",
            "must write once, the table (with its flush to disk), each version of the index and each",
            "listing, to files replaced as a plain program replaces them (opened with truncation,",
            "written in 1 MiB blocks); its table starts afresh, as the job's does, and its index is",
            "removed at the end. job/floor is the median of the rounds' ratios, with their range.",
            f"TERM/headless is the same for the job under tmux against headless runs in its own turns "
            f"({3 * RUNS} rounds up to 100,000 lines, {RUNS} at 1M).",
            f"Where an index or listing passes {UNCACHED_FROM >> 20} MB, a second floor, in the same turns, writes "
            "it uncached past that (its pages",
            "dropped once on disk), as the job does; the job against that floor is given below the table.", ""]
    cols = ["lines", "job/floor", "range"] + (["before/floor", "range"] if before else []) + \
           ["TERM/headless", "wall s", "user s", "sys s", "lines/s", "MB/s", "peak MB", "bytes/record", "floor s"]
    head += ["| " + " | ".join(cols) + " |", "|" + "---:|" * len(cols)]
    lines = []
    for r in rows:
        n, js = r["n"], r["job"]
        jw = median(js)
        cells = [f"{n:,}", f"{r['ratio'][0]:.2f}", f"{r['ratio'][1]:.2f}-{r['ratio'][2]:.2f}"]
        if before:
            cells += [f"{r['before'][0]:.2f}", f"{r['before'][1]:.2f}-{r['before'][2]:.2f}"]
        cells += [f"{r['term'][0]:.2f} ({r['term'][1]:.2f}-{r['term'][2]:.2f})" if r["term"] else "-", f"{jw:.3f}", f"{median(js, 1):.3f}",
                  f"{median(js, 2):.3f}", f"{n / jw:,.0f}", f"{r['size'] / jw / 1e6:.1f}",
                  f"{median(js, 3) / 2**20:.1f}", f"{median(js, 3) / n:.0f}", f"{median(r['floor']):.3f}"]
        lines.append("| " + " | ".join(cells) + " |")
    if before:
        lines += ["", f"before: {before}"]
    for r in rows:
        if r["paused"]:
            p = r["paused"]
            text = (f"{r['n']:,} lines, each run after 3 s idle (as a scheduled run meets the machine), in turns: "
                    f"job/floor {p['ratio'][0]:.2f} ({p['ratio'][1]:.2f}-{p['ratio'][2]:.2f}), "
                    f"job {p['job']:.3f} s, floor {p['floor']:.3f} s")
            if p["before"]:
                text += f"; before/floor {p['before'][0]:.2f} ({p['before'][1]:.2f}-{p['before'][2]:.2f})"
            lines += ["", text]
    for r in rows:
        if r["uncached"]:
            (q, lo, hi), fl = r["uncached"]
            lines += ["", f"{r['n']:,} lines, against a floor that writes each index and listing uncached past its "
                          f"first {UNCACHED_FROM >> 20} MB, as the job does: job/floor {q:.2f} ({lo:.2f}-{hi:.2f}), "
                          f"floor {fl:.3f} s"]
    if growth is not None:
        one = next(r for r in rows if r["n"] == 1_000_000)
        ten = rows[-1]
        lines += ["", f"10M / 1M wall, in turns: {growth:.1f}x (the rows above, minutes apart: "
                      f"{median(ten['job']) / median(one['job']):.1f}x)"]
    if huge:
        lines += ["", f"{HUGE_LINES:,} lines ({huge['size'] / 1e9:.2f} GB of export) under an address-space limit of "
                      f"{HUGE_LIMIT >> 20} MB (ulimit -v): done in {huge['wall']:.1f} s, peak "
                      f"{huge['rss'] / 2**20:.1f} MB"]
    targets = ["", "Targets: 1M and 10M lines within 2x the floor (aim 1.5x); 10M at most 11x 1M;",
               "TERM at most 1.1x headless; peak memory at most 64 bytes a record plus 32 MB up to the",
               "256 MB budget, flat beyond; a 1 GB export under ulimit -v 768 MB."]
    text = "\n".join(head + lines + targets) + "\n"
    print(text)
    with open(os.path.join(HERE, "RESULTS.md"), "w") as f:
        f.write(text)


def timed(out, cmd):
    """Runs cmd on this terminal and writes its wall, user and system
    seconds and peak bytes to out; exits with its status."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    with open(out, "w") as f:
        f.write(f"{wall} {ru.ru_utime} {ru.ru_stime} {ru.ru_maxrss * 1024}\n")
    sys.exit(os.waitstatus_to_exitcode(status) & 0xFF)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--timed"]:
        timed(sys.argv[2], sys.argv[3:])
    main()
