// End-to-end runs of the real binary in scratch directories, headless.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using qt::Listing;
using qt::ReadFile;
using qt::RunJob;
using qt::SameBytes;
using qt::TempDir;
using qt::WriteFile;

// Each test lays out a work table and an export in a scratch directory, runs the job there as a
// separate process, and judges it by exit status, standard error and the files left behind. The
// expected leftovers follow the order of the run: the time listing is opened, the table opened and
// emptied, the export imported, fields substituted, the index built, then the time and site
// listings written. A failure at one step therefore shows in what earlier steps changed and later
// ones did not touch. Helpers build the input bytes and check the error report and table
// structure.
std::string Crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// A directory holding a work table and an export.
struct Job {
  TempDir dir;
  explicit Job(const std::string& export_bytes, const std::string& table = qt::WorkTable()) {
    WriteFile(dir / "qem_rota.dbf", table);
    WriteFile(dir / "qem_rota.txt", export_bytes);
  }
  std::string operator/(const std::string& n) const { return dir / n; }
  qt::RunResult Run(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) {
    return RunJob(dir.path(), args, env);
  }
};

// The report of a Quit: the message, then "Called from" the facility and MAIN.
void ExpectReport(const std::string& err, const std::string& message, const std::string& facility) {
  std::string head = "\r\n" + message + "\r\nCalled from " + facility + "(0)  \r\nCalled from MAIN(";
  EXPECT_EQ(err.substr(0, head.size()), head) << err;
  // The min keeps substr from throwing when the error text is shorter than the head; the empty
  // remainder then fails the match. regex_match needs the whole remainder to fit, so text after
  // the report fails too.
  EXPECT_TRUE(std::regex_match(err.substr(std::min(head.size(), err.size())), std::regex("[0-9]+\\)  ")))
      << err;
}

// The count is stored before the verdict is known, so it is filled in for a malformed table as
// well.
bool WellFormedTable(const std::string& t, uint32_t* count = nullptr) {
  qt::TableFile f(t);
  if (count) *count = f.count();
  return f.well_formed();
}

TEST(Job, ExampleRunMatchesTheGoldenListings) {
  std::string src = QEM_SOURCE_DIR;
  Job job(ReadFile(src + "/example/qem_rota.txt"), ReadFile(src + "/example/qem_rota.dbf"));
  qt::RunResult r = job.Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(SameBytes(ReadFile(src + "/tests/golden/qem_rota_time.txt"), ReadFile(job / "qem_rota_time.txt")));
  EXPECT_TRUE(SameBytes(ReadFile(src + "/tests/golden/qem_rota_site.txt"), ReadFile(job / "qem_rota_site.txt")));
  EXPECT_FALSE(qt::Exists(job / "qem_rota.ntx"));
  std::string table = ReadFile(job / "qem_rota.dbf");
  uint32_t count = 0;
  EXPECT_TRUE(WellFormedTable(table, &count));
  EXPECT_EQ(count, 36u);
  // Running again gives the same table and listings.
  std::string time1 = ReadFile(job / "qem_rota_time.txt");
  // The second run starts from the table the first one filled. Equal bytes show that the table is
  // emptied before the import, as otherwise 36 records would become 72.
  ASSERT_EQ(job.Run().status, 0);
  EXPECT_TRUE(SameBytes(table, ReadFile(job / "qem_rota.dbf")));
  EXPECT_TRUE(SameBytes(time1, ReadFile(job / "qem_rota_time.txt")));
}

