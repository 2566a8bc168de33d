// A scratch folder under /tmp for one test, removed with everything in it when the test ends.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zel::test {

struct TempDir {
    std::string path;
    explicit TempDir(const std::string& prefix = "zel-unit") {
        std::string name = "/tmp/" + prefix + "-XXXXXX";
        path = mkdtemp(name.data());
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

}  // namespace zel::test
