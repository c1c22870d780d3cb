#include "rt/runtime/raise.h"

namespace rt {

void TooLarge(Runtime& rt, Site site, const std::string& file) {
  rt.Raise(site, file);
  throw Stop{1, ""};  // not reached: Quit is the only answer
}

void NoTable(Runtime& rt, const char* operation) { rt.Raise(Site::kNoTable, operation); }

int FieldOrRaise(Runtime& rt, const FieldName& name) {
  while (true) {
    int i = rt.area.FieldIndex(name);
    if (i >= 0) return i;
    rt.Raise(Site::kNoField, name.text());
  }
}

}  // namespace rt
