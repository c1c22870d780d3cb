// Keys as the console drivers deliver them: a byte for an ordinary key,
// a code past the bytes for the ones the error box and the cancel use.
#ifndef QEM_RT_CONSOLE_KEYS_H_
#define QEM_RT_CONSOLE_KEYS_H_

namespace rt {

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
  kKeyHangup,  // the terminal is gone: no key will ever come
};

}  // namespace rt

#endif  // QEM_RT_CONSOLE_KEYS_H_