// OTHER is the 1-based position of the code, one past the first bar, or 0 without a bar. POLLTIME
// is the four characters from OTHER + 2, and code 7 or 8 becomes Everyday or Mon-Fri while another
// code is kept as it is. For "A|77|0800" the bar is at 2, OTHER is 3, the code is 7, and position
// 5 onward gives "|080". For "ABCDEF" OTHER is 0, so POLLTIME starts at 2: "BCDE".
TEST(Job, SubstitutionFillsTheFields) {
  struct Case {
    std::string line;
    const char *site, *poll, *other, *freq;
  };
  const Case kCases[] = {
      {"A|7|0800", "A", "0800", "         3", "Everyday"},
      {"NORTH|8|1230", "NORTH", "1230", "         7", "Mon-Fri"},
      {"B|X|2359", "B", "2359", "         3", "X"},
      {"A|77|0800", "A", "|080", "         3", "Everyday"},
      {"ABCDEF", "", "BCDE", "         0", "A"},
      {"ABC|", "ABC", "", "         5", ""},  // the code is a blank
      {"", "", "", "         0", ""},
      {"S|8|12", "S", "12", "         3", "Mon-Fri"},
      {"SITE|7|0900 extra text", "SITE", "0900", "         6", "Everyday"},
  };
  std::vector<std::string> lines;
  for (const Case& c : kCases) lines.push_back(c.line);
  Job job(Crlf(lines));
  ASSERT_EQ(job.Run().status, 0);
  auto recs = qt::Records(ReadFile(job / "qem_rota.dbf"));
  // This must stop the test on a mismatch, because the loop below uses the record number to index
  // the cases.
  ASSERT_EQ(recs.size(), std::size(kCases));
  // The text must not be longer than the width: the subtraction is unsigned and would wrap to a
  // huge count.
  auto pad = [](std::string s, size_t w) { return s.append(w - s.size(), ' '); };
  for (size_t i = 0; i < recs.size(); ++i) {
    const Case& c = kCases[i];
    // Byte 0 of a record is the deletion mark, so fields start at 1: TEMPVAR 60 wide, SITE 30 from
    // 61, POLLTIME 4 from 91, OTHER 10 from 95, FREQUENCY 8 from 105.
    EXPECT_EQ(recs[i].substr(1, 60), pad(c.line, 60)) << c.line;
    EXPECT_EQ(recs[i].substr(61, 30), pad(c.site, 30)) << c.line;
    EXPECT_EQ(recs[i].substr(91, 4), pad(c.poll, 4)) << c.line;
    EXPECT_EQ(recs[i].substr(95, 10), c.other) << c.line;
    EXPECT_EQ(recs[i].substr(105, 8), pad(c.freq, 8)) << c.line;
  }
}

TEST(Job, NarrowFieldsCutWithoutNotice) {
  // TEMPVAR filled to its width with the first bar last: no code, so an
  // empty FREQUENCY; "Everyday" cut to 5; OTHER cut to 4.
  Job job(Crlf({"ABCDEFGHI|", "A|7|0800"}),
          qt::TableBytes({"TEMPVAR:C:10", "FREQUENCY:C:5", "OTHER:C:4", "SITE:C:3", "POLLTIME:C:4", "MORE:C:2"}));
  ASSERT_EQ(job.Run().status, 0);
  auto recs = qt::Records(ReadFile(job / "qem_rota.dbf"));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0], " ABCDEFGHI|" + std::string(5, ' ') + "    " + "ABC" + "    " + "  ");
  // OTHER is right-aligned in ten places and the cut keeps the left four, so its 3 is lost and
  // blanks remain. POLLTIME is still 0800, so its position does not come from the cut field.
  EXPECT_EQ(recs[1], " A|7|0800  Every    A  0800  ");
  EXPECT_TRUE(SameBytes(Listing({"ABC,,", "A,Every,0800"}), ReadFile(job / "qem_rota_time.txt")));
}

// Keys compare as bytes of text: "1000" comes before "930" because '1' is below '9', and "!000"
// follows a blank time because '!' is one above the blank. Equal poll times stay in export order,
// while equal sites are listed by poll time.
TEST(Job, ListingOrders) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> time, site;
  };
  const Case kCases[] = {
      {"one record", {"A|7|0800"}, {"A,Everyday,0800"}, {"A,Everyday,0800"}},
      {"text order, not numeric", {"X|7|1000", "Y|7|930"}, {"X,Everyday,1000", "Y,Everyday,930"},
       {"X,Everyday,1000", "Y,Everyday,930"}},
      {"ties keep export order", {"B|7|0800", "A|8|0800", "C|7|0700"},
       {"C,Everyday,0700", "B,Everyday,0800", "A,Mon-Fri,0800"},
       {"A,Mon-Fri,0800", "B,Everyday,0800", "C,Everyday,0700"}},
      {"AB before ABC", {"ABC|7|0800", "AB|7|0800"}, {"ABC,Everyday,0800", "AB,Everyday,0800"},
       {"AB,Everyday,0800", "ABC,Everyday,0800"}},
      {"upper case first", {"north|7|0800", "NORTH|7|0800"}, {"north,Everyday,0800", "NORTH,Everyday,0800"},
       {"NORTH,Everyday,0800", "north,Everyday,0800"}},
      {"a blank record", {"A|7|0800", "", "B|8|!000"}, {",,", "B,Mon-Fri,!000", "A,Everyday,0800"},
       {",,", "A,Everyday,0800", "B,Mon-Fri,!000"}},
      {"bytes from 128 after ASCII", {"\xE9te|7|0800", "zed|7|0800", "Zed|7|0800"},
       {"\xE9te,Everyday,0800", "zed,Everyday,0800", "Zed,Everyday,0800"},
       {"Zed,Everyday,0800", "zed,Everyday,0800", "\xE9te,Everyday,0800"}},
      {"same site by poll time", {"S|7|2300", "S|8|0100"}, {"S,Mon-Fri,0100", "S,Everyday,2300"},
       {"S,Mon-Fri,0100", "S,Everyday,2300"}},
  };
  for (const Case& c : kCases) {
    Job job(Crlf(c.lines));
    qt::RunResult r = job.Run();
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_TRUE(SameBytes(Listing(c.time), ReadFile(job / "qem_rota_time.txt"))) << c.name;
    EXPECT_TRUE(SameBytes(Listing(c.site), ReadFile(job / "qem_rota_site.txt"))) << c.name;
  }
}

