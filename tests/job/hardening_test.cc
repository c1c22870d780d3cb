// The promise under faults and bad input: a run ends with status 0 and
// every output right, or with status 1 and a report naming the file; it
// never crashes, never hangs, and never damages what it could not make
// sense of or what another copy holds.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

namespace {

using qt::ReadFile;
using qt::TempDir;
using qt::WriteFile;

std::string Export(int lines, int seed = 1) {
  std::mt19937 rng(static_cast<unsigned>(seed));
  std::string s;
  for (int i = 0; i < lines; ++i)
    s += "SITE" + std::to_string(rng() % 40) + "|" + "78X"[rng() % 3] + "|" + std::to_string(1000 + rng() % 1300) + "\r\n";
  return s;
}

bool WellFormed(const std::string& t) { return qt::TableFile(t).well_formed(); }

struct Golden {
  std::string table_records, time, site;
};

Golden Clean(const std::string& export_bytes) {
  TempDir dir;
  WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
  WriteFile(dir / "qem_rota.txt", export_bytes);
  EXPECT_EQ(qt::RunJob(dir.path()).status, 0);
  std::string t = ReadFile(dir / "qem_rota.dbf");
  return {t.substr(193), ReadFile(dir / "qem_rota_time.txt"), ReadFile(dir / "qem_rota_site.txt")};
}

const std::set<std::string> kOwnFiles = {"qem_rota.dbf",      "qem_rota.txt", "qem_rota_time.txt",
                                         "qem_rota_site.txt", "qem_rota.ntx", "qem_rota_err.log",
                                         ".stdout",           ".stderr",      "fault_fired"};

// A listing a broken run left: the front of the right listing, then the
// end mark; or nothing but what a create that failed left (nothing, or
// the NUL a listing starts as).
bool FrontOfListing(const std::string& l, const std::string& want) {
  if (l == want || l.empty() || l == std::string(1, '\0')) return true;
  return l.back() == '\x1A' && l.size() <= want.size() && want.compare(0, l.size() - 1, l, 0, l.size() - 1) == 0;
}

// A table a broken run left holds the export's records at its front, each
// field either filled in as a whole run fills it, or still blank.
std::string FrontOfTable(const std::string& table, const std::string& golden_records) {
  std::vector<std::string> recs = qt::Records(table), want;
  for (size_t at = 0; at + 113 <= golden_records.size(); at += 113) want.push_back(golden_records.substr(at, 113));
  if (recs.size() > want.size()) return "more records than the export has";
  const std::pair<size_t, size_t> kFilled[] = {{61, 30}, {91, 4}, {95, 10}, {105, 8}};
  for (size_t i = 0; i < recs.size(); ++i) {
    if (recs[i].substr(0, 61) != want[i].substr(0, 61)) return "record " + std::to_string(i + 1) + " is not the export's";
    for (auto [at, width] : kFilled) {
      std::string f = recs[i].substr(at, width);
      if (f != want[i].substr(at, width) && f != std::string(width, ' '))
        return "record " + std::to_string(i + 1) + " has a wrong field at " + std::to_string(at);
    }
  }
  return "";
}

// Checks one run's outcome against the acceptable ones; returns what is
// wrong, empty when acceptable.
std::string Judge(const TempDir& dir, const qt::RunResult& r, const Golden& g, bool defaulted, bool remove_fault,
                  bool sticky) {
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (!kOwnFiles.count(e.path().filename().string())) return "stray file " + e.path().filename().string();
  // A file whose writes kept failing cannot be finished, but its failure
  // must be in the report.
  auto reported = [&](const std::string& name) {
    return sticky && r.status == 1 && r.err.find("Write error: " + name) != std::string::npos;
  };
  std::string table = ReadFile(dir / "qem_rota.dbf");
  if (!WellFormed(table) && !reported("qem_rota.dbf")) return "table not well formed";
  if (!r.out.empty()) return "standard output used";
  // A listing is whole, or closed with its end mark; a file left by a
  // create that failed holds nothing, or only the NUL it starts with.
  // Default may have dropped bytes from the middle; otherwise a listing is
  // the front of the right one.
  auto listing_ok = [&](const char* name, const std::string& want) {
    if (!qt::Exists(dir / name)) return true;
    std::string l = ReadFile(dir / name);
    return FrontOfListing(l, want) || (defaulted && l.back() == '\x1A') || reported(name);
  };
  if (r.status == 0) {
    // A fault in the removal's own calls leaves the index, unreported.
    bool removal = remove_fault || ReadFile(dir / "fault_fired").ends_with("qem_rota.ntx");
    if (qt::Exists(dir / "qem_rota.ntx") && !removal) return "index left behind";
    // Default was the answer: the outputs lack what it let go (a listing
    // not created, bytes or the end mark dropped), which the user chose.
    if (defaulted) return "";
    if (table.substr(193) != g.table_records) return "status 0 with a wrong table";
    if (ReadFile(dir / "qem_rota_time.txt") != g.time) return "status 0 with a wrong time listing";
    if (ReadFile(dir / "qem_rota_site.txt") != g.site) return "status 0 with a wrong site listing";
    return "";
  }
  if (r.status != 1) return "status " + std::to_string(r.status);
  if (r.err.find("\r\nError ") != 0 && r.err.find("\r\nError ") == std::string::npos) return "no report: " + r.err;
  // Every report names the file, or is the step after a table that could
  // not be opened.
  if (r.err.find(": qem_rota") == std::string::npos && r.err.find(": /") == std::string::npos &&
      r.err.find("Workarea not in use: __DBZAP") == std::string::npos)
    return "report names no file: " + r.err;
  if (!listing_ok("qem_rota_time.txt", g.time) || !listing_ok("qem_rota_site.txt", g.site)) return "listing not closed";
  return "";
}

TEST(Hardening, FaultSweepEveryCallOfEveryKind) {
  const std::string exp = Export(40);
  const Golden g = Clean(exp);
  struct Pass {
    const char* answer;  // "" headless: Quit
    bool sticky;
  };
  const Pass kPasses[] = {{"", false}, {"default", false}, {"retry", false}, {"", true}};
  const char* kKinds[] = {"open", "read", "write", "sync", "truncate", "lock", "remove", "close"};
  const char* kErrnos[] = {"28", "5", "13"};  // ENOSPC, EIO, EACCES
  int runs = 0;
  for (const Pass& pass : kPasses) {
    for (size_t k = 0; k < std::size(kKinds); ++k) {
      for (int n = 1; n < 400; ++n) {
        TempDir dir;
        WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
        WriteFile(dir / "qem_rota.txt", exp);
        std::string fault = std::string(kKinds[k]) + ":" + std::to_string(n) + ":" + kErrnos[(n + k) % 3] +
                            (pass.sticky ? ":sticky" : "");
        std::vector<std::string> env = {"QEM_FAULT=" + fault};
        if (*pass.answer) env = {"QEM_FAULT=" + fault, "QEM_GT=ANSWER", std::string("QEM_ANSWER=") + pass.answer};
        qt::RunResult r = qt::RunBinary(QEM_FAULT_BINARY, dir.path(), {}, env);
        ++runs;
        bool fired = qt::Exists(dir / "fault_fired");
        std::string wrong = Judge(dir, r, g, std::string(pass.answer) == "default", std::string(kKinds[k]) == "remove",
                                  pass.sticky);
        EXPECT_EQ(wrong, "") << fault << " answer=" << pass.answer << " status " << r.status << "\n" << r.err;
        if (!fired) break;  // past the last call of this kind
      }
    }
  }
  EXPECT_GT(runs, 100);
}

// A disk that fills up at any moment of the run: the run fails with disk
// full, and leaves the table well formed with the right records at its
// front (as two independent readers see it too), and each listing the
// front of the right one closed by its end mark.
TEST(Hardening, FullDiskAtEverySizeLeavesEveryFileWellFormed) {
  struct Disk {
    int lines;
    uint64_t block;
  };
  // A small export in small blocks; one whose table spans several windows
  // and whose listings several buffers.
  const Disk kDisks[] = {{40, 128}, {30000, 64 << 10}};
  TempDir kept;  // each run's table, for the independent readers
  int runs = 0;
  for (const Disk& disk : kDisks) {
    const std::string exp = Export(disk.lines, 11);
    const Golden g = Clean(exp);
    bool whole = false;
    for (uint64_t free = 0; !whole && free < (uint64_t{64} << 20); free += disk.block, ++runs) {
      TempDir dir;
      WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
      WriteFile(dir / "qem_rota.txt", exp);
      std::string at = std::to_string(free) + ":" + std::to_string(disk.block);
      qt::RunResult r = qt::RunBinary(QEM_FAULT_BINARY, dir.path(), {}, {"QEM_DISK=" + at});
      std::string table = ReadFile(dir / "qem_rota.dbf");
      WriteFile(kept / (std::to_string(runs) + ".dbf"), table);
      EXPECT_TRUE(WellFormed(table)) << at;
      EXPECT_EQ(FrontOfTable(table, g.table_records), "") << at;
      for (auto [name, want] : {std::pair{"qem_rota_time.txt", g.time}, std::pair{"qem_rota_site.txt", g.site}}) {
        if (qt::Exists(dir / name)) {
          EXPECT_TRUE(FrontOfListing(ReadFile(dir / name), want)) << name << " " << at;
        }
      }
      if (r.status == 0) {
        whole = true;
        EXPECT_EQ(table.substr(193), g.table_records);
        EXPECT_EQ(ReadFile(dir / "qem_rota_time.txt"), g.time);
        EXPECT_EQ(ReadFile(dir / "qem_rota_site.txt"), g.site);
        EXPECT_FALSE(qt::Exists(dir / "qem_rota.ntx"));
      } else {
        EXPECT_EQ(r.status, 1) << at;
        EXPECT_NE(r.err.find("(DOS Error 112)"), std::string::npos) << at << r.err;
      }
    }
    EXPECT_TRUE(whole) << disk.lines << " lines never fit";
  }
  if (qt::Shell("/usr/bin/python3 -c 'import dbfread, dbf' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-dbfread / python3-dbf not installed (make test installs them)";
  // Both readers count what the header counts, in every table left.
  std::string out;
  ASSERT_EQ(qt::Shell("/usr/bin/python3 - " + kept.path() + " <<'EOF'\n"
                      "import dbf, dbfread, glob, sys\n"
                      "for p in sorted(glob.glob(sys.argv[1] + '/*.dbf')):\n"
                      "    n = int.from_bytes(open(p, 'rb').read()[4:8], 'little')\n"
                      "    a = len(list(dbfread.DBF(p, char_decode_errors='ignore')))\n"
                      "    t = dbf.Table(p)\n"
                      "    t.open(dbf.READ_ONLY)\n"
                      "    b = len(t)\n"
                      "    t.close()\n"
                      "    if not n == a == b: print(p, n, a, b)\n"
                      "EOF",
                      &out),
            0);
  EXPECT_EQ(out, "");
}

TEST(Hardening, KilledAtAnyMomentThenRunAgain) {
  const std::string exp = Export(20000, 3);
  const Golden g = Clean(exp);
  std::mt19937 rng(5);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
  int trials = 0;
  for (; trials < 150 && std::chrono::steady_clock::now() < deadline; ++trials) {
    TempDir dir;
    WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
    WriteFile(dir / "qem_rota.txt", exp);
    // Leftovers of earlier broken runs must not matter either.
    if (trials % 3 == 0) WriteFile(dir / "qem_rota.ntx", std::string(3000, 'x'));
    if (trials % 4 == 0) WriteFile(dir / "qem_rota_site.txt", "cut");
    int pid = qt::StartJob(dir.path());
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 120000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    qt::RunResult r = qt::RunJob(dir.path());
    ASSERT_EQ(r.status, 0) << "trial " << trials << ": " << r.err;
    ASSERT_EQ(ReadFile(dir / "qem_rota.dbf").substr(193), g.table_records) << "trial " << trials;
    ASSERT_EQ(ReadFile(dir / "qem_rota_time.txt"), g.time) << "trial " << trials;
    ASSERT_EQ(ReadFile(dir / "qem_rota_site.txt"), g.site) << "trial " << trials;
    ASSERT_FALSE(qt::Exists(dir / "qem_rota.ntx"));
  }
  EXPECT_GE(trials, 10);
}

TEST(Hardening, SignalsAtAnyMomentEndPromptly) {
  const std::string exp = Export(100000, 4);
  std::mt19937 rng(9);
  for (int trial = 0; trial < 12; ++trial) {
    TempDir dir;
    WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
    WriteFile(dir / "qem_rota.txt", exp);
    int sig = trial % 2 ? SIGTERM : SIGINT;
    int pid = qt::StartJob(dir.path());
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300000));
    auto sent = std::chrono::steady_clock::now();
    kill(pid, sig);
    int ws = 0;
    waitpid(pid, &ws, 0);
    auto took = std::chrono::steady_clock::now() - sent;
    std::string table = ReadFile(dir / "qem_rota.dbf");
    if (WIFSIGNALED(ws)) {
      // Only before the runtime is up, and then nothing was touched.
      EXPECT_EQ(table, qt::WorkTable());
      continue;
    }
    ASSERT_TRUE(WIFEXITED(ws));
    // A run that had already finished ends 0; any other ends 128 + signal.
    EXPECT_TRUE(WEXITSTATUS(ws) == 128 + sig || WEXITSTATUS(ws) == 0) << WEXITSTATUS(ws);
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_TRUE(WellFormed(table)) << "trial " << trial;
  }
}

TEST(Hardening, ConcurrentCopiesNeverDamageEachOther) {
  const std::string exp = Export(3000, 7);
  const Golden g = Clean(exp);
  const char* kExpected[] = {
      "Error TERM/2013  Create error: qem_rota_time.txt (DOS Error 32)",
      "Error TERM/2013  Create error: qem_rota_site.txt (DOS Error 32)",
      "Error DBCMD/2001  Workarea not in use: __DBZAP",
  };
  int completed = 0;
  for (int round = 0; round < 40; ++round) {
    TempDir dir;
    WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
    WriteFile(dir / "qem_rota.txt", exp);
    int copies = 2 + round % 3;
    std::vector<int> pids;
    for (int i = 0; i < copies; ++i)
      pids.push_back(qt::StartJob(dir.path(), {}, dir / (".err" + std::to_string(i))));
    int ok = 0;
    for (int i = 0; i < copies; ++i) {
      int ws = 0;
      waitpid(pids[static_cast<size_t>(i)], &ws, 0);
      ASSERT_TRUE(WIFEXITED(ws));
      int status = WEXITSTATUS(ws);
      std::string err = ReadFile(dir / (".err" + std::to_string(i)));
      if (status == 0) {
        ++ok;
        EXPECT_EQ(err, "");
        continue;
      }
      ASSERT_EQ(status, 1) << err;
      bool known = false;
      for (const char* e : kExpected) known |= err.find(e) != std::string::npos;
      EXPECT_TRUE(known) << err;
    }
    completed += ok;
    // Whoever held the table ran to the end: it holds exactly the export.
    std::string table = ReadFile(dir / "qem_rota.dbf");
    ASSERT_TRUE(WellFormed(table));
    if (ok) {
      EXPECT_EQ(table.substr(193), g.table_records);
    }
    // The site listing is only ever written by the copy holding the table.
    if (qt::Exists(dir / "qem_rota_site.txt")) {
      EXPECT_EQ(ReadFile(dir / "qem_rota_site.txt"), g.site);
    }
  }
  EXPECT_GT(completed, 0);
}

// A second copy started while the first is between its two listings, or
// waits in the error box on a held site listing, fails at its own first
// step; the first copy then ends with both listings whole.
TEST(Hardening, SecondCopyNeverEmptiesAFinishedListing) {
  const std::string exp = Export(3000, 8);
  const Golden g = Clean(exp);
  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* sign;  // the file the first copy leaves once it is there
    bool hold_site;    // another program holds the site listing meanwhile
  };
  const Case kCases[] = {
      {"at the site index", {"QEM_GATE=qem_rota.ntx:2"}, "gated", false},
      {"in the site listing's box", {"QEM_GT=ANSWER", "QEM_ANSWER=retry"}, "in_box", true},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
    WriteFile(dir / "qem_rota.txt", exp);
    WriteFile(dir / "qem_rota_site.txt", "the last site listing");
    WriteFile(dir / "hold", "");
    std::optional<qt::Holder> other;
    if (c.hold_site) other.emplace(dir / "qem_rota_site.txt", true);
    int first = qt::StartBinary(QEM_FAULT_BINARY, dir.path(), c.env);
    ASSERT_TRUE(qt::WaitForFile(dir / c.sign)) << c.name;
    EXPECT_EQ(ReadFile(dir / "qem_rota_time.txt"), g.time) << c.name;
    qt::RunResult second = qt::RunJob(dir.path());
    EXPECT_EQ(second.status, 1) << c.name;
    EXPECT_NE(second.err.find("Create error: qem_rota_time.txt (DOS Error 32)"), std::string::npos) << second.err;
    EXPECT_EQ(ReadFile(dir / "qem_rota_time.txt"), g.time) << c.name;
    other.reset();
    unlink((dir / "hold").c_str());
    EXPECT_EQ(qt::WaitJob(first), 0) << c.name;
    EXPECT_EQ(ReadFile(dir / "qem_rota_time.txt"), g.time) << c.name;
    EXPECT_EQ(ReadFile(dir / "qem_rota_site.txt"), g.site) << c.name;
  }
}

