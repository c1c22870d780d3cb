// The job with a file system that fails one chosen call, for the fault
// sweep. QEM_FAULT="KIND:N:ERRNO[:sticky]" (KIND open read write sync
// truncate lock remove close); a file "fault_fired" is left when the fault
// fired, holding the path of the file it fired on where that is known.
// QEM_SNAPSHOT=DIR copies qem_rota.ntx to DIR before each open of it, so
// that every version of the index a run writes can be compared.
// QEM_DISK="FREE:BLOCK" makes the disk hold only FREE more bytes, in
// blocks of BLOCK. QEM_GATE="NAME:N" holds the run at the Nth open of the
// file NAME while a file "hold" is there (and leaves a file "gated").
// The driver "ANSWER" answers every error box with QEM_ANSWER
// (retry or default) where the box offers it, at most three times in a
// row for Retry, and Quit otherwise; while a file "hold" is there it
// leaves a file "in_box" and waits before it answers. The driver "HELD" is the terminal
// driver, held at its keyboard checks while the screen shows the text of
// QEM_HOLD_AT and a file "hold" exists: tests break off a run in the pass
// they choose, however fast the machine is.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

#include "fault_fs.h"
#include "job/qem_rota.h"
#include "rt/console/driver.h"
#include "rt/console/keys.h"
#include "rt/error/box.h"
#include "rt/program/program.h"

namespace {

class AnswerDriver : public rt::Driver {
 public:
  explicit AnswerDriver(int letter) : letter_(letter) {}
  const char* name() const override { return "ANSWER"; }
  bool interactive() const override { return true; }
  // Reads the buttons off the box on the screen.
  void Present(const rt::Screen& s) override {
    std::string text;
    for (int r = 0; r < s.rows(); ++r)
      for (int c = 0; c < s.cols(); ++c)
        if (s.at(r, c).colour == rt::ErrorBox::kBoxColour || s.at(r, c).colour == rt::ErrorBox::kButtonColour)
          text += static_cast<char>(s.at(r, c).ch);
    offered_ = text.find(letter_ == 'r' ? " Retry " : " Default ") != std::string::npos;
  }
  int WaitKey(int) override {
    if (access("hold", F_OK) == 0) {
      if (FILE* f = std::fopen("in_box", "w")) std::fclose(f);
      while (access("hold", F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!offered_) return rt::kKeyEnter;  // Quit, the current button
    if (letter_ == 'r') {
      if (++retries_ > 3) {
        retries_ = 0;
        return rt::kKeyEnter;
      }
    }
    return letter_;
  }

 private:
  int letter_;
  bool offered_ = false;
  int retries_ = 0;
};

class HeldDriver : public rt::Driver {
 public:
  HeldDriver(std::unique_ptr<rt::Driver> inner, std::string at) : inner_(std::move(inner)), at_(std::move(at)) {}
  const char* name() const override { return "HELD"; }
  bool interactive() const override { return inner_->interactive(); }
  int max_rows() const override { return inner_->max_rows(); }
  int max_cols() const override { return inner_->max_cols(); }
  void Present(const rt::Screen& s) override {
    inner_->Present(s);
    shown_ = false;
    for (int r = 0; r < s.rows() && !shown_; ++r) {
      std::string row;
      for (int c = 0; c < s.cols(); ++c) row += static_cast<char>(s.at(r, c).ch);
      shown_ = row.find(at_) != std::string::npos;
    }
  }
  int PollKey() override {
    while (shown_ && access("hold", F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return inner_->PollKey();
  }
  int WaitKey(int timeout_ms) override { return inner_->WaitKey(timeout_ms); }
  void Restore() override { inner_->Restore(); }

 private:
  std::unique_ptr<rt::Driver> inner_;
  std::string at_;
  bool shown_ = false;
};

std::unique_ptr<rt::Driver> Factory(const std::string& name) {
  if (name == "HELD") {
    std::unique_ptr<rt::Driver> inner;
    const char* at = std::getenv("QEM_HOLD_AT");
    if (!at || rt::OpenDriver("TERM", &inner) != rt::DriverResult::kOk) return nullptr;
    return std::make_unique<HeldDriver>(std::move(inner), at);
  }
  if (name != "ANSWER") return nullptr;
  const char* a = std::getenv("QEM_ANSWER");
  return std::make_unique<AnswerDriver>(a && std::strcmp(a, "retry") == 0 ? 'r' : 'd');
}

rt::FsCall Kind(const std::string& k) {
  const char* names[] = {"open", "read", "write", "sync", "truncate", "lock", "remove", "close"};
  for (size_t i = 0; i < std::size(names); ++i)
    if (k == names[i]) return static_cast<rt::FsCall>(i);
  std::fprintf(stderr, "unknown fault kind %s\n", k.c_str());
  std::exit(99);
}

}  // namespace

int main(int argc, char** argv) {
  static qt::FaultFs fs;
  if (const char* spec = std::getenv("QEM_FAULT")) {
    std::string s = spec;
    size_t a = s.find(':'), b = s.find(':', a + 1), c = s.find(':', b + 1);
    fs.Arm(Kind(s.substr(0, a)), std::atoi(s.substr(a + 1, b - a - 1).c_str()),
           std::atoi(s.substr(b + 1, c - b - 1).c_str()), c != std::string::npos);
  }
  if (const char* disk = std::getenv("QEM_DISK")) {
    std::string s = disk;
    fs.SetDisk(std::strtoull(s.c_str(), nullptr, 10), std::strtoull(s.substr(s.find(':') + 1).c_str(), nullptr, 10));
  }
  if (const char* dir = std::getenv("QEM_SNAPSHOT")) fs.SnapshotAt("qem_rota.ntx", dir);
  if (const char* gate = std::getenv("QEM_GATE")) {
    std::string s = gate;
    fs.GateAt(s.substr(0, s.find(':')), std::atoi(s.substr(s.find(':') + 1).c_str()));
  }
  rt::Platform platform;
  platform.fs = &fs;
  platform.drivers = Factory;
  int status = rt::RunProgram(argc, argv, qem::MAIN, "", platform);
  if (fs.fired()) {
    if (FILE* f = std::fopen("fault_fired", "w")) {
      std::fputs(fs.fired_path().c_str(), f);
      std::fclose(f);
    }
  }
  return status;
}
