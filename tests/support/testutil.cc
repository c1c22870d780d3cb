/*
 * Gives the tests scratch directories, whole-file reads and writes, empty tables, and child
 * processes to run or to hold locks. Runs of a binary go through JobEnv, which builds a controlled
 * environment, and Spawn, which forks and executes in the test's directory. RunBinary waits and
 * collects the output, while StartBinary returns a pid that the caller must later pass to WaitJob.
 * Exit codes and signals are folded into one number in both cases.
 */
#include "testutil.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "rt/dbf/format.h"
#include "rt/port/clock.h"

extern char** environ;

namespace qt {

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so it needs a buffer of its own that can be
  // changed.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qem_test_XXXXXX").string();
  char* p = mkdtemp(tmpl.data());
  if (!p) std::abort();
  path_ = p;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

bool AllResident(const char* at, size_t n) {
  // mincore fills one byte for each page, so a part page counts as whole: 4097 bytes need 2
  // entries. It refuses an address that is not on a page boundary, and the answer is then false.
  std::vector<unsigned char> pages((n + 4095) / 4096);
  if (::mincore(const_cast<char*>(at), n, pages.data()) != 0) return false;
  return std::all_of(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; });
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TableBytes(const std::vector<std::string>& fields) {
  rt::DbfHeader h;
  // The header carries today's date, so the bytes differ from one day to the next.
  h.last_update = rt::Clock::System().Today();
  for (const std::string& s : fields) {
    rt::FieldDesc f;
    // The type must be one letter, as the width is taken from two places after it. In
    // "FREQUENCY:C:8" the colon is at 9, the type at 10 and the width starts at 12; a width of
    // "8.2" gives 8 with 2 decimals.
    size_t a = s.find(':');
    f.name = s.substr(0, a);
    f.type = s[a + 1];
    std::string w = s.substr(a + 3);
    size_t dot = w.find('.');
    f.width = static_cast<uint8_t>(std::stoi(w.substr(0, dot)));
    f.decimals = dot == std::string::npos ? 0 : static_cast<uint8_t>(std::stoi(w.substr(dot + 1)));
    h.fields.push_back(f);
  }
  return rt::EncodeHeader(&h) + '\x1A';
}

std::string WorkTable() {
  return TableBytes({"TEMPVAR:C:60", "SITE:C:30", "POLLTIME:C:4", "OTHER:C:10", "FREQUENCY:C:8"});
}

namespace {

// Inherited QEM_ variables are dropped, so settings in the tester's shell can't change a run; only
// those in extra get through.
std::vector<std::string> JobEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  bool has_gt = false;
  for (const std::string& e : extra) has_gt |= e.rfind("QEM_GT=", 0) == 0;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (s.rfind("QEM_", 0) == 0) continue;
    env.push_back(s);
  }
  if (!has_gt) env.push_back("QEM_GT=NONE");
  for (const std::string& e : extra) env.push_back(e);
  return env;
}

// The pointers lead into v's own strings, so v must outlive them unchanged. The closing null is
// what execve needs to find the end.
std::vector<char*> Ptrs(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// The directory is changed before execve, so a relative binary path is looked up from dir. A
// negative descriptor leaves that stream as inherited.
int Spawn(const std::string& dir, std::vector<std::string> argv, std::vector<std::string> env,
          int out_fd, int err_fd) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setsid();  // no controlling terminal: the job must run without one
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    if (out_fd >= 0) dup2(out_fd, 1);
    if (err_fd >= 0) dup2(err_fd, 2);
    auto a = Ptrs(argv);
    auto e = Ptrs(env);
    execve(a[0], a.data(), e.data());
    // _exit skips the exit handlers and stream buffers copied from the test process; 127 tells the
    // waiter that the program never started.
    _exit(127);
  }
  return pid;
}

}  // namespace

RunResult RunJob(const std::string& dir, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) {
  return RunBinary(QEM_BINARY, dir, args, env);
}