// An index file another program holds is not the job's: its creates fail,
// and with Default the run goes on and leaves the file as it was.
TEST(Hardening, IndexFileHeldByAnotherProgramStays) {
  TempDir dir;
  WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
  WriteFile(dir / "qem_rota.txt", Export(10));
  WriteFile(dir / "qem_rota.ntx", "another program's index");
  qt::Holder other(dir / "qem_rota.ntx", true);
  qt::RunResult r = qt::RunBinary(QEM_FAULT_BINARY, dir.path(), {}, {"QEM_GT=ANSWER", "QEM_ANSWER=default"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "qem_rota.ntx"), "another program's index");
  EXPECT_EQ(ReadFile(dir / "qem_rota_time.txt"), "\r\n\x1A");
}

TEST(Hardening, HostileExports) {
  std::mt19937 rng(13);
  std::string garbage(300000, '\0');
  for (char& c : garbage) c = static_cast<char>(rng());
  struct Case {
    const char* name;
    std::string bytes;
    size_t records;  // expected, or SIZE_MAX when not counted
  };
  const Case kCases[] = {
      {"binary garbage", garbage, SIZE_MAX},
      {"NUL bytes", std::string(5000, '\0') + "\r\n" + std::string(10, '\0'), 2},
      {"a million empty lines", [] {
         std::string s;
         for (int i = 0; i < 1000000; ++i) s += "\r\n";
         return s;
       }(), 1000000},
      {"only 0x1A", "\x1A", 0},
      {"a single line of 100 MB", std::string(100u << 20, 'q'), 1},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
    WriteFile(dir / "qem_rota.txt", c.bytes);
    qt::RunResult r = qt::RunJob(dir.path());
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    std::string table = ReadFile(dir / "qem_rota.dbf");
    EXPECT_TRUE(WellFormed(table)) << c.name;
    if (c.records != SIZE_MAX) {
      EXPECT_EQ(qt::Records(table).size(), c.records) << c.name;
    }
    std::string time = ReadFile(dir / "qem_rota_time.txt");
    EXPECT_EQ(time.back(), '\x1A') << c.name;
  }
}

