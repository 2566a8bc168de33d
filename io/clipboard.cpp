// The clipboard (see clipboard.h): the desktop's through the Qt module when a display is
// named and answers, else one that lives in the process.
#include "io/clipboard.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/actions.h"
#include "core/block.h"
#include "core/collector.h"
#include "core/error.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/image.h"
#include "datatypes/series/string.h"
#include "io/clipboard_qt.h"
#include "platform/environment.h"
#include "platform/process_exit.h"

namespace zel::clipboard {

namespace {

// ---- which clipboard ----

const ZelQtClipboardApi* desktop = nullptr;
bool decided = false;
// The clipboard module's table while it serves (not after the GUI host took over).
const ZelQtClipboardApi* module = nullptr;

void stop_desktop() {
    if (desktop) desktop->stop();
}

bool variable_set(const char* name) {
    std::optional<std::string> value = platform::read_env_var(name);
    return value && !value->empty();
}

// The desktop clipboard, started on the first use; null when the process keeps its own (no
// display named, or the module, the platform or the display cannot be used). Decided once.
const ZelQtClipboardApi* desktop_clipboard() {
    if (decided) return desktop;
    decided = true;
    if (!variable_set("DISPLAY") && !variable_set("WAYLAND_DISPLAY")) return nullptr;
    const ZelQtClipboardApi* qt = clipboard_qt::api();
    if (!qt || !qt->start()) return nullptr;
    desktop = module = qt;
    // At exit Qt's event loop ends, and what the process owns goes to a clipboard manager.
    platform::before_exit(stop_desktop);
    return desktop;
}

// ---- the process's own clipboard ----

// The clipboard's content (none when empty), a registered root.
Cell content;
bool registered = false;

Cell* slot() {
    if (!registered) {
        set_none(&content);
        collector::register_static_cell(&content);
        registered = true;
    }
    return &content;
}

// A copy of a series value through its copy action (from its head).
void copy_value(Cell* out, const Cell* v) {
    Cell source = *v;
    set_none(out);
    actions::get<actions::CopyFn>(type_of(&source), ACT_COPY)(out, &source, nullptr, false, nullptr);
}

// A block written is a list of file names: each value is taken as the path its text spells
// (formed when it is not text), cut at a NUL byte, which no path can hold. A name that is then
// empty names no file and is left out. Both clipboards keep the same list.
std::vector<std::string> file_names(const Cell* value) {
    std::vector<std::string> names;
    int32_t n = block::length(value);
    for (int32_t i = 0; i < n; i++) {
        collector::RootedCell name;
        const Cell* v = block::head(value) + i;
        if (is_text_type(type_of(v))) *name = *v;
        else actions::form_value(&name, v);
        std::string text = string::to_utf8(&name);
        text.resize(std::min(text.size(), text.find('\0')));
        if (!text.empty()) names.push_back(std::move(text));
    }
    return names;
}

// out becomes a block! of file! values, one per name.
void files_block(Cell* out, const std::vector<std::string_view>& names) {
    collector::RootedCell files;
    block::init_cell(&files, names.empty() ? 1 : int32_t(names.size()));
    for (std::string_view name : names) {
        Cell file;
        string::from_utf8(&file, name, TYPE_FILE);
        block::append(series_node(&files), &file);
    }
    *out = *files;
}

// ---- the desktop's clipboard ----

// The value of content of a kind, as the desktop's clipboard gives it.
void content_value(Cell* out, int32_t kind, const uint8_t* bytes, size_t n) {
    auto text = [&] { return std::string_view(reinterpret_cast<const char*>(bytes), n); };
    switch (kind) {
    case ZEL_CLIP_TEXT: {
        // Text ends at its first zero character, as other programs read it.
        std::string_view all = text();
        return string::from_utf8(out, all.substr(0, all.find('\0')));
    }
    case ZEL_CLIP_FILES: {
        // Each name is followed by a NUL byte.
        std::vector<std::string_view> names;
        std::string_view all = text();
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\0', at);
            if (end == std::string_view::npos) end = all.size();
            names.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        return files_block(out, names);
    }
    case ZEL_CLIP_IMAGE: {
        // Decoded by the image layer; bytes it cannot decode are nothing usable.
        uint32_t node = image::decode_memory(bytes, n);
        if (!node) return set_none(out);
        return image::init_cell(out, node, image::buffer_width(node), image::buffer_height(node));
    }
    case ZEL_CLIP_EMPTY:
        return set_none(out);
    default:
        return set_logic(out, false);
    }
}

void read_desktop(Cell* out) {
    uint8_t* bytes = nullptr;
    size_t n = 0;
    int32_t kind = desktop->read(&bytes, &n);
    std::unique_ptr<uint8_t, void (*)(uint8_t*)> owned(bytes, desktop->free_bytes);
    content_value(out, kind, bytes, n);
}

bool put_desktop(int32_t kind, const void* bytes, size_t n) {
    return desktop->write(kind, static_cast<const uint8_t*>(bytes), n) == 1;
}

}  // namespace

Handover release_for_gui() {
    Handover h;
    if (!module) return h;
    uint8_t* bytes = nullptr;
    size_t n = 0;
    h.kind = module->surrender(&bytes, &n);
    if (bytes) {
        h.bytes.assign(reinterpret_cast<const char*>(bytes), n);
        module->free_bytes(bytes);
    }
    desktop = module = nullptr;
    return h;
}

void adopt_gui(const ZelQtClipboardApi* host, const Handover& handover) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(handover.bytes.data());
    if (!host) {
        // The desktop's clipboard is gone with its module: what this process had put there
        // stays in the process.
        if (handover.kind > ZEL_CLIP_EMPTY) {
            collector::RootedCell value;
            content_value(&value, handover.kind, bytes, handover.bytes.size());
            *slot() = *value;
            decided = true;
        }
        return;
    }
    // What the process's own clipboard holds moves to the host's.
    collector::RootedCell held;
    set_none(&held);
    if (registered) *held = content;
    decided = true;
    desktop = host;
    if (handover.kind > ZEL_CLIP_EMPTY) {
        host->write(handover.kind, bytes, handover.bytes.size());
        return;
    }
    if (type_of(&held) != TYPE_NONE) {
        write(&held);
        set_none(&content);
    }
}

