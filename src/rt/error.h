// Runtime error records and the default handler's decisions: the answers it
// gives by itself, the message text, the report for standard error and the
// error box as a small state machine. Pure: the runtime does the I/O.
#ifndef QEM_RT_ERROR_H_
#define QEM_RT_ERROR_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/screen.h"

namespace rt {

enum class Severity { kWarning = 1, kError = 2 };

// General codes; their descriptions come from one table (Describe).
enum GenCode {
  kZeroDiv = 5,
  kNoVar = 14,
  kCreate = 20,
  kOpen = 21,
  kWrite = 24,
  kCorruption = 32,
  kDataType = 33,
  kUnlocked = 35,
  kAppendLock = 40,
  kLock = 41,
};
std::string_view Describe(int gencode);

struct ErrorRecord {
  Severity severity = Severity::kError;
  std::string subsystem;  // "DBFNTX", "DELIM", "TERM", "BASE", "DBCMD"
  int gencode = 0;
  int subcode = 0;
  std::string filename;   // the file concerned, or empty
  std::string operation;  // the operation or name, when there is no file
  int oscode = 0;         // DOS-style system error code, 0 for none
  bool can_retry = false;
  bool can_default = false;
  bool can_substitute = false;
};

enum class Answer { kQuit, kRetry, kDefault, kSubstitute };

// The answers the handler gives without showing anything: a sharing
// violation on open and an append-lock failure fail quietly (default, and
// the network-error flag is set), a lock failure is retried, a zero divisor
// gives 0. A held poll export is the exception: it is reported, since
// empty listings over good ones would pass for a successful run.
std::optional<Answer> SilentAnswer(const ErrorRecord& e, bool* set_neterr);

// "Error DBFNTX/1001  Open error: qem_rota.dbf"
std::string MessageLine(const ErrorRecord& e);
// "(DOS Error 2)", or empty without a system error code.
std::string DosLine(const ErrorRecord& e);

// A calling level for "Called from" lines: a name and a source line.
struct Level {
  std::string name;
  unsigned line = 0;
};
// Innermost level first.
using CallStack = std::vector<Level>;

// The Quit report: CR LF, the message (with " (DOS Error N)"), and a
// "Called from NAME(line)  " line per level.
std::string QuitReport(const ErrorRecord& e, const CallStack& levels);
// The keyboard-cancel report: CR LF, "Cancelled at: " and a line per level.
std::string CancelReport(const CallStack& levels);

// Keys the box understands, as delivered by terminal drivers.
enum Key : int {
  kKeyNone = -1,
  kKeyEnter = 0x100,
  kKeyEscape,
  kKeyTab,
  kKeyBackTab,
  kKeyLeft,
  kKeyRight,
  kKeyAltC,
  kKeyOther,
};

// The modal error box: message lines and the buttons the error allows.
class ErrorBox {
 public:
  static constexpr Colour kBoxColour = 0x4F;     // W+/R
  static constexpr Colour kButtonColour = 0x1F;  // W+/B

  explicit ErrorBox(const ErrorRecord& e);
  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<Answer>& buttons() const { return buttons_; }
  size_t current() const { return current_; }

  // Draws the box in the middle of the screen.
  void Draw(Screen& screen) const;
  // Takes a key; returns the answer when one is chosen. Escape resets the
  // box, which is then shown again.
  std::optional<Answer> Key(int key);

 private:
  std::vector<std::string> lines_;
  std::vector<Answer> buttons_;
  size_t current_ = 0;
};

std::string_view ButtonLabel(Answer a);

// Thrown to end the run: Quit, cancel, a signal or the end of MAIN. The
// report goes to standard error once the terminal is back.
struct Stop {
  int status;
  std::string report;
};

}  // namespace rt

#endif  // QEM_RT_ERROR_H_
