// Loading the Qt module of the image layer on first use (see image_qt.h).
#include "datatypes/series/image_qt.h"

#include <cstdio>

#include "platform/shared_library.h"

namespace zel::image_qt {

namespace {

constexpr const char* MODULE_NAME = "libzel_qt_image.so";

const ZelQtImageApi* current = nullptr;
bool tried = false;

}  // namespace

const ZelQtImageApi* api() {
    if (current || tried) return current;
    tried = true;
    // The module beside the executable, then where the build wrote it, then by the loader's
    // search path; ZEL_QT_IMAGE_MODULE names it explicitly.
#ifdef ZEL_QT_IMAGE_MODULE_PATH
    const char* built = ZEL_QT_IMAGE_MODULE_PATH;
#else
    const char* built = nullptr;
#endif
    auto entry = reinterpret_cast<const ZelQtImageApi* (*)()>(
        platform::load_own_module(MODULE_NAME, "ZEL_QT_IMAGE_MODULE", built, "zel_qt_image_api"));
    const ZelQtImageApi* table = entry ? entry() : nullptr;
    if (table && table->version == ZEL_QT_IMAGE_API_VERSION) current = table;
    else
        std::fprintf(stderr, "Cannot load the image codecs (%s): %s\n", MODULE_NAME,
                     table ? "another version of the module" : platform::load_error());
    return current;
}

void use(const ZelQtImageApi* linked) {
    current = linked;
    tried = true;
}

bool loaded() { return current != nullptr; }

}  // namespace zel::image_qt
