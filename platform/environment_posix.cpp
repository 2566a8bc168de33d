// Environment variables on POSIX: setenv, unsetenv and environ (see environment.h).
#include "platform/environment.h"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace zel::platform {

namespace {

bool valid_name(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The "=" that ends the name of an environment entry: the first one after the name's first
// character, so that a name that starts with "=" keeps it; null when there is none.
const char* name_end(const char* entry) { return entry[0] ? std::strchr(entry + 1, '=') : nullptr; }

}  // namespace

// Looked up with the rule that list_env_vars splits entries by, so that every name listed
// reads back (a name starting with "=" included, which no setter here can make).
std::optional<std::string> read_env_var(std::string_view name) {
    if (name.empty() || name.find('=', 1) != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    for (char** e = environ; e && *e; e++) {
        // An entry without "=" is a name with an empty value, as listed.
        const char* eq = name_end(*e);
        if (!eq) {
            if (name == *e) return std::string();
        } else if (std::string_view(*e, size_t(eq - *e)) == name) {
            return std::string(eq + 1);
        }
    }
    return std::nullopt;
}

bool write_env_var(std::string_view name, std::string_view value) {
    if (!valid_name(name) || value.find('\0') != std::string_view::npos) return false;
    return setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

bool remove_env_var(std::string_view name) {
    if (!valid_name(name)) return false;
    return unsetenv(std::string(name).c_str()) == 0;
}

std::vector<std::pair<std::string, std::string>> list_env_vars() {
    std::vector<std::pair<std::string, std::string>> out;
    for (char** e = environ; e && *e; e++) {
        const char* entry = *e;
        const char* eq = name_end(entry);
        if (!eq) {
            out.emplace_back(entry, "");
            continue;
        }
        out.emplace_back(std::string(entry, size_t(eq - entry)), std::string(eq + 1));
    }
    return out;
}

}  // namespace zel::platform