void read(Cell* out) {
    if (desktop_clipboard()) return read_desktop(out);
    const Cell* c = slot();
    if (type_of(c) == TYPE_NONE) return set_none(out);
    copy_value(out, c);
}

bool write(const Cell* value) {
    uint32_t t = type_of(value);
    if (t != TYPE_NONE && t != TYPE_STRING && t != TYPE_BLOCK && t != TYPE_IMAGE)
        error::raise(error::ERR_SCRIPT_INVALID_ARG, value);
    // Both clipboards take and refuse the same values; only where they keep them differs.
    bool on_desktop = desktop_clipboard() != nullptr;
    if (t == TYPE_NONE) {
        if (on_desktop) return put_desktop(ZEL_CLIP_EMPTY, nullptr, 0);
        set_none(slot());
        return true;
    }
    if (t == TYPE_STRING) {
        // The text from the position, up to its first zero character: the clipboard holds
        // text that ends there, so other programs see no more of it.
        std::string text = string::to_utf8(value);
        text.resize(std::min(text.size(), text.find('\0')));
        if (on_desktop) return put_desktop(ZEL_CLIP_TEXT, text.data(), text.size());
        Cell copy;
        string::from_utf8(&copy, text);
        *slot() = copy;
        return true;
    }
    if (t == TYPE_BLOCK) {
        std::vector<std::string> names = file_names(value);
        if (on_desktop) {
            // Each name followed by a NUL byte.
            std::string list;
            for (const std::string& name : names) list.append(name).push_back('\0');
            return put_desktop(ZEL_CLIP_FILES, list.data(), list.size());
        }
        files_block(slot(), std::vector<std::string_view>(names.begin(), names.end()));
        return true;
    }
    // An image, from its position as a copy would take it. On the desktop it goes as PNG, and
    // one without pixels has no PNG: it is placed on neither clipboard.
    collector::RootedCell copy;
    copy_value(&copy, value);
    if (image::pixel_count(&copy) == 0 || !series_node(&copy)) return false;
    if (!on_desktop) {
        *slot() = *copy;
        return true;
    }
    collector::RootedCell png;
    image::encode(&copy, &png, image::PNG);
    if (type_of(&png) != TYPE_BINARY || binary::length(&png) == 0) return false;
    return put_desktop(ZEL_CLIP_IMAGE, binary::head_address(&png), binary::length(&png));
}

}  // namespace zel::clipboard
