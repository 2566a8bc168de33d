// Menus of faces (see menus.h).
//
// A menu block is read left to right: a string is an item with that text; a block after it
// makes the item a sub-menu of that block; a word after it (not consumed) is the item's word,
// which the menu event's picked gives back (the word --- too, which also stays a separator); the
// word --- (or the string "---") is a separator;
// anything else is skipped. A window shows its menu as a menu bar unless the block starts
// with the word popup; other faces, and such windows, show it as a context menu on a right
// press.
#include "backend/gui/menus.h"

#include <string>
#include <vector>

#include "backend/gui/services.h"
#include "backend/gui/views.h"
#include "core/block.h"
#include "core/error.h"
#include "core/symbol.h"
#include "core/text.h"

namespace zel::gui {

namespace {

struct Menu {
    std::vector<ZelGuiMenuEntry> entries;
    std::vector<std::string> texts;   // the entries' texts, kept while the host reads them

    // Points the entries at their texts once all are made (the vector no longer grows).
    void seal() {
        for (size_t i = 0; i < entries.size(); i++) {
            entries[i].text = texts[i].data();
            entries[i].text_length = texts[i].size();
        }
    }
    void add(int32_t kind, int32_t data, std::string text = std::string()) {
        entries.push_back(ZelGuiMenuEntry{kind, data, nullptr, 0});
        texts.push_back(std::move(text));
    }
};

// The position of the last right press, in its view (the menu event's offset).
double press_x = 0, press_y = 0;

uint32_t separator_symbol() {
    static const uint32_t s = symbol::intern("---");
    return s;
}

bool is_separator(const Cell* v) {
    if (type_of(v) == TYPE_WORD) return symbol::same_canonical(word_symbol(v), separator_symbol());
    return type_of(v) == TYPE_STRING && string::to_utf8(v) == "---";
}

void read_block(const Cell* block, Menu& menu, int depth) {
    const int32_t n = block::length(block);
    for (int32_t i = 0; i < n; i++) {
        const Cell* v = block::head(block) + i;
        if (is_separator(v)) {
            menu.add(ZEL_MENU_SEPARATOR, -1);
            continue;
        }
        if (type_of(v) != TYPE_STRING) continue;
        std::string text = string::to_utf8(v);
        const Cell* next = i + 1 < n ? v + 1 : nullptr;
        // A sub-menu nests as deep as blocks do, within a limit that keeps a block that holds
        // itself from recursing without end.
        if (next && type_of(next) == TYPE_BLOCK && depth < 64) {
            menu.add(ZEL_MENU_SUBMENU, -1, std::move(text));
            read_block(next, menu, depth + 1);
            menu.add(ZEL_MENU_END, -1);
            i++;
            continue;
        }
        // Any word after the text is the item's word, --- included: that word then also makes
        // the separator that follows the item.
        int32_t data = -1;
        if (next && type_of(next) == TYPE_WORD) data = int32_t(word_symbol(next));
        menu.add(ZEL_MENU_ITEM, data, std::move(text));
    }
}

bool starts_with_popup(const Cell* block) {
    if (block::length(block) < 1) return false;
    const Cell* first = block::head(block);
    return type_of(first) == TYPE_WORD && symbol::same_canonical(word_symbol(first), symbol::intern("popup"));
}

bool is_window(const Cell* face) {
    static const uint32_t window = symbol::intern("window");   // asked of every view made
    const Cell* t = facet(face, words().type);
    return t && type_of(t) == TYPE_WORD && symbol::same_canonical(word_symbol(t), window);
}

// A menu block that a window shows as its menu bar.
bool menu_bar(const Cell* face, const Cell* menu) {
    return menu && type_of(menu) == TYPE_BLOCK && block::length(menu) > 0 && is_window(face) && !starts_with_popup(menu);
}

}  // namespace

void apply_menu(uint32_t view, const Cell* face) {
    if (!is_window(face)) return;
    const ZelQtGuiServicesApi* s = services();
    if (!s) return;
    const Cell* m = facet(face, words().menu);
    Menu menu;
    if (menu_bar(face, m)) read_block(m, menu, 0);
    menu.seal();
    s->set_menu_bar(view, menu.entries.data(), int32_t(menu.entries.size()));
}

bool offer_context_menu(const Cell* face, const ZelGuiEvent& press) {
    if (press.has_offset) {
        press_x = press.x;
        press_y = press.y;
    }
    const ZelQtGuiServicesApi* s = running_services();
    const uint32_t view = view_of_face(face);
    const Cell* m = facet(face, words().menu);
    if (!s || !view || !m || type_of(m) != TYPE_BLOCK || menu_bar(face, m)) return false;
    Menu menu;
    read_block(m, menu, 0);
    menu.seal();
    return s->popup_menu(view, menu.entries.data(), int32_t(menu.entries.size()), press_x, press_y) != 0;
}

void place_menu_event(ZelGuiEvent& record) {
    record.has_offset = 1;
    record.x = press_x;
    record.y = press_y;
}

bool user_menu(const Cell* face, const Cell* path) {
    const uint32_t view = view_of_face(face);
    if (!view) return false;
    std::vector<std::string> texts;
    for (int32_t i = 0, n = block::length(path); i < n; i++) {
        const Cell* v = block::head(path) + i;
        if (type_of(v) != TYPE_STRING) error::raise(error::ERR_SCRIPT_INVALID_ARG, v);
        texts.push_back(string::to_utf8(v));
    }
    std::vector<const char*> pointers;
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    const ZelQtGuiServicesApi* s = running_services();
    return s && !pointers.empty() && s->choose_menu_item(view, pointers.data(), int32_t(pointers.size())) != 0;
}

}  // namespace zel::gui
