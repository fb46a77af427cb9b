/*
 * Gives a test a private place on disk and helpers to look at what a run left there: whole files
 * read or written as raw bytes, and a search for leftover temporary files. Names built by path()
 * are good only while their TempDir lives.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zantir {

// A fresh directory under the test temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        // mkdtemp overwrites the six X in place, so the pattern must be a writable string, and it
        // holds the real name afterwards.
        std::string pattern = ::testing::TempDir() + "zantir_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        dir = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code form reports a failed removal through the code instead of throwing out of
        // the destructor.
        std::filesystem::remove_all(dir, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(const std::string& name) const { return (dir / name).string(); }

  private:
    std::filesystem::path dir;
};

// Whether a temporary file of a replacement of `target` ("<target>.tmp.<unique>") is left
// beside it.
inline bool temporaryLeftBeside(const std::string& target) {
    const std::filesystem::path path(target);
    const std::string prefix = path.filename().string() + ".tmp";
    std::error_code err;
    // A bare file name has an empty parent, which cannot be listed, so "." takes its place.
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
    for (const auto& entry : std::filesystem::directory_iterator(dir, err)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
    }
    return false;
}

inline std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zantir
