// A temporary resource directory for the tests of local reads and embedding: files, links and
// FIFOs made in it, and a canonical root, removed with the fixture.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace varne::testing_support {

class ResourceDir {
public:
    ResourceDir() {
        std::string pattern = ::testing::TempDir() + "varne_res_XXXXXX";
        char* made = ::mkdtemp(pattern.data());
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        base_ = std::filesystem::canonical(made);
        std::filesystem::create_directories(base_ / "root");
        std::filesystem::create_directories(base_ / "outside");
        root_ = (base_ / "root").string();
    }
    ~ResourceDir() {
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }
    ResourceDir(const ResourceDir&) = delete;
    ResourceDir& operator=(const ResourceDir&) = delete;

    // The canonical root; "outside" is its sibling.
    const std::string& root() const { return root_; }
    std::filesystem::path path(std::string_view relative) const { return base_ / "root" / relative; }
    std::filesystem::path outside(std::string_view relative) const { return base_ / "outside" / relative; }

    // Writes a file (creating its directories); relative to the root unless `at` is given.
    void write(std::string_view relative, std::string_view bytes) const { write_at(path(relative), bytes); }
    static void write_at(const std::filesystem::path& file, std::string_view bytes) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void symlink(std::string_view relative, const std::filesystem::path& target) const {
        std::filesystem::create_directories(path(relative).parent_path());
        std::filesystem::create_symlink(target, path(relative));
    }
    void fifo(std::string_view relative) const { ASSERT_EQ(::mkfifo(path(relative).c_str(), 0600), 0); }
    // A sparse file of the given size: large files cost no disk.
    void sparse(std::string_view relative, std::uintmax_t size) const {
        write(relative, "");
        std::filesystem::resize_file(path(relative), size);
    }

private:
    std::filesystem::path base_;
    std::string root_;
};

}  // namespace varne::testing_support
