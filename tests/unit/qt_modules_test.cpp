// The program's own modules: where they are found, and the desktop clipboard module's answers
// when it has no display (it starts nothing, and reads and writes fail at once, never wait).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "io/clipboard_qt.h"
#include "platform/shared_library.h"

using namespace zel;

namespace {

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The module files where the build wrote them (tests/CMakeLists.txt).
constexpr const char* CLIPBOARD = ZEL_TEST_CLIPBOARD_MODULE;
constexpr const char* IMAGE = ZEL_TEST_IMAGE_MODULE;

TEST(OwnModules, TheFirstPlaceThatHasTheEntryWins) {
    struct Case {
        const char* named;   // the file the variable names (null: unset)
        const char* built;
        const char* entry;
        bool found;
    };
    const Case cases[] = {
        {nullptr, CLIPBOARD, "zel_qt_clipboard_api", true},
        // a variable naming a missing file falls back to the built file
        {"/nonexistent/libzel_qt_clipboard.so", CLIPBOARD, "zel_qt_clipboard_api", true},
        // the named file comes first: only it has the image entry
        {IMAGE, CLIPBOARD, "zel_qt_image_api", true},
        // a module without the entry is passed over, and nothing else has it
        {nullptr, CLIPBOARD, "zel_qt_image_api", false},
        {nullptr, nullptr, "zel_qt_clipboard_api", false},
        {"", "", "zel_qt_clipboard_api", false},
    };
    for (const Case& c : cases) {
        ScopedEnv env("ZEL_TEST_OWN_MODULE", c.named);
        void* entry = platform::load_own_module("libzel_qt_clipboard.so", "ZEL_TEST_OWN_MODULE", c.built, c.entry);
        EXPECT_EQ(entry != nullptr, c.found) << (c.named ? c.named : "-") << " " << (c.built ? c.built : "-") << " "
                                             << c.entry;
        if (!c.found) {
            EXPECT_STRNE(platform::load_error(), "") << c.entry;
        }
    }
}

TEST(ClipboardModule, WithoutAReachableDisplayNothingStartsAndRequestsFailAtOnce) {
    ScopedEnv display("DISPLAY", "no-such-display");
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    const ZelQtClipboardApi* api = clipboard_qt::api();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->version, ZEL_QT_CLIPBOARD_API_VERSION);
    EXPECT_EQ(api->start(), 0);
    EXPECT_EQ(api->start(), 0);   // decided once
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&display);
    size_t n = 7;
    EXPECT_EQ(api->read(&bytes, &n), ZEL_CLIP_FAILED);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(n, 0u);
    const uint8_t text[] = {'x'};
    for (int32_t kind : {ZEL_CLIP_EMPTY, ZEL_CLIP_TEXT, ZEL_CLIP_FILES, ZEL_CLIP_IMAGE})
        EXPECT_EQ(api->write(kind, text, sizeof text), 0) << kind;
    api->stop();   // nothing to stop: returns at once
}

}  // namespace