TEST(Job, SmallMemoryBudgetGivesTheSameOutputs) {
  std::string exp;
  // Sites run through 997 values in scattered order and poll times through 1400, so about 57
  // records share a time. The site and time pair repeats only after 997 * 1400 records, far beyond
  // 80000, so two tied records that swap places show up in the comparison.
  for (int i = 0; i < 80000; ++i)
    exp += "S" + std::to_string((i * 7919) % 997) + "|" + "78"[i % 2] + "|" + std::to_string(1000 + (i * 31) % 1400) + "\r\n";
  Job normal(exp);
  ASSERT_EQ(normal.Run().status, 0);
  // 2 MB: the keys spill sorted runs and the walks hold their fields a
  // part at a time. 1 MB: the walk order is not kept in memory either, and
  // the walks read it from the index file.
  for (const char* budget : {"//MEMORY:2", "//MEMORY:1"}) {
    Job small(exp);
    ASSERT_EQ(small.Run({budget}).status, 0);
    for (const char* f : {"qem_rota_time.txt", "qem_rota_site.txt"})
      EXPECT_TRUE(SameBytes(ReadFile(normal / f), ReadFile(small / f))) << f << " " << budget;
    // The first four bytes of a dBASE header are the version and the date of last update. Skipping
    // them keeps runs on either side of midnight equal.
    EXPECT_EQ(ReadFile(normal / "qem_rota.dbf").substr(4), ReadFile(small / "qem_rota.dbf").substr(4)) << budget;
  }
}

TEST(Job, EmptyExportGivesEmptyListings) {
  Job job("");
  qt::RunResult r = job.Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(job / "qem_rota_time.txt"), "\r\n\x1A");
  EXPECT_EQ(ReadFile(job / "qem_rota_site.txt"), "\r\n\x1A");
  // An empty table is a 32-byte header, five 32-byte field descriptors, the terminator and the end
  // mark: 32 + 160 + 1 + 1 = 194.
  EXPECT_EQ(ReadFile(job / "qem_rota.dbf").size(), 194u);
}

TEST(Job, MissingTable) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"//NOALERT"}}) {
    TempDir dir;
    WriteFile(dir / "qem_rota.txt", "A|7|0800\r\n");
    qt::RunResult r = RunJob(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ExpectReport(r.err, "Error DBFNTX/1001  Open error: qem_rota.dbf (DOS Error 2)", "DBUSEAREA");
    // The time listing is opened before the table, so it exists with just its end mark, while the
    // run never got as far as the site listing.
    EXPECT_EQ(ReadFile(dir / "qem_rota_time.txt"), "\x1A");
    EXPECT_FALSE(qt::Exists(dir / "qem_rota_site.txt"));
  }
}

