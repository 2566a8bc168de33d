// The requesters (see dialogs.h).
//
// request-file proposes the name it is given and starts in that name's folder, else in the
// folder of the file chosen last (the process's current folder the first time). request-dir
// with keep? starts in the folder it answered the last time keep? was asked (the folder it is
// given before that). Paths come back as file! values; a folder ends with "/".
#include "backend/gui/dialogs.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "backend/gui/services.h"
#include "core/block.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/object.h"
#include "core/symbol.h"
#include "core/text.h"
#include "core/word.h"

namespace zel::gui {

namespace {

std::string last_file_folder;   // the folder of the file chosen last
std::string kept_folder;        // the folder request-dir answered with keep?

uint32_t sym(const char* s) { return symbol::intern(s); }

bool is_text(const Cell* v) { return type_of(v) == TYPE_STRING || type_of(v) == TYPE_FILE; }

// The filter pairs of a block, from its position: every value a string! or a file! (else
// invalid-arg with it). Empty: the default list.
std::vector<std::string> filter_pairs(const Cell* filter) {
    std::vector<std::string> out;
    if (type_of(filter) == TYPE_BLOCK) {
        const Cell* v = block::head(filter);
        for (int32_t i = 0, n = block::length(filter); i < n; i++) {
            if (!is_text(&v[i])) error::raise(error::ERR_SCRIPT_INVALID_ARG, &v[i]);
            out.push_back(string::to_utf8(&v[i]));
        }
        // A description without its pattern stands for every file.
        if (out.size() % 2) out.push_back("*.*");
    }
    if (out.empty()) out = {"All files", "*.*", "Zel scripts", "*.zel;*.zels", "Text files", "*.txt"};
    return out;
}

// A path the host answered, in the language's notation: a local path already, its runs of
// slashes made one.
std::string clean(const char* path, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        if (path[i] == '/' && !out.empty() && out.back() == '/') continue;
        out += path[i];
    }
    return out;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

// The paths of an answer, one after the other, each ending with a zero byte.
std::vector<std::string> paths_of(const ZelGuiDialogAnswer& a) {
    std::vector<std::string> out;
    size_t at = 0;
    for (int32_t i = 0; i < a.count && at <= a.size; i++) {
        const size_t end = std::string_view(a.paths + at, a.size - at).find('\0');
        const size_t n = end == std::string_view::npos ? a.size - at : end;
        out.push_back(clean(a.paths + at, n));
        at += n + 1;
    }
    return out;
}

// Runs the dialog; false when it was cancelled (nothing chosen).
bool run_dialog(const ZelQtGuiServicesApi& s, const ZelGuiFileDialog& spec, std::vector<std::string>& chosen) {
    ZelGuiDialogAnswer answer{};
    const int32_t ok = s.file_dialog(&spec, &answer);
    std::unique_ptr<char, void (*)(void*)> owned(answer.paths, s.free_bytes);
    if (!ok || !answer.paths) return false;
    chosen = paths_of(answer);
    return !chosen.empty();
}

void set_file(Cell* out, const std::string& path) { string::from_utf8(out, path, TYPE_FILE); }

}  // namespace

void request_file(Cell* args) {
    const ZelQtGuiServicesApi* s = services();   // may start the GUI: buffers move
    const bool save = logic_value(&args[3]);
    const bool multi = logic_value(&args[4]);
    std::string title, folder, name;
    const bool has_title = type_of(&args[0]) == TYPE_STRING;
    if (has_title) title = string::to_utf8(&args[0]);
    if (is_text(&args[1])) {
        const std::string given = string::to_utf8(&args[1]);
        folder = folder_of(given);
        name = given.substr(folder.size());
    }
    const std::vector<std::string> filters = filter_pairs(&args[2]);
    if (!s) return set_none(&args[0]);
    if (folder.empty()) folder = last_file_folder;
    std::vector<const char*> pointers;
    for (const std::string& f : filters) pointers.push_back(f.c_str());
    ZelGuiFileDialog spec{};
    spec.mode = save ? ZEL_DIALOG_SAVE : ZEL_DIALOG_OPEN;
    spec.multi = multi && !save;
    spec.title = has_title ? title.c_str() : nullptr;
    spec.folder = folder.empty() ? nullptr : folder.c_str();
    spec.name = name.empty() ? nullptr : name.c_str();
    spec.filters = pointers.data();
    spec.filter_count = int32_t(pointers.size() / 2);
    std::vector<std::string> chosen;
    if (!run_dialog(*s, spec, chosen)) return set_none(&args[0]);
    last_file_folder = folder_of(chosen.front());
    if (!multi) return set_file(&args[0], chosen.front());
    // Several files may be chosen: a block, even for one.
    collector::RootedCell out;
    block::init_cell(&out, int64_t(chosen.size()));
    for (const std::string& p : chosen) {
        Cell f;
        set_file(&f, p);
        block::append(series_node(&out), &f);
    }
    args[0] = *out;
}

void request_dir(Cell* args) {
    const ZelQtGuiServicesApi* s = services();
    const bool keep = logic_value(&args[3]);
    std::string title, folder;
    const bool has_title = type_of(&args[0]) == TYPE_STRING;
    if (has_title) title = string::to_utf8(&args[0]);
    if (is_text(&args[1])) folder = string::to_utf8(&args[1]);
    if (keep && !kept_folder.empty()) folder = kept_folder;
    if (!s) return set_none(&args[0]);
    ZelGuiFileDialog spec{};
    spec.mode = ZEL_DIALOG_FOLDER;
    spec.title = has_title ? title.c_str() : nullptr;
    spec.folder = folder.empty() ? nullptr : folder.c_str();
    std::vector<std::string> chosen;
    if (!run_dialog(*s, spec, chosen)) return set_none(&args[0]);
    std::string dir = chosen.front();
    if (dir.empty() || dir.back() != '/') dir += '/';
    if (keep) kept_folder = dir;
    set_file(&args[0], dir);
}

void request_font(Cell* args) {
    const ZelQtGuiServicesApi* s = services();
    if (!s) return set_none(&args[0]);
    // Where the dialog starts: the selected font's name, size and style.
    ZelGuiFontChoice start{};
    const Cell* selected = &args[1];
    const bool seeded = type_of(selected) == TYPE_OBJECT;
    if (seeded) {
        if (const Cell* n = object::field(selected, sym("name")); n && type_of(n) == TYPE_STRING)
            std::snprintf(start.family, sizeof start.family, "%s", string::to_utf8(n).c_str());
        if (const Cell* z = object::field(selected, sym("size"))) {
            if (type_of(z) == TYPE_INTEGER) start.points = int_value(z);
            else if (type_of(z) == TYPE_FLOAT) start.points = float_value(z);
        }
        start.weight = 400;
        if (const Cell* w = object::field(selected, sym("weight")); w && type_of(w) == TYPE_INTEGER && int_value(w) > 0)
            start.weight = int_value(w);
        if (const Cell* st = object::field(selected, sym("style"))) {
            auto note = [&](const Cell* w) {
                if (type_of(w) != TYPE_WORD) return;
                if (symbol::same_canonical(word_symbol(w), sym("bold"))) start.weight = 700;
                if (symbol::same_canonical(word_symbol(w), sym("italic"))) start.italic = 1;
            };
            if (type_of(st) == TYPE_BLOCK)
                for (int32_t i = 0, n = block::length(st); i < n; i++) note(block::head(st) + i);
            else note(st);
        }
    }
    ZelGuiFontChoice chosen{};
    if (!s->font_dialog(seeded && start.family[0] ? &start : nullptr, logic_value(&args[2]), &chosen))
        return set_none(&args[0]);
    // The font to fill: its name, whole points, style words and weight.
    Cell font = args[0];
    collector::RootGuard keep(&font);
    Cell v;
    string::from_utf8(&v, chosen.family);
    if (Cell* f = object::field(&font, sym("name"))) *f = v;
    set_integer(&v, int32_t(std::floor(chosen.points + 1e-9)));
    if (Cell* f = object::field(&font, sym("size"))) *f = v;
    const bool bold = chosen.weight == 700;
    if (bold && chosen.italic) {
        collector::RootedCell both;
        block::init_cell(&both, 2);
        Cell w;
        word::make_global(&w, TYPE_WORD, "bold");
        block::append(series_node(&both), &w);
        word::make_global(&w, TYPE_WORD, "italic");
        block::append(series_node(&both), &w);
        v = *both;
    } else if (bold || chosen.italic) {
        word::make_global(&v, TYPE_WORD, bold ? "bold" : "italic");
    } else {
        set_none(&v);
    }
    if (Cell* f = object::field(&font, sym("style"))) *f = v;
    set_integer(&v, chosen.weight);
    if (Cell* f = object::field(&font, sym("weight"))) *f = v;
    args[0] = font;
}

bool show_error_box(const Cell* caption, const Cell* text) {
    const ZelQtGuiServicesApi* s = running_services();
    if (!s) return false;
    const std::string c = type_of(caption) == TYPE_STRING ? string::to_utf8(caption) : std::string("Zel NoName App");
    const std::string t = string::to_utf8(text);
    s->error_box(c.c_str(), t.c_str());
    return true;
}

}  // namespace zel::gui
