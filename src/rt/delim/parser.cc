/*
 * Turns a stream of delimited bytes, cut at any point, into one record per line. Feed copies runs
 * of plain bytes itself and hands the rest to One, which holds back a CR or 0x1A until the next
 * byte tells what it means; Byte is the state machine that fills the current value. EndLine gives
 * the record to the sink and then clears it for the next line, so a sink that needs the values
 * later must copy them. Finish has to follow the last Feed, or a last line without CR LF is lost.
 */
#include "rt/delim/parser.h"

#include <algorithm>
#include <cstring>

namespace rt {

DelimParser::DelimParser(const std::vector<FieldDesc>& fields, Sink sink, char enclose, char sep)
    : sink_(std::move(sink)), enclose_(enclose), sep_(sep) {
  // targets_ and widths_ run in step: value position k goes to field targets_[k]. With field types
  // C, M, N the targets are 0 and 2, so a line's second value lands in field 2.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].type == 'M') continue;
    targets_.push_back(i);
    widths_.push_back(fields[i].width);
  }
  for (bool* t : {stop_sep_, stop_enclosed_, stop_line_}) {
    std::fill(t, t + 256, false);
    t[0x0D] = t[0x1A] = true;
  }
  stop_sep_[static_cast<unsigned char>(sep_)] = true;
  stop_enclosed_[static_cast<unsigned char>(enclose_)] = true;
  rec_.values.resize(fields.size());
  rec_.reached.assign(fields.size(), 0);
  if (!targets_.empty()) rec_.reached[targets_[0]] = 1;
}

void DelimParser::NextField() {
  if (++fi_ >= targets_.size()) {
    state_ = State::kDiscard;  // values beyond the last field are ignored
    return;
  }
  rec_.reached[targets_[fi_]] = 1;
  state_ = State::kFieldStart;
}

void DelimParser::Byte(char b) {
  line_has_bytes_ = true;
  if (fi_ >= targets_.size()) return;
  std::string& v = rec_.values[targets_[fi_]];
  auto add = [&] {
    if (v.size() < widths_[fi_]) v.push_back(b);
  };
  switch (state_) {
    case State::kFieldStart:
      // Blanks before a value are dropped and leave the state alone, so an enclosing character
      // after them still opens an enclosed value.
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
      // Between the closing character and the next separator everything is dropped.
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
  size_t i = 0;
  while (i < n) {
    // Runs of ordinary bytes inside a value or a skipped part go in one
    // step; every byte that can change the state goes through One().
    if (!pending_cr_ && !pending_mark_ && state_ != State::kFieldStart) {
      const bool* stop = state_ == State::kEnclosed ? stop_enclosed_ : state_ == State::kDiscard ? stop_line_ : stop_sep_;
      size_t k = i;
      while (k < n && !stop[static_cast<unsigned char>(data[k])]) ++k;
      if (k > i) {
        line_has_bytes_ = true;
        if ((state_ == State::kEnclosed || state_ == State::kUnenclosed) && fi_ < targets_.size()) {
          std::string& v = rec_.values[targets_[fi_]];
          // Bytes past the field's width are dropped: with width 10 and 7 bytes held, a run of 5
          // adds 3.
          size_t room = widths_[fi_] - std::min(widths_[fi_], v.size());
          v.append(data + i, std::min(room, k - i));
        }
        i = k;
        continue;
      }
    }
    One(data[i++]);
  }
}

void DelimParser::One(char b) {
  // A 0x1A is held back until a byte follows: at the very end it is the
  // end-of-file mark, not data.
  if (pending_mark_) {
    pending_mark_ = false;
    Byte('\x1A');
  }
  if (b == '\x1A') {
    if (pending_cr_) {
      pending_cr_ = false;
      Byte('\r');
    }
    pending_mark_ = true;
    return;
  }
  // Lines end only at CR LF; a lone CR or LF is data.
  if (pending_cr_) {
    pending_cr_ = false;
    if (b == '\n') {
      EndLine();
      return;
    }
    Byte('\r');
  }
  if (b == '\r') pending_cr_ = true;
  else Byte(b);
}

void DelimParser::Finish() {
  pending_mark_ = false;
  if (pending_cr_) {
    pending_cr_ = false;
    Byte('\r');
  }
  // Input that ends in CR LF leaves no bytes here, so no extra record is added; an empty line
  // closed by CR LF does make one, through One.
  if (line_has_bytes_) EndLine();
}

void BuildRecord(const std::vector<FieldDesc>& fields, size_t record_len, const DelimRecord& rec, char* out) {
  std::memset(out, ' ', record_len);
  for (size_t i = 0; i < rec.values.size(); ++i)
    if (rec.reached[i]) StoreValue(fields[i], rec.values[i], out + fields[i].offset);
}

}  // namespace rt
