/*
 * Turns a stream of delimited text into one record per line for the sink. Feed finds the line ends
 * and passes the other bytes to Byte, whose state machine fills the current value; EndLine emits
 * the record and starts the next. A CR or 0x1A held back is remembered between calls, so input may
 * be split anywhere, and Finish has to follow the last Feed to emit an unterminated line.
 */
#include "rt/delim.h"

namespace rt {

DelimParser::DelimParser(const std::vector<FieldDesc>& fields, Sink sink, char enclose, char sep)
    : sink_(std::move(sink)), enclose_(enclose), sep_(sep) {
  for (size_t i = 0; i < fields.size(); ++i) {
    // Memo fields take no value from the line: the next value goes to the field after.
    if (fields[i].type == 'M') continue;
    targets_.push_back(i);
    widths_.push_back(fields[i].width);
  }
  rec_.values.resize(fields.size());
  rec_.reached.assign(fields.size(), 0);
  if (!targets_.empty()) rec_.reached[targets_[0]] = 1;
}

void DelimParser::NextField() {
  if (++fi_ >= targets_.size()) {
    state_ = State::kDiscard;  // values beyond the last field are ignored
    return;
  }
  // With three fields and a comma as separator, the line a,b leaves reached at 1, 1, 0.
  rec_.reached[targets_[fi_]] = 1;
  state_ = State::kFieldStart;
}

void DelimParser::Byte(char b) {
  line_has_bytes_ = true;
  if (fi_ >= targets_.size()) return;
  std::string& v = rec_.values[targets_[fi_]];
  auto add = [&] {
    // Bytes past the width are dropped: abcde in a field of width 3 gives abc.
    if (v.size() < widths_[fi_]) v.push_back(b);
  };
  switch (state_) {
    case State::kFieldStart:
      if (b == ' ') return;
      if (b == enclose_) state_ = State::kEnclosed;
      else if (b == sep_) NextField();
      else {
        state_ = State::kUnenclosed;
        add();
      }
      return;
    case State::kEnclosed:
      if (b == enclose_) state_ = State::kAfterEnclosed;
      else add();
      return;
    case State::kAfterEnclosed:
      // Bytes before the separator are dropped, so a doubled enclosing character ends the value.
      if (b == sep_) NextField();
      return;
    case State::kUnenclosed:
      if (b == sep_) NextField();
      else add();
      return;
    case State::kDiscard:
      return;
  }
}

void DelimParser::EndLine() {
  sink_(rec_);
  ++records_;
  for (size_t t : targets_) {
    rec_.values[t].clear();
    rec_.reached[t] = 0;
  }
  if (!targets_.empty()) rec_.reached[targets_[0]] = 1;
  fi_ = 0;
  state_ = State::kFieldStart;
  line_has_bytes_ = false;
}

void DelimParser::Feed(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char b = data[i];
    // A 0x1A is held back until a byte follows: at the very end it is the
    // end-of-file mark, not data.
    if (pending_mark_) {
      pending_mark_ = false;
      if (pending_cr_) {
        pending_cr_ = false;
        Byte('\r');
      }
      Byte('\x1A');
    }
    if (b == '\x1A') {
      if (pending_cr_) {
        pending_cr_ = false;
        Byte('\r');
      }
      pending_mark_ = true;
      continue;
    }
    // Lines end only at CR LF; a lone CR or LF is data.
    if (pending_cr_) {
      pending_cr_ = false;
      if (b == '\n') {
        // The state is not consulted, so CR LF ends the record even inside an enclosed value.
        EndLine();
        continue;
      }
      Byte('\r');
    }
    if (b == '\r') pending_cr_ = true;
    else Byte(b);
  }
}

void DelimParser::Finish() {
  pending_mark_ = false;
  if (pending_cr_) {
    pending_cr_ = false;
    Byte('\r');
  }
  // An empty line ended by CR LF gives a record; empty input after the last CR LF gives none.
  if (line_has_bytes_) EndLine();
}

}  // namespace rt
