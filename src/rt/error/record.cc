/*
 * Expands the shared code list into a switch.
 */
#include "rt/error/record.h"

namespace rt {

std::string_view Describe(int gencode) {
  switch (gencode) {
#define QEM_GENERAL_CODE(name, code, text) \
  case name:                              \
    return text;
    QEM_GENERAL_CODES(QEM_GENERAL_CODE)
#undef QEM_GENERAL_CODE
  }
  // A fresh record's code 0 ends here, as do gaps such as 9.
  return "Unknown error";
}

}  // namespace rt
