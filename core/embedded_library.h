// The Zel source files of the boot image (the folders of ZEL_SOURCE_FOLDERS in CMakeLists.txt,
// library/, view/, then console/), embedded at build time in the order they are evaluated.
#pragma once
#include <cstddef>

namespace zel::embedded {

struct LibraryFile {
    const char* name;
    const char* text;
    size_t length;
};

extern const LibraryFile library_files[];
extern const int library_file_count;

}  // namespace zel::embedded
