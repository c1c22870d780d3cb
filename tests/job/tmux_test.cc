// The real terminal driver, in a tmux pane: texts at their rows and
// columns, their colours, the error box and its keys, keyboard cancel.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

namespace {

using qt::ReadFile;
using qt::Shell;
using qt::WriteFile;

struct Cell {
  char32_t ch = ' ';
  int fg = 7, bg = 0;
  bool bold = false;
};
using Grid = std::vector<std::vector<Cell>>;

// Decodes `capture-pane -e` output: UTF-8 text with SGR colour sequences.
Grid Decode(const std::string& s, int rows, int cols) {
  Grid g(static_cast<size_t>(rows), std::vector<Cell>(static_cast<size_t>(cols)));
  int r = 0, c = 0, fg = 7, bg = 0;
  bool bold = false;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
      size_t end = s.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
      if (end == std::string::npos) break;
      if (s[end] == 'm') {
        std::string params = s.substr(i + 2, end - i - 2);
        if (params.empty()) params = "0";
        size_t p = 0;
        while (p <= params.size()) {
          size_t q = params.find(';', p);
          if (q == std::string::npos) q = params.size();
          int v = std::atoi(params.substr(p, q - p).c_str());
          if (v == 0) fg = 7, bg = 0, bold = false;
          else if (v == 1) bold = true;
          else if (v == 22) bold = false;
          else if (v >= 30 && v <= 37) fg = v - 30;
          else if (v == 39) fg = 7;
          else if (v >= 40 && v <= 47) bg = v - 40;
          else if (v == 49) bg = 0;
          else if (v >= 90 && v <= 97) fg = v - 90, bold = true;
          p = q + 1;
        }
      }
      i = end + 1;
      continue;
    }
    if (b == '\n') {
      ++r;
      c = 0;
      ++i;
      continue;
    }
    char32_t ch = b;
    size_t len = 1;
    if (b >= 0xF0) ch = b & 0x07, len = 4;
    else if (b >= 0xE0) ch = b & 0x0F, len = 3;
    else if (b >= 0xC0) ch = b & 0x1F, len = 2;
    for (size_t k = 1; k < len && i + k < s.size(); ++k) ch = ch << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if (r < rows && c < cols) g[static_cast<size_t>(r)][static_cast<size_t>(c)] = {ch, fg, bg, bold};
    ++c;
  }
  return g;
}

