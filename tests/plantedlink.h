// A link that another user planted in a shared directory, pointing at a root-only file: the
// fixture of the tests that every rewriter refuses to write through it. Linux, as root only.
#ifndef QZ_TESTS_PLANTEDLINK_H
#define QZ_TESTS_PLANTEDLINK_H

#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "spareuser.h"

namespace qztest
{

class PlantedLink
{
  public:
    static constexpr const char *kSecret = "root only\n";

    // Under `under` (made afresh): vault/secret (0600 in 0700) and shared/<name> (01777), the
    // spare user's link to the secret.
    PlantedLink(const std::filesystem::path &under, const char *name)
        : base_(under), vault_(under / "vault"), shared_(under / "shared"),
          secret_(vault_ / "secret"), link_(shared_ / name)
    {
        std::filesystem::remove_all(base_);
        std::filesystem::create_directories(vault_);
        std::filesystem::create_directories(shared_);
        chmod(vault_.c_str(), 0700);
        chmod(shared_.c_str(), 01777);
        std::ofstream(secret_, std::ios::binary) << kSecret;
        chmod(secret_.c_str(), 0600);
        std::filesystem::create_symlink(secret_, link_);
        ready_ = lchown(link_.c_str(), kSpareUid, kSpareGid) == 0;
    }
    ~PlantedLink()
    {
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }
    PlantedLink(const PlantedLink &) = delete;
    PlantedLink &operator=(const PlantedLink &) = delete;

    bool ready() const { return ready_; }
    std::string link() const { return link_.string(); }

    // Target, link and both directories as they were: no text, no mode change, no temporary.
    ::testing::AssertionResult untouched() const
    {
        std::ifstream in(secret_, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        struct stat st;
        if (text != kSecret)
            return ::testing::AssertionFailure() << "the target now holds: " << text;
        if (stat(secret_.c_str(), &st) != 0 || (st.st_mode & 07777) != 0600)
            return ::testing::AssertionFailure() << "the target's mode changed";
        if (lstat(link_.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid != kSpareUid)
            return ::testing::AssertionFailure() << "the link was replaced";
        for (const auto &dir : {vault_, shared_}) {
            const auto n = std::distance(std::filesystem::directory_iterator(dir),
                                         std::filesystem::directory_iterator());
            if (n != 1)
                return ::testing::AssertionFailure() << n << " entries in " << dir;
        }
        return ::testing::AssertionSuccess();
    }

  private:
    std::filesystem::path base_;
    std::filesystem::path vault_;
    std::filesystem::path shared_;
    std::filesystem::path secret_;
    std::filesystem::path link_;
    bool ready_ = false;
};

} // namespace qztest
#endif

#endif
