// The routines that reach the operating system: the current directory, directory creation
// and file tests, OS information, the clipboard and the standard output.
#include <string>

#include "core/collector.h"
#include "core/error.h"
#include "core/object.h"
#include "core/routines.h"
#include "core/word.h"
#include "core/block.h"
#include "datatypes/scalar/tuple.h"
#include "datatypes/series/string.h"
#include "io/clipboard.h"
#include "io/simple_io.h"
#include "library/routines.h"
#include "platform/current_dir.h"
#include "platform/files.h"
#include "platform/os_info.h"

namespace zel::library {

namespace {

// get-current-dir: the current directory as a file! ending in "/".
void get_current_dir(Cell* args) {
    // The platform's directory text gets a trailing "/" when it lacks one, so "/home/x" becomes
    // "/home/x/" and an empty result becomes "/"; args[0] then holds it as a file!.
    std::string dir = platform::get_current_dir();
    if (dir.empty() || dir.back() != '/') dir += '/';
    string::from_utf8(&args[0], dir, TYPE_FILE);
}

void set_current_dir(Cell* args) {
    // A failed change raises cannot-open with the given path as the error's argument.
    if (!platform::set_current_dir(simple_io::native_path(&args[0])))
        error::raise(error::ERR_ACCESS_CANNOT_OPEN, &args[0]);
}

void create_dir(Cell* args) {
    // Trailing slashes are trimmed but a lone "/" is kept, because the loop stops at one
    // character; for example "a/b//" becomes "a/b" before make_dir sees it.
    std::string path = simple_io::native_path(&args[0]);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (!platform::make_dir(path)) error::raise(error::ERR_ACCESS_NO_CREATE, &args[0]);
    // args[0] also serves as the result slot, so after success the path is replaced by unset.
    set_unset(&args[0]);
}

void exists_q(Cell* args) {
    // Any path info counts as found, whatever kind of entry it describes; only a missing value
    // gives false.
    bool found = platform::path_info(simple_io::native_path(&args[0])).has_value();
    set_logic(&args[0], found);
}

// os-info: an object of name, arch, version and build, made from a block of set-words and
// values built here (the name is taken as it is, whatever characters it holds).
void os_info(Cell* args) {
    platform::OsInfo info = platform::os_info();
    collector::RootedCell block;
    block::init_cell(&block, 8);
    uint32_t node = series_node(&block);
    Cell c;
    // Set-words and their values are appended pairwise in the order name, arch, version, build,
    // and object::make turns that block into the fields.
    word::make_global(&c, TYPE_SET_WORD, "name");
    block::append(node, &c);
    string::from_utf8(&c, info.name);
    block::append(node, &c);
    word::make_global(&c, TYPE_SET_WORD, "arch");
    block::append(node, &c);
    word::make_global(&c, TYPE_LIT_WORD, info.arch);
    block::append(node, &c);
    word::make_global(&c, TYPE_SET_WORD, "version");
    block::append(node, &c);
    uint8_t parts[3];
    // The version tuple always has three bytes: missing parts become 0 and each part is clamped to
    // 0..255, so {10, 300} gives 10.255.0.
    for (size_t i = 0; i < 3; i++) {
        int n = i < info.version.size() ? info.version[i] : 0;
        parts[i] = uint8_t(n < 0 ? 0 : n > 255 ? 255 : n);
    }
    tuple::write_cell(&c, parts, 3);
    block::append(node, &c);
    word::make_global(&c, TYPE_SET_WORD, "build");
    block::append(node, &c);
    // The build field is always 0 here, whatever the platform reports.
    set_integer(&c, 0);
    block::append(node, &c);
    object::make(&args[0], nullptr, &block);
}

void read_clipboard(Cell* args) { clipboard::read(&args[0]); }

// clipboard::write reads args[0] before set_logic overwrites it with the success flag, so this
// order matters.
void write_clipboard(Cell* args) { set_logic(&args[0], clipboard::write(&args[0])); }

void write_stdout(Cell* args) {
    // The data in args[0] is written first and only then replaced by unset.
    simple_io::write(nullptr, &args[0], nullptr, nullptr, false, false);
    set_unset(&args[0]);
}

}  // namespace

void define_os_routines() {
    // Each routine is registered under its name with a spec string that carries its help text and
    // typed arguments.
    routines::define("get-current-dir", R"("Returns the platform's current directory for the process")",
                     get_current_dir);
    routines::define("set-current-dir", R"("Sets the platform's current process directory" path [file!])",
                     set_current_dir);
    routines::define("create-dir", R"("Create the given directory" path [file!])", create_dir);
    routines::define("exists?", R"("Returns TRUE if the file exists" path [file!] return: [logic!])", exists_q);
    routines::define("os-info", R"("Returns detailed operating system version information")", os_info);
    routines::define("read-clipboard",
                     R"("Return the contents of the system clipboard" return: [any-type!] "false on failure, none if empty, otherwise: string!, block! of files!, or an image!")",
                     read_clipboard);
    routines::define("write-clipboard",
                     R"("Write content to the system clipboard" data [any-type!] "string!, block! of files!, an image! or none!" return: [logic!] "indicates success")",
                     write_clipboard);
    routines::define("write-stdout", R"("Write data to STDOUT" data [any-type!])", write_stdout);
}

}  // namespace zel::library
