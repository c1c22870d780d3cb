// The modal error box as a small state machine: it draws itself on the
// screen model and takes keys until an answer is chosen. Pure.
#ifndef QEM_RT_ERROR_BOX_H_
#define QEM_RT_ERROR_BOX_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/console/screen.h"
#include "rt/error/record.h"

namespace rt {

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

}  // namespace rt

#endif  // QEM_RT_ERROR_BOX_H_