std::string Text(const Grid& g, int row) {
  std::string s;
  for (const Cell& c : g[static_cast<size_t>(row)]) s += c.ch < 0x80 ? static_cast<char>(c.ch) : '?';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// ANSI colour numbers: 1 red, 4 blue, 7 white.
constexpr int kRed = 1, kBlue = 4, kWhite = 7, kBlack = 0;

class Tmux {
 public:
  Tmux(const qt::TempDir& dir, int cols = 80, int rows = 25)
      : dir_(dir), sock_("qemt" + std::to_string(getpid()) + "_" + std::to_string(++counter_)),
        cols_(cols), rows_(rows) {}
  ~Tmux() { Shell(Cmd("kill-server") + " 2>/dev/null"); }

  static bool Available() { return Shell("command -v tmux >/dev/null") == 0; }

  // Starts the job in the pane; its status goes to dir/rc, its standard
  // error to the pane.
  void Start(const std::string& env = "", const std::string& binary = QEM_BINARY) {
    StartScript(Job(env, binary) + "; echo \\$? > rc");
  }
  // The same, started in the background of the pane's shell (job control
  // on, so that it is not in the terminal's foreground process group).
  void StartInBackground(const std::string& env = "") {
    StartScript("set -m; (" + Job(env, QEM_BINARY) + "; echo \\$? > rc) & wait");
  }
  // The terminal goes away, as when its window is closed.
  void HangUp() { Shell(Cmd("kill-server")); }
  Grid Capture() {
    std::string out;
    Shell(Cmd("capture-pane -p -e"), &out);
    return Decode(out, rows_, cols_);
  }
  void Keys(const std::string& keys) { Shell(Cmd("send-keys " + keys)); }
  // Signals the job: the child of the pane's shell, and only it.
  void SignalJob(int sig) {
    std::string pid;
    Shell(Cmd("display -p '#{pane_pid}'"), &pid);
    Shell("pkill -" + std::to_string(sig) + " -P " + std::to_string(std::atoi(pid.c_str())));
  }
  // Waits until some row shows the text (looked at once at least).
  bool WaitFor(const std::string& text, int seconds = 20) {
    for (int i = 0; i == 0 || i < seconds * 20; ++i) {
      Grid g = Capture();
      for (int r = 0; r < rows_; ++r)
        if (Text(g, r).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  int WaitStatus(int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
      std::string rc = ReadFile(dir_ / "rc");
      if (!rc.empty()) return std::atoi(rc.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

 private:
  std::string Job(const std::string& env, const std::string& binary) const {
    return "env -u QEM_GT -u QEM_SWITCHES LANG=C.UTF-8 " + env + " " + binary;
  }
  void StartScript(const std::string& run) {
    std::string script = "cd " + dir_.path() + " && printf 'before the job\\n' && " + run + "; sleep 600";
    ASSERT_EQ(Shell(Cmd("new-session -d -x " + std::to_string(cols_) + " -y " + std::to_string(rows_) + " \"" + script + "\"")), 0);
  }
  std::string Cmd(const std::string& args) const {
    return "tmux -L " + sock_ + " -f /dev/null " + args;
  }
  const qt::TempDir& dir_;
  std::string sock_;
  int cols_, rows_;
  static inline int counter_ = 0;
};

// Holds a file with flock until destroyed.
class Held {
 public:
  explicit Held(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    flock(fd_, LOCK_EX);
  }
  ~Held() { close(fd_); }

 private:
  int fd_;
};

std::string Lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "S" + std::to_string(100 + i) + "|7|" + std::to_string(1000 + i) + "\r\n";
  return s;
}

// A job directory whose site listing another program holds: the run fails
// there, once the time listing is written.
struct HeldSiteListing {
  HeldSiteListing() {
    WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
    WriteFile(dir / "qem_rota.txt", Lines(20));
    WriteFile(dir / "qem_rota_site.txt", "held");
  }
  qt::TempDir dir;
  Held held{dir / "qem_rota_site.txt"};
};

TEST(Terminal, ScreenTextsColoursAndTheBoxDefault) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux not installed";
  HeldSiteListing job;  // the box comes up after the time listing
  const qt::TempDir& dir = job.dir;
  Tmux t(dir);
  t.Start();
  ASSERT_TRUE(t.WaitFor("Create error: qem_rota_site.txt"));
  Grid g = t.Capture();
  // 20 lines and the closing blank line after row 11 scrolled the screen up by 8.
  EXPECT_EQ(Text(g, 2), std::string(25, ' ') + "Substituting Field Information");
  EXPECT_EQ(Text(g, 3), " Indexing file - please wait");
  // Rows outside the box in the middle.
  for (int i : {1, 2, 3, 4, 5, 13, 14, 20})
    EXPECT_EQ(Text(g, 3 + i), "S" + std::to_string(100 + i) + ",Everyday," + std::to_string(1000 + i));
  EXPECT_EQ(Text(g, 24), "");
  const Cell& msg = g[2][25];
  EXPECT_EQ(msg.fg, kRed);
  EXPECT_EQ(msg.bg, kBlack);
  EXPECT_FALSE(msg.bold);
  EXPECT_EQ(g[23][0].fg, kRed);
  // The box: white on red, Quit current in white on blue.
  int box_row = -1;
  for (int r = 0; r < 25; ++r)
    if (Text(g, r).find("Error TERM/2013  Create error: qem_rota_site.txt") != std::string::npos) box_row = r;
  ASSERT_GE(box_row, 9);
  size_t col = Text(g, box_row).find("Error");
  const Cell& box = g[static_cast<size_t>(box_row)][col];
  EXPECT_EQ(box.fg, kWhite);
  EXPECT_TRUE(box.bold);
  EXPECT_EQ(box.bg, kRed);
  EXPECT_NE(Text(g, box_row + 1).find("(DOS Error 32)"), std::string::npos);
  std::string buttons = Text(g, box_row + 3);
  size_t quit = buttons.find("Quit");
  ASSERT_NE(quit, std::string::npos);
  EXPECT_NE(buttons.find("Retry"), std::string::npos);
  EXPECT_NE(buttons.find("Default"), std::string::npos);
  EXPECT_EQ(g[static_cast<size_t>(box_row + 3)][quit].bg, kBlue);

  // Default: the site listing goes to the screen only, the run ends well.
  t.Keys("Right Right Enter");
  EXPECT_EQ(t.WaitStatus(), 0);
  EXPECT_EQ(ReadFile(dir / "qem_rota_site.txt"), "held");
  EXPECT_TRUE(qt::SameBytes(ReadFile(dir / "qem_rota_time.txt").substr(0, 20), "\r\nS101,Everyday,1001"));
  // The job's screen is gone: the pane shows what was there before it.
  EXPECT_TRUE(t.WaitFor("before the job", 5));
}

// The last screen is drawn at the end only where it stays in view: on a
// terminal without a screen of its own for the job, the listing's last
// lines stay once the job is done (on one with it, the terminal's own
// screen comes back).
TEST(Terminal, TheLastScreenStaysWhereTheTerminalHasNoScreenForTheJob) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux not installed";
  for (std::string term : {"vt100", "tmux-256color"}) {
    qt::TempDir dir;
    WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
    WriteFile(dir / "qem_rota.txt", Lines(30));
    Tmux t(dir);
    t.Start("TERM=" + term);
    ASSERT_EQ(t.WaitStatus(), 0) << term;
    EXPECT_EQ(t.WaitFor("S130,Everyday,1030", 1), term == "vt100") << term;
    EXPECT_EQ(t.WaitFor("before the job", 1), term != "vt100") << term;
  }
}

TEST(Terminal, EscapeShowsTheBoxAgainAndQuitEndsWithStatus1) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux not installed";
  qt::TempDir dir;
  WriteFile(dir / "qem_rota.txt", Lines(3));
  Tmux t(dir);
  t.Start();
  ASSERT_TRUE(t.WaitFor("Open error: qem_rota.dbf"));
  t.Keys("Tab Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(t.WaitFor("Open error: qem_rota.dbf"));
  EXPECT_EQ(ReadFile(dir / "rc"), "");
  t.Keys("Enter");  // the box came back anew, on Quit
  EXPECT_EQ(t.WaitStatus(), 1);
  // The report is on the prompt's screen once the job's screen is gone.
  EXPECT_TRUE(t.WaitFor("Error DBFNTX/1001  Open error: qem_rota.dbf (DOS Error 2)", 5));
  EXPECT_TRUE(t.WaitFor("Called from DBUSEAREA(0)", 5));
  EXPECT_EQ(ReadFile(dir / "qem_rota_time.txt"), "\x1A");
}

TEST(Terminal, RetryThenDefaultOnAMissingTable) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux not installed";
  qt::TempDir dir;
  WriteFile(dir / "qem_rota.txt", Lines(3));
  Tmux t(dir);
  t.Start();
  ASSERT_TRUE(t.WaitFor("Open error: qem_rota.dbf"));
  WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
  t.Keys("r");  // Retry finds the table now
  EXPECT_EQ(t.WaitStatus(), 0);
  EXPECT_TRUE(qt::SameBytes(qt::Listing({"S101,Everyday,1001", "S102,Everyday,1002", "S103,Everyday,1003"}),
                            ReadFile(dir / "qem_rota_site.txt")));
}

// A run held in its substitution pass while the file "hold" exists (the
// job on the terminal driver, held at its keyboard checks). The test lets
// it go after breaking it off.
void StartLongRun(const qt::TempDir& dir, Tmux& t) {
  WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
  WriteFile(dir / "qem_rota.txt", Lines(600000));
  WriteFile(dir / "hold", "");
  t.Start("QEM_GT=HELD 'QEM_HOLD_AT=Substituting Field Information'", QEM_FAULT_BINARY);
  ASSERT_TRUE(t.WaitFor("Substituting Field Information"));
}

// A listing file left by a broken-off run ends with its end mark.
void ExpectClosedListing(const std::string& path) {
  std::string l = ReadFile(path);
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.back(), '\x1A');
}

TEST(Terminal, AltCCancelsALongRun) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux not installed";
  qt::TempDir dir;
  Tmux t(dir);
  ASSERT_NO_FATAL_FAILURE(StartLongRun(dir, t));
  t.Keys("M-c");
  std::filesystem::remove(dir / "hold");
  EXPECT_EQ(t.WaitStatus(), 0);
  EXPECT_TRUE(t.WaitFor("Cancelled at: ", 5));
  ExpectClosedListing(dir / "qem_rota_time.txt");
  EXPECT_NE(ReadFile(dir / "qem_rota_site.txt").size(), qt::Listing({}).size() + 600000u * 20);
}

