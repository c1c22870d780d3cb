// What an operator meets around a run: the command line, the manual pages,
// the nightly-run examples and the install.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using qt::ReadFile;
using qt::TempDir;
using qt::WriteFile;

// Asking the job what it is prints on standard output and touches nothing,
// however many other arguments stand beside it.
TEST(Ops, HelpAndVersionRunNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* out;  // what standard output starts with
  };
  const Case kCases[] = {
      {{"--help"}, "Usage: qem_rota"},
      {{"-h"}, "Usage: qem_rota"},
      {{"//NOALERT", "--version"}, "qem_rota 1."},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
    WriteFile(dir / "qem_rota.txt", "A|7|0800\r\n");
    ASSERT_EQ(qt::RunJob(dir.path()).status, 0);
    std::string table = ReadFile(dir / "qem_rota.dbf");
    std::filesystem::remove(dir / "qem_rota_time.txt");
    WriteFile(dir / "qem_rota_site.txt", "kept");
    qt::RunResult r = qt::RunJob(dir.path(), c.args);
    EXPECT_EQ(r.status, 0) << c.args.back();
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir / "qem_rota.dbf"), table);
    EXPECT_FALSE(qt::Exists(dir / "qem_rota_time.txt"));
    EXPECT_EQ(ReadFile(dir / "qem_rota_site.txt"), "kept");
  }
  // The usage names the files, the switches, the exit statuses and the manual.
  std::string usage = qt::RunJob(TempDir().path(), {"--help"}).out;
  for (const char* word : {"qem_rota.dbf", "qem_rota_site.txt", "NOALERT", "QEM_GT", "Exit status", "man qem_rota"})
    EXPECT_NE(usage.find(word), std::string::npos) << word;
}

TEST(Ops, MktableOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // standard output starts with it
    const char* err;  // standard error holds it
    const char* made;  // a file it must make, or ""
  };
  const Case kCases[] = {
      {{"--help"}, 0, "Usage: qem_rota_mktable", "", ""},
      {{"--version"}, 0, "qem_rota_mktable 1.", "", ""},
      {{"-x", "t.dbf"}, 2, "", "unknown option -x", ""},
      {{"t.dbf", "--force"}, 2, "", "options go before FILE: --force", ""},
      {{"t.dbf", "1A:C:10"}, 2, "", "bad field 1A:C:10", ""},
      {{"--", "-dash.dbf"}, 0, "", "", "-dash.dbf"},
      {{"--force", "t.dbf", "A:C:10"}, 0, "", "", "t.dbf"},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    qt::RunResult r = qt::RunBinary(QEM_MKTABLE, dir.path(), c.args);
    std::string what = c.args.front() + " " + c.args.back();
    EXPECT_EQ(r.status, c.status) << what << r.err;
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << what << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << what << r.err;
    // Nothing is made but the table asked for.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path().filename());
    EXPECT_EQ(files, *c.made ? std::vector<std::string>{c.made} : std::vector<std::string>{}) << what;
  }
}

// The manual pages render without a warning and hold the sections an
// operator looks for.
TEST(Ops, ManualPages) {
  if (qt::Shell("command -v groff >/dev/null") != 0) GTEST_SKIP() << "groff not installed (make test installs it)";
  struct Page {
    const char* file;
    std::vector<const char*> sections;
  };
  const Page kPages[] = {
      {"qem_rota.1",
       {"NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "SWITCHES", "ENVIRONMENT", "\"EXIT STATUS\"", "DIAGNOSTICS",
        "EXAMPLES"}},
      {"qem_rota_mktable.1", {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "\"EXIT STATUS\"", "DIAGNOSTICS", "EXAMPLES"}},
  };
  for (const Page& p : kPages) {
    std::string path = std::string(QEM_SOURCE_DIR) + "/man/" + p.file, out;
    EXPECT_EQ(qt::Shell("groff -man -Tutf8 -ww -z " + path + " 2>&1", &out), 0) << p.file;
    EXPECT_EQ(out, "") << p.file;
    std::string page = ReadFile(path);
    for (const char* s : p.sections) EXPECT_NE(page.find(std::string("\n.SH ") + s + "\n"), std::string::npos) << p.file << " " << s;
  }
  std::string page = ReadFile(std::string(QEM_SOURCE_DIR) + "/man/qem_rota.1");
  for (const char* report : {"DOS Error 2", "DOS Error 5", "DOS Error 32", "DOS Error 112", "Workarea not in use",
                             "Corruption detected", "Can't allocate console"})
    EXPECT_NE(page.find(report), std::string::npos) << report;
}

