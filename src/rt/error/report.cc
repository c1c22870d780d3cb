/*
 * Composes error text as strings: the quit report joins the message and DOS lines with the call
 * levels, the cancel report uses levels alone.
 */
#include "rt/error/report.h"

namespace rt {

std::string MessageLine(const ErrorRecord& e) {
  std::string m = e.severity < Severity::kError ? "Warning " : "Error ";
  m += e.subsystem;
  m += '/';
  m += std::to_string(e.subcode);
  m += "  ";
  m += Describe(e.gencode);
  // The file name wins when both are set; with neither, the line ends at the description.
  if (!e.filename.empty()) {
    m += ": " + e.filename;
  } else if (!e.operation.empty()) {
    m += ": " + e.operation;
  }
  return m;
}

std::string DosLine(const ErrorRecord& e) {
  return e.oscode ? "(DOS Error " + std::to_string(e.oscode) + ")" : std::string();
}

namespace {

std::string LevelText(const Level& l) {
  return l.name + "(" + std::to_string(l.line) + ")";
}

}  // namespace

std::string QuitReport(const ErrorRecord& e, const CallStack& levels) {
  std::string r = "\r\n" + MessageLine(e);
  if (e.oscode) r += " " + DosLine(e);
  for (const Level& l : levels) r += "\r\nCalled from " + LevelText(l) + "  ";
  return r;
}

std::string CancelReport(const CallStack& levels) {
  std::string r = "\r\nCancelled at: ";
  // The first level completes the heading's line, so only later ones get the prefix and trailing
  // spaces.
  for (size_t i = 0; i < levels.size(); ++i)
    r += i == 0 ? LevelText(levels[i]) : "\r\nCalled from " + LevelText(levels[i]) + "  ";
  return r;
}

}  // namespace rt