// The failed open itself reports nothing. The error comes from the next step, the zap, which finds
// no open work area, so the report names __DBZAP and not the table.
TEST(Job, HeldTableFailsQuietlyThenWorkareaNotInUse) {
  for (bool use_flock : {true, false}) {
    Job job("A|7|0800\r\n");
    std::string before = ReadFile(job / "qem_rota.dbf");
    qt::Holder hold(job / "qem_rota.dbf", use_flock);
    qt::RunResult r = job.Run();
    EXPECT_EQ(r.status, 1);
    ExpectReport(r.err, "Error DBCMD/2001  Workarea not in use: __DBZAP", "__DBZAP");
    EXPECT_EQ(ReadFile(job / "qem_rota.dbf"), before);
  }
}

TEST(Job, CorruptTableIsLeftAsItWas) {
  std::string bad = qt::WorkTable();
  // The terminator follows the header and five descriptors, at offset 32 + 5 * 32 = 192.
  bad[192] = 'X';  // no terminator
  Job job("A|7|0800\r\n", bad);
  qt::RunResult r = job.Run();
  EXPECT_EQ(r.status, 1);
  ExpectReport(r.err, "Error DBFNTX/1012  Corruption detected: qem_rota.dbf", "DBUSEAREA");
  EXPECT_EQ(ReadFile(job / "qem_rota.dbf"), bad);
}

TEST(Job, MissingOrHeldExport) {
  {
    TempDir dir;
    WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
    qt::RunResult r = RunJob(dir.path());
    EXPECT_EQ(r.status, 1);
    ExpectReport(r.err, "Error DELIM/1001  Open error: qem_rota.txt (DOS Error 2)", "__DBDELIM");
    EXPECT_EQ(ReadFile(dir / "qem_rota.dbf").size(), 194u);  // emptied before the import
    EXPECT_EQ(ReadFile(dir / "qem_rota_time.txt"), "\x1A");
  }
  // A writer holding the export exclusively: reported, never a silent
  // success with empty listings.
  for (bool use_flock : {true, false}) {
    Job job("A|7|0800\r\n");
    WriteFile(job / "qem_rota_site.txt", "last good listing");
    qt::Holder hold(job / "qem_rota.txt", use_flock);
    qt::RunResult r = job.Run();
    EXPECT_EQ(r.status, 1);
    ExpectReport(r.err, "Error DELIM/1001  Open error: qem_rota.txt (DOS Error 32)", "__DBDELIM");
    // The site listing is not created until after the import, so a run that fails here leaves the
    // previous one whole.
    EXPECT_EQ(ReadFile(job / "qem_rota_site.txt"), "last good listing");
  }
  // A reader sharing it does not block the import.
  Job job("A|7|0800\r\n");
  qt::Holder reader(job / "qem_rota.txt", true, false);
  EXPECT_EQ(job.Run().status, 0);
  EXPECT_TRUE(SameBytes(Listing({"A,Everyday,0800"}), ReadFile(job / "qem_rota_time.txt")));
}

TEST(Job, TimeListingHeldByAnotherCopy) {
  Job job("A|7|0800\r\n");
  WriteFile(job / "qem_rota_time.txt", "the other copy's listing");
  std::string table = ReadFile(job / "qem_rota.dbf");
  qt::Holder hold(job / "qem_rota_time.txt", false);
  qt::RunResult r = job.Run();
  EXPECT_EQ(r.status, 1);
  ExpectReport(r.err, "Error TERM/2013  Create error: qem_rota_time.txt (DOS Error 32)", "SET ALTERNATE TO");
  EXPECT_EQ(ReadFile(job / "qem_rota_time.txt"), "the other copy's listing");
  // The listing is opened before the table is touched, so a second copy started during a run stops
  // without emptying the table the first is using.
  EXPECT_EQ(ReadFile(job / "qem_rota.dbf"), table);
}

TEST(Job, IndexCannotBeCreated) {
  Job job("A|7|0800\r\n");
  // A directory under the index's name makes creation fail even for root, whom file permissions
  // would not stop.
  ASSERT_EQ(mkdir((job / "qem_rota.ntx").c_str(), 0755), 0);
  qt::RunResult r = job.Run();
  EXPECT_EQ(r.status, 1);
  ExpectReport(r.err, "Error DBFNTX/1006  Create error: qem_rota.ntx (DOS Error 5)", "DBCREATEINDEX");
  EXPECT_EQ(ReadFile(job / "qem_rota_time.txt"), "\x1A");
  uint32_t count = 0;
  EXPECT_TRUE(WellFormedTable(ReadFile(job / "qem_rota.dbf"), &count));
  // The index comes after import and substitution, so the record is already in the table when the
  // run fails.
  EXPECT_EQ(count, 1u);
}