TEST(Terminal, SignalRestoresTheTerminal) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux not installed";
  qt::TempDir dir;
  Tmux t(dir);
  ASSERT_NO_FATAL_FAILURE(StartLongRun(dir, t));
  t.SignalJob(SIGTERM);
  std::filesystem::remove(dir / "hold");
  EXPECT_EQ(t.WaitStatus(), 128 + SIGTERM);
  EXPECT_TRUE(t.WaitFor("before the job", 5));
  ExpectClosedListing(dir / "qem_rota_time.txt");
}

// Started in the background of a terminal, the job runs headless: it
// neither draws on the terminal nor waits in a box nobody sees.
TEST(Terminal, BackgroundRunIsHeadless) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux not installed";
  HeldSiteListing job;
  const qt::TempDir& dir = job.dir;
  Tmux t(dir);
  t.StartInBackground();
  EXPECT_EQ(t.WaitStatus(), 1);
  EXPECT_TRUE(t.WaitFor("Error TERM/2013  Create error: qem_rota_site.txt (DOS Error 32)", 5));
  EXPECT_FALSE(t.WaitFor("Substituting Field Information", 0));
  EXPECT_TRUE(qt::SameBytes(ReadFile(dir / "qem_rota_time.txt").substr(0, 20), "\r\nS101,Everyday,1001"));
}

// TERM asked for by name in the background draws and waits in the box;
// when the terminal goes away the run ends as on a hang-up, instead of
// waiting for a key that cannot come.
TEST(Terminal, HangUpEndsARunWaitingInTheBox) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux not installed";
  HeldSiteListing job;
  const qt::TempDir& dir = job.dir;
  Tmux t(dir);
  t.StartInBackground("QEM_GT=TERM");
  ASSERT_TRUE(t.WaitFor("Create error: qem_rota_site.txt"));
  t.HangUp();
  EXPECT_EQ(t.WaitStatus(10), 128 + SIGHUP);
  EXPECT_EQ(ReadFile(dir / "qem_rota_time.txt").back(), '\x1A');
}

TEST(Terminal, SmallerTerminalRunsOn) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux not installed";
  qt::TempDir dir;
  WriteFile(dir / "qem_rota.dbf", qt::WorkTable());
  WriteFile(dir / "qem_rota.txt", Lines(40));
  Tmux t(dir, 60, 20);
  t.Start();
  EXPECT_EQ(t.WaitStatus(), 0);
  EXPECT_EQ(ReadFile(dir / "qem_rota_time.txt").size(), 3u + 40 * 20);
}

}  // namespace
