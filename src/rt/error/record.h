// Runtime error records: what went wrong, where, and what may be answered.
#ifndef QEM_RT_ERROR_RECORD_H_
#define QEM_RT_ERROR_RECORD_H_

#include <string>
#include <string_view>

namespace rt {

enum class Severity { kWarning = 1, kError = 2 };

// The general codes, each with its description, in one list.
#define QEM_GENERAL_CODES(X)                                   \
  X(kArgument, 1, "Argument error")                            \
  X(kBound, 2, "Bound error")                                  \
  X(kStringOverflow, 3, "String overflow")                     \
  X(kNumericOverflow, 4, "Numeric overflow")                   \
  X(kZeroDiv, 5, "Zero divisor")                               \
  X(kNumeric, 6, "Numeric error")                              \
  X(kSyntax, 7, "Syntax error")                                \
  X(kTooComplex, 8, "Operation too complex")                   \
  X(kMemoryLow, 11, "Memory low")                              \
  X(kNoFunction, 12, "Undefined function")                     \
  X(kNoMethod, 13, "No exported method")                       \
  X(kNoVar, 14, "Variable does not exist")                     \
  X(kNoAlias, 15, "Alias does not exist")                      \
  X(kNoExportedVar, 16, "No exported variable")                \
  X(kAliasChars, 17, "Illegal characters in alias")            \
  X(kAliasInUse, 18, "Alias already in use")                   \
  X(kCreate, 20, "Create error")                               \
  X(kOpen, 21, "Open error")                                   \
  X(kClose, 22, "Close error")                                 \
  X(kRead, 23, "Read error")                                   \
  X(kWrite, 24, "Write error")                                 \
  X(kPrint, 25, "Print error")                                 \
  X(kUnsupported, 30, "Operation not supported")               \
  X(kLimit, 31, "Limit exceeded")                              \
  X(kCorruption, 32, "Corruption detected")                    \
  X(kDataType, 33, "Data type error")                          \
  X(kDataWidth, 34, "Data width error")                        \
  X(kUnused, 35, "Workarea not in use")                        \
  X(kNotIndexed, 36, "Workarea not indexed")                   \
  X(kExclusive, 37, "Exclusive required")                      \
  X(kLockRequired, 38, "Lock required")                        \
  X(kReadOnly, 39, "Write not allowed")                        \
  X(kAppendLock, 40, "Append lock failed")                     \
  X(kLock, 41, "Lock Failure")

enum GenCode : int {
#define QEM_GENERAL_CODE(name, code, text) name = code,
  QEM_GENERAL_CODES(QEM_GENERAL_CODE)
#undef QEM_GENERAL_CODE
};
// "Open error" for kOpen; "Unknown error" for a code not in the list.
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
  // A sharing violation here is reported, not answered quietly.
  bool report_held = false;
};

enum class Answer { kQuit, kRetry, kDefault, kSubstitute };

}  // namespace rt

#endif  // QEM_RT_ERROR_RECORD_H_