TEST(Job, StaleIndexFileIsRebuiltAndRemoved) {
  Job job("B|7|0900\r\nA|8|0800\r\n");
  // The filler is no index at all, and the export is out of order, so a correct listing proves the
  // file was replaced and not read.
  WriteFile(job / "qem_rota.ntx", std::string(5000, 'j'));
  ASSERT_EQ(job.Run().status, 0);
  EXPECT_FALSE(qt::Exists(job / "qem_rota.ntx"));
  EXPECT_TRUE(SameBytes(Listing({"A,Mon-Fri,0800", "B,Everyday,0900"}), ReadFile(job / "qem_rota_time.txt")));
}

// Both tables open and import without complaint; the fields are first checked when the
// substitution writes to them, hence the REPLACE in the reports.
TEST(Job, FieldErrors) {
  {
    Job job("A|7|0800\r\n", qt::TableBytes({"TEMPVAR:C:60", "SITE:C:30", "POLLTIME:C:4", "OTHER:C:10"}));
    qt::RunResult r = job.Run();
    EXPECT_EQ(r.status, 1);
    ExpectReport(r.err, "Error BASE/1003  Variable does not exist: FREQUENCY", "REPLACE");
  }
  {
    Job job("A|7|0800\r\n",
            qt::TableBytes({"TEMPVAR:C:60", "SITE:C:30", "POLLTIME:C:4", "OTHER:N:10", "FREQUENCY:C:8"}));
    qt::RunResult r = job.Run();
    EXPECT_EQ(r.status, 1);
    ExpectReport(r.err, "Error DBFNTX/1020  Data type error: OTHER", "REPLACE");
  }
}

TEST(Job, DriversAndSwitches) {
  Job job("A|7|0800\r\n");
  qt::RunResult r = job.Run({"//INFO", "ignored-argument"}, {"QEM_SWITCHES=BUILD"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Driver: NONE"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Build type: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Drivers: TERM NONE"), std::string::npos) << r.err;

  // No terminal and TERM only the default: the run goes on headless.
  r = job.Run({}, {"QEM_GT="});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // TERM asked for by name with no terminal: the console cannot be had.
  r = job.Run({"//GTTERM"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\r\nUnrecoverable error 10001: Can't allocate console\r\n");
  std::string log = ReadFile(job / "qem_rota_err.log");
  EXPECT_NE(log.find("Unrecoverable error 10001: Can't allocate console"), std::string::npos);

  r = job.Run({}, {"QEM_GT=VGA"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\r\nUnrecoverable error 10002: Unknown console driver VGA\r\n");
  // The earlier failure in this directory logged 10001, so finding 10002 shows that this run wrote
  // to the log too.
  EXPECT_NE(ReadFile(job / "qem_rota_err.log").find("10002"), std::string::npos);
}

TEST(Job, SignalEndsTheRunWithTablesClosed) {
  std::string big;
  // The export has to be big enough for the run to be still at work when the signal arrives; a
  // finished run would exit with 0 and fail the status check.
  for (int i = 0; i < 400000; ++i) big += "SITE" + std::to_string(i % 5000) + "|7|" + std::to_string(1000 + i % 9000) + "\r\n";
  for (int sig : {SIGTERM, SIGINT}) {
    Job job(big);
    int pid = qt::StartJob(job.dir.path());
    // The time listing appears early in a run, so its existence tells that the job is under way.
    // The wait gives up after 500 * 10 ms, five seconds; the pause after it lets the job get into
    // its work on the table.
    for (int i = 0; i < 500 && !qt::Exists(job / "qem_rota_time.txt"); ++i) usleep(10000);
    usleep(50000);
    kill(pid, sig);
    int ws = 0;
    waitpid(pid, &ws, 0);
    // The job must catch the signal and exit by itself, with 143 for SIGTERM and 130 for SIGINT.
    // Dying from the signal would skip the closing that the checks below look for.
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 128 + sig);
    EXPECT_TRUE(WellFormedTable(ReadFile(job / "qem_rota.dbf")));
    std::string time = ReadFile(job / "qem_rota_time.txt");
    // Calling back() on an empty string is undefined, so an empty listing has to end the test
    // here.
    ASSERT_FALSE(time.empty());
    EXPECT_EQ(time.back(), '\x1A');
  }
}

}  // namespace