TEST(Hardening, ExportGrowingWhileRead) {
  TempDir dir;
  WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
  WriteFile(dir / "qem_rota.txt", Export(200000));
  int pid = qt::StartJob(dir.path());
  // Another writer appends while the job reads (it takes no lock).
  FILE* f = std::fopen((dir / "qem_rota.txt").c_str(), "ab");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 2000; ++i) std::fputs("LATE|7|2359\r\n", f);
  std::fclose(f);
  int ws = 0;
  waitpid(pid, &ws, 0);
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0);
  std::string table = ReadFile(dir / "qem_rota.dbf");
  ASSERT_TRUE(WellFormed(table));
  size_t n = qt::Records(table).size();
  EXPECT_GE(n, 200000u);
  EXPECT_LE(n, 202000u);
  // Every record made it into both listings.
  std::string time = ReadFile(dir / "qem_rota_time.txt");
  EXPECT_EQ(static_cast<size_t>(std::count(time.begin(), time.end(), '\n')), n + 1);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(Hardening, MemoryStaysWithinTheBudget) {
  // Under a small budget the index build spills sorted runs and the walk
  // reads from the file: the run fits in a small address space.
  TempDir dir;
  WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
  WriteFile(dir / "qem_rota.txt", Export(400000, 21));
  const Golden g = Clean(ReadFile(dir / "qem_rota.txt"));
  int status = qt::Shell("cd " + dir.path() + " && ulimit -v 131072 && QEM_GT=NONE QEM_SWITCHES=MEMORY:4 " +
                         QEM_BINARY + " 2>/dev/null");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(dir / "qem_rota_time.txt"), g.time);
  EXPECT_EQ(ReadFile(dir / "qem_rota_site.txt"), g.site);
}
#endif

}  // namespace
