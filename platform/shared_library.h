// Shared libraries loaded on first use: a service that only some scripts need (HTTP, for one)
// loads its library when first called, so that start-up does not map and relocate it and
// everything it depends on.
#pragma once

namespace zel::platform {

// Loads the library by its file name (a versioned name such as "libcurl.so.4", looked up
// where the system looks for libraries), or returns the one already loaded. nullptr when it
// cannot be found or loaded. A loaded library stays for the life of the process.
void* load_library(const char* name);

// The address of a function or variable of a loaded library; nullptr when it has none.
void* library_symbol(void* library, const char* name);

// Points fn at the library's function of that name; false (fn null) when it has none.
template <typename Fn>
bool bind_function(void* library, Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(library_symbol(library, name));
    return fn != nullptr;
}

// A library loaded on first use, with the functions taken from it, declared by one list:
//
//   #define ZEL_CRYPTO_FUNCTIONS(F) F(md5, EVP_md5) F(digest, EVP_Digest)
//   ZEL_LAZY_LIBRARY(Crypto, "libcrypto.so.3", ZEL_CRYPTO_FUNCTIONS);
//
// makes a struct Crypto with a member per entry (md5, of the type of &EVP_md5, and so on,
// the library's headers giving the types) and `loaded`, true once the library and every
// function were found. Constructing it loads the library; keep one in a function's static.
#define ZEL_LAZY_LIBRARY_FIELD(member, function) decltype(&function) member = nullptr;
#define ZEL_LAZY_LIBRARY_BIND(member, function) \
    found = ::zel::platform::bind_function(library, member, #function) && found;
#define ZEL_LAZY_LIBRARY(Name, file, LIST)                           \
    struct Name {                                                    \
        LIST(ZEL_LAZY_LIBRARY_FIELD)                                 \
        bool loaded = false;                                         \
        Name() {                                                     \
            void* library = ::zel::platform::load_library(file);     \
            if (!library) return;                                    \
            bool found = true;                                       \
            LIST(ZEL_LAZY_LIBRARY_BIND)                              \
            loaded = found;                                          \
        }                                                            \
    }

// Loads one of the program's own modules (the Qt code, built beside the executable) and
// returns the address of its entry symbol. Tried in order: the file the environment variable
// env_var names, the file beside the running executable, built_path (where the build wrote
// it; may be null), and the file name on the loader's search path. The first that loads and
// has the symbol wins; nullptr when none does (load_error then says why).
void* load_own_module(const char* file_name, const char* env_var, const char* built_path, const char* entry);

// Why the last load_own_module failed (the loader's message), or "not found".
const char* load_error();

}  // namespace zel::platform