RunResult RunBinary(const std::string& binary, const std::string& dir, const std::vector<std::string>& args,
                    const std::vector<std::string>& env) {
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  // Files instead of pipes: nothing can block on a full pipe.
  std::string out_path = dir + "/.stdout", err_path = dir + "/.stderr";
  int out = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  int err = open(err_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  int pid = Spawn(dir, argv, JobEnv(env), out, err);
  // The child has its own copies of both descriptors, so the parent can close these at once.
  close(out);
  close(err);
  RunResult r;
  int ws = 0;
  waitpid(pid, &ws, 0);
  // A job killed by signal 9 gives 137.
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return r;
}

int StartJob(const std::string& dir, const std::vector<std::string>& env, const std::string& err_path) {
  return StartBinary(QEM_BINARY, dir, env, err_path);
}

int StartBinary(const std::string& binary, const std::string& dir, const std::vector<std::string>& env,
                const std::string& err_path) {
  int devnull = open("/dev/null", O_WRONLY);
  int err = err_path.empty() ? devnull : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int pid = Spawn(dir, {binary}, JobEnv(env), devnull, err);
  // Without an error path err is the same descriptor as devnull, which must be closed only once.
  if (err != devnull) close(err);
  close(devnull);
  return pid;
}

// Waiting reaps the process, so a pid can be waited for only once.
int WaitJob(int pid) {
  int ws = 0;
  waitpid(pid, &ws, 0);
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

bool WaitForFile(const std::string& path, int seconds) {
  // 200 looks of 5 ms make a second, so 30 seconds are 6000 looks. With 0 seconds the path is not
  // looked at.
  for (int i = 0; i < seconds * 200; ++i) {
    if (Exists(path)) return true;
    usleep(5000);
  }
  return false;
}

::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  // When one string is the start of the other, i ends at the shorter one's length, and only the
  // longer one's window has a bracketed byte.
  size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  auto window = [&](const std::string& s) {
    std::string w;
    // For i = 20 the window covers bytes 4 to 35; near the start it begins at 0.
    size_t from = i >= 16 ? i - 16 : 0;
    for (size_t j = from; j < s.size() && j < i + 16; ++j) {
      char b[8];
      std::snprintf(b, sizeof b, j == i ? "[%02x]" : "%02x ", static_cast<uint8_t>(s[j]));
      w += b;
    }
    return w;
  };
  return ::testing::AssertionFailure() << "first difference at byte " << i << " (sizes "
                                       << expected.size() << " and " << actual.size() << ")\n  expected: "
                                       << window(expected) << "\n  actual:   " << window(actual);
}

std::string Listing(const std::vector<std::string>& lines) {
  std::string s;
  // One line "a" gives CR LF, a, CR LF, 0x1A; no lines give just CR LF, 0x1A.
  for (const std::string& l : lines) s += "\r\n" + l;
  return s + "\r\n\x1A";
}

// The lock is taken in another process because fcntl locks never conflict within the process that
// owns them. The constructor returns only once the child has passed its lock call.
Holder::Holder(const std::string& path, bool use_flock, bool exclusive) {
  int ready[2];
  if (pipe(ready) != 0) std::abort();
  pid_ = fork();
  if (pid_ == 0) {
    // An fcntl write lock needs a descriptor open for writing.
    int fd = open(path.c_str(), exclusive ? O_RDWR : O_RDONLY);
    if (use_flock) {
      flock(fd, exclusive ? LOCK_EX : LOCK_SH);
    } else {
      // Zeroed start and length cover the whole file, however far it grows.
      struct flock fl = {};
      fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
      fcntl(fd, F_SETLK, &fl);
    }
    ssize_t w = write(ready[1], "x", 1);
    (void)w;
    // The lock lasts as long as the child, which sleeps until it is killed.
    pause();
    _exit(0);
  }
  char c;
  if (read(ready[0], &c, 1) != 1) std::abort();
  close(ready[0]);
  close(ready[1]);
}

Holder::~Holder() {
  kill(pid_, SIGKILL);
  // Waiting for the child's end means that its locks are gone when the destructor returns.
  waitpid(pid_, nullptr, 0);
}

// Only standard output is captured. The result is -1 when the pipe can't be opened or the shell
// didn't exit normally.
int Shell(const std::string& command, std::string* output) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.append(buf, n);
  int ws = pclose(p);
  if (output) *output = s;
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

}  // namespace qt
