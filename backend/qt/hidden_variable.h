// Hides an environment variable from getenv while it lives: the "=" of its entry becomes the
// end of the text, and an entry without one names nothing. The entry is changed in place, not
// removed and added again, so that the environment's array never moves under a thread that
// reads it meanwhile (Qt's own threads, once the application has started them). Used by the
// Qt modules around the start of their application: a script is no client of the desktop's
// session.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace zel_qt {

class HiddenVariable {
public:
    explicit HiddenVariable(const char* name) {
        size_t n = std::strlen(name);
        for (char** e = environ; e && *e; ++e) {
            if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') {
                equals_ = *e + n;
                *equals_ = '\0';
                return;
            }
        }
    }
    ~HiddenVariable() {
        if (equals_) *equals_ = '=';
    }
    HiddenVariable(const HiddenVariable&) = delete;
    HiddenVariable& operator=(const HiddenVariable&) = delete;

private:
    char* equals_ = nullptr;
};

}  // namespace zel_qt
