// Loading the clipboard's Qt module on first use (see clipboard_qt.h).
#include "io/clipboard_qt.h"

#include "platform/shared_library.h"

namespace zel::clipboard_qt {

const ZelQtClipboardApi* api() {
    static bool tried = false;
    static const ZelQtClipboardApi* current = nullptr;
    if (tried) return current;
    tried = true;
#ifdef ZEL_QT_CLIPBOARD_MODULE_PATH
    const char* built = ZEL_QT_CLIPBOARD_MODULE_PATH;
#else
    const char* built = nullptr;
#endif
    // Beside the executable, then where the build wrote it, then by the loader's search path;
    // ZEL_QT_CLIPBOARD_MODULE names it explicitly.
    auto entry = reinterpret_cast<const ZelQtClipboardApi* (*)()>(platform::load_own_module(
        "libzel_qt_clipboard.so", "ZEL_QT_CLIPBOARD_MODULE", built, "zel_qt_clipboard_api"));
    const ZelQtClipboardApi* table = entry ? entry() : nullptr;
    if (table && table->version == ZEL_QT_CLIPBOARD_API_VERSION) current = table;
    return current;
}

}  // namespace zel::clipboard_qt
