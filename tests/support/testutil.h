// Helpers for the tests: scratch directories, files as bytes, runs of the
// real binary, and byte comparisons that show where two files differ.
#ifndef QEM_TESTS_SUPPORT_TESTUTIL_H_
#define QEM_TESTS_SUPPORT_TESTUTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "table_file.h"

namespace qt {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Whether every page of a block is in memory already.
bool AllResident(const char* at, size_t n);

// Runs op (returning errno); when it fails, counts the failure, expects
// the errno wanted, and runs it once more, as a caller answering Retry.
template <class Op>
int RetriedOnce(Op op, int* failures, int want) {
  int e = op();
  if (e != 0) {
    EXPECT_EQ(e, want);
    ++*failures;
    e = op();
  }
  return e;
}

// Bytes of an empty table with the fields given as "NAME:TYPE:WIDTH[.DEC]".
std::string TableBytes(const std::vector<std::string>& fields);
// The work table: TEMPVAR C 60, SITE C 30, POLLTIME C 4, OTHER C 10, FREQUENCY C 8.
std::string WorkTable();

struct RunResult {
  int status = -1;   // exit status, or 128 + signal
  std::string out;   // standard output
  std::string err;   // standard error
};
// Runs the job in dir with QEM_GT=NONE unless env says otherwise.
// env entries are "NAME=value".
RunResult RunJob(const std::string& dir, const std::vector<std::string>& args = {},
                 const std::vector<std::string>& env = {});
RunResult RunBinary(const std::string& binary, const std::string& dir, const std::vector<std::string>& args = {},
                    const std::vector<std::string>& env = {});
// Starts the job without waiting; returns its pid. Standard error goes to
// err_path when one is given.
int StartJob(const std::string& dir, const std::vector<std::string>& env = {}, const std::string& err_path = "");
int StartBinary(const std::string& binary, const std::string& dir, const std::vector<std::string>& env = {},
                const std::string& err_path = "");
// Waits for a process started so; its exit status, or 128 + signal.
int WaitJob(int pid);
// Waits up to `seconds` for a file to appear.
bool WaitForFile(const std::string& path, int seconds = 30);


// Compares bytes; on a difference shows a hex window around it.
::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual);

// The listing file for these lines: CR LF before each, CR LF and 0x1A at the end.
std::string Listing(const std::vector<std::string>& lines);

// A child process that holds a file with flock or an fcntl lock (exclusive
// or shared) until destroyed.
class Holder {
 public:
  Holder(const std::string& path, bool use_flock, bool exclusive = true);
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  int pid_;
};

// Runs a shell command and returns its exit status (for tmux and python).
int Shell(const std::string& command, std::string* output = nullptr);

}  // namespace qt

#endif  // QEM_TESTS_SUPPORT_TESTUTIL_H_
