// Shared libraries through dlopen (see shared_library.h).
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zel::platform {

void* load_library(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* library_symbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

namespace {

// Why the last load_own_module failed (built on first use: no static constructor at start-up).
std::string& last_error() {
    static std::string text;
    return text;
}

// The directory of the running executable, with a trailing slash ("" when unknown).
std::string executable_dir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string p(path, size_t(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

void* entry_of(const std::string& path, const char* entry) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (const char* why = dlerror()) last_error() = why;
        return nullptr;
    }
    void* symbol = dlsym(handle, entry);
    if (!symbol) {
        last_error() = path + ": no " + entry;
        dlclose(handle);
    }
    return symbol;   // the module stays loaded for the life of the process
}

}  // namespace

void* load_own_module(const char* file_name, const char* env_var, const char* built_path, const char* entry) {
    last_error() = "not found";
    void* symbol = nullptr;
    if (const char* named = env_var ? std::getenv(env_var) : nullptr; named && *named) symbol = entry_of(named, entry);
    if (!symbol) symbol = entry_of(executable_dir() + file_name, entry);
    if (!symbol && built_path && *built_path) symbol = entry_of(built_path, entry);
    if (!symbol) symbol = entry_of(file_name, entry);
    return symbol;
}

const char* load_error() { return last_error().c_str(); }

}  // namespace zel::platform