// The example units and crontab line, pointed at this build and a scratch
// job directory.
std::string Pointed(const std::string& text, const std::string& dir) {
  return std::regex_replace(std::regex_replace(text, std::regex("/usr/local/bin/qem_rota"), QEM_BINARY),
                            std::regex("/srv/qem_rota"), dir);
}

TEST(Ops, NightlyRunExamples) {
  std::string examples = std::string(QEM_SOURCE_DIR) + "/examples/";
  TempDir dir;
  WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
  WriteFile(dir / "qem_rota.txt", "A|7|0800\r\n");
  // The crontab line runs the job headless and says when it failed.
  std::smatch entry;
  std::string crontab = ReadFile(examples + "crontab");
  ASSERT_TRUE(std::regex_search(crontab, entry, std::regex("(^|\n)[0-9*][^\n]*")));
  std::string command = Pointed(entry.str(), dir.path());
  command = command.substr(command.find("cd "));
  std::string out;
  EXPECT_EQ(qt::Shell("env -u QEM_GT sh -c '" + command + "' 2>&1", &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(qt::SameBytes(qt::Listing({"A,Everyday,0800"}), ReadFile(dir / "qem_rota_site.txt")));
  // cron mails what the line prints.
  std::filesystem::remove(dir / "qem_rota.dbf");
  EXPECT_EQ(qt::Shell("env -u QEM_GT sh -c '" + command + "' 2>&1", &out), 0);
  EXPECT_NE(out.find("Open error: qem_rota.dbf (DOS Error 2)"), std::string::npos) << out;
  EXPECT_NE(out.find("qem_rota: exit status 1"), std::string::npos) << out;

  // The service runs headless in its directory; the timer starts it.
  std::string service = ReadFile(examples + "qem_rota.service");
  for (const char* key : {"Type=oneshot", "WorkingDirectory=/srv/qem_rota", "Environment=QEM_GT=NONE",
                          "ExecStart=/usr/local/bin/qem_rota"})
    EXPECT_NE(service.find(key), std::string::npos) << key;
  EXPECT_NE(ReadFile(examples + "qem_rota.timer").find("OnCalendar="), std::string::npos);
  if (qt::Shell("command -v systemd-analyze >/dev/null") != 0) GTEST_SKIP() << "no systemd-analyze here";
  TempDir units;
  WriteFile(units / "qem_rota.service", Pointed(service, dir.path()));
  WriteFile(units / "qem_rota.timer", ReadFile(examples + "qem_rota.timer"));
  EXPECT_EQ(qt::Shell("systemd-analyze verify --man=no " + units / "qem_rota.service" + " " + units / "qem_rota.timer" +
                          " 2>&1",
                      &out),
            0);
  EXPECT_EQ(out, "");
}

// The install rules put the programs, the pages and the examples under
// DESTDIR and the prefix; uninstall takes them away again.
TEST(Ops, InstallAndUninstall) {
  TempDir stage;
  std::string env = "DESTDIR=" + stage.path() + " ", out;
  ASSERT_EQ(qt::Shell(env + "cmake --install " + QEM_BUILD_DIR + " --prefix /opt/qem 2>&1", &out), 0) << out;
  const char* kInstalled[] = {"bin/qem_rota", "bin/qem_rota_mktable", "share/man/man1/qem_rota.1",
                              "share/man/man1/qem_rota_mktable.1", "share/doc/qem_rota/examples/qem_rota.service",
                              "share/doc/qem_rota/examples/qem_rota.timer", "share/doc/qem_rota/examples/crontab"};
  for (const char* f : kInstalled) EXPECT_TRUE(qt::Exists(stage / "opt/qem/" + f)) << f;
  EXPECT_EQ(qt::RunBinary(stage / "opt/qem/bin/qem_rota", stage.path(), {"--version"}).status, 0);
  ASSERT_EQ(qt::Shell(env + "cmake -DMANIFEST=" + QEM_BUILD_DIR + "/install_manifest.txt -P " + QEM_SOURCE_DIR +
                          "/cmake/uninstall.cmake 2>&1",
                      &out),
            0)
      << out;
  for (const char* f : kInstalled) EXPECT_FALSE(qt::Exists(stage / "opt/qem/" + f)) << f;
  EXPECT_FALSE(qt::Exists(stage / "opt/qem/share/doc/qem_rota"));
}

}  // namespace
