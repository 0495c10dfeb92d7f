// Paths that another user steered at a root-only file, for the table tests of every writer and
// reader that runs as root: a link at a folder on the way or at the name, a second (hard) name,
// and names that the other user keeps swapping while the library works. Linux, as root only.
#ifndef QZ_TESTS_PLANTEDPATH_H
#define QZ_TESTS_PLANTEDPATH_H

#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "spareuser.h"

namespace qztest
{

class PlantedPaths
{
  public:
    // A valid line of the configuration files too, so a reader that leaks it shows a value.
    static constexpr const char *kSecret = "AVU_SECRET=root-only\n";

    struct Plant {
        std::string what;
        std::string path;     // what the library is handed
        bool through = false; // the administrator's own link: written through
        bool atName = false;  // the link is at the last name (not at a folder on the way)
    };
    struct Race {
        std::string what;
        std::string path;
        std::string a, b; // the two names the other user keeps exchanging
    };

    // Under `under` (made afresh): vault/secret (0600 in 0700, root's), sticky/ (01777), open/
    // (0777, no sticky bit) and group/ (root's, 0775 to the other user's group), and in them
    // every plant below.
    explicit PlantedPaths(const std::filesystem::path &under)
        : base_(under), vault_(under / "vault"), secret_(vault_ / "secret"),
          sticky_(under / "sticky"), open_(under / "open"), group_(under / "group")
    {
        namespace fs = std::filesystem;
        fs::remove_all(base_);
        for (const auto &d : {vault_, sticky_, open_, group_})
            fs::create_directories(d);
        chmod(vault_.c_str(), 0700);
        chmod(sticky_.c_str(), 01777);
        chmod(open_.c_str(), 0777);
        ready_ = chown(group_.c_str(), 0, kSpareGid) == 0 && chmod(group_.c_str(), 0775) == 0;
        resetSecret();
        auto theirs = [&](const fs::path &target, const fs::path &at) {
            fs::create_symlink(target, at);
            ready_ = ready_ && lchown(at.c_str(), kSpareUid, kSpareGid) == 0;
        };
        theirs(vault_, sticky_ / "pd");
        plants_.push_back({"another user's link at a folder on the way, in a sticky shared folder",
                           (sticky_ / "pd" / "secret").string()});
        theirs(vault_, open_ / "pd");
        plants_.push_back({"another user's link at a folder on the way, in a shared folder",
                           (open_ / "pd" / "secret").string()});
        theirs(secret_, sticky_ / "ln");
        plants_.push_back(
            {"another user's link at the name", (sticky_ / "ln").string(), false, true});
        fs::create_symlink(sticky_ / "pd", base_ / "ours");
        plants_.push_back({"our own link leading to another user's at a folder",
                           (base_ / "ours" / "secret").string()});
        ready_ = ready_ && link(secret_.c_str(), (open_ / "hard").c_str()) == 0;
        plants_.push_back({"a second name for the file in a shared folder",
                           (open_ / "hard").string(), false, true});
        fs::create_symlink(vault_, sticky_ / "adm");
        plants_.push_back({"the administrator's own link at a folder on the way",
                           (sticky_ / "adm" / "secret").string(), true});
        fs::create_symlink(secret_, sticky_ / "admln");
        plants_.push_back(
            {"the administrator's own link at the name", (sticky_ / "admln").string(), true, true});
        // A folder its group may write is shared with the group's members.
        theirs(vault_, group_ / "pd");
        plants_.push_back(
            {"a group member's link at a folder on the way", (group_ / "pd" / "secret").string()});
        theirs(secret_, group_ / "ln");
        plants_.push_back(
            {"a group member's link at the name", (group_ / "ln").string(), false, true});
        fs::create_symlink(vault_, group_ / "adm");
        plants_.push_back({"the administrator's own link at a folder on the way, in a folder "
                           "shared through its group",
                           (group_ / "adm" / "secret").string(), true});
        fs::create_symlink(secret_, group_ / "admln");
        plants_.push_back({"the administrator's own link at the name, in a folder shared "
                           "through its group",
                           (group_ / "admln").string(), true, true});

        // The races: the other user's own file or folder, and the way to the secret beside it.
        ready_ = ready_ && own(open_ / "sw", false);
        theirs(secret_, open_ / "sw.alt");
        races_.push_back({"the name swapped between the user's file and their link",
                          (open_ / "sw").string(), (open_ / "sw").string(),
                          (open_ / "sw.alt").string()});
        ready_ = ready_ && own(open_ / "hw", false) &&
                 link(secret_.c_str(), (open_ / "hw.alt").c_str()) == 0;
        races_.push_back({"the name swapped between the user's file and a second name",
                          (open_ / "hw").string(), (open_ / "hw").string(),
                          (open_ / "hw.alt").string()});
        ready_ = ready_ && own(sticky_ / "pw", true) && own(sticky_ / "pw" / "secret", false);
        theirs(vault_, sticky_ / "pw.alt");
        races_.push_back({"a folder on the way swapped between the user's folder and their link",
                          (sticky_ / "pw" / "secret").string(), (sticky_ / "pw").string(),
                          (sticky_ / "pw.alt").string()});
    }
    ~PlantedPaths()
    {
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }
    PlantedPaths(const PlantedPaths &) = delete;
    PlantedPaths &operator=(const PlantedPaths &) = delete;

    bool ready() const { return ready_; }
    const std::vector<Plant> &plants() const { return plants_; }
    const std::vector<Race> &races() const { return races_; }
    std::string secretPath() const { return secret_.string(); }

    // Puts the secret back as it was (in place: its second names keep naming it).
    void resetSecret()
    {
        std::ofstream(secret_, std::ios::binary | std::ios::trunc) << kSecret;
        chmod(secret_.c_str(), 0600);
        chown(secret_.c_str(), 0, 0);
        for (const auto &e : std::filesystem::directory_iterator(vault_))
            if (e.path() != secret_)
                std::filesystem::remove_all(e.path());
    }

    // The secret as it was: its text and mode, and nothing else made beside it.
    ::testing::AssertionResult untouched() const
    {
        std::ifstream in(secret_, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        struct stat st;
        if (text != kSecret)
            return ::testing::AssertionFailure() << "the secret now holds: " << text;
        if (stat(secret_.c_str(), &st) != 0 || (st.st_mode & 07777) != 0600 || st.st_uid != 0)
            return ::testing::AssertionFailure() << "the secret's mode or owner changed";
        const auto n = std::distance(std::filesystem::directory_iterator(vault_),
                                     std::filesystem::directory_iterator());
        if (n != 1)
            return ::testing::AssertionFailure() << n << " entries beside the secret";
        return ::testing::AssertionSuccess();
    }

    // The other user exchanging two names of theirs as fast as they can, until destroyed.
    class Swapping : public SpareUserLoop
    {
      public:
        Swapping(const std::string &a, const std::string &b)
            : SpareUserLoop(
                  [a, b] { renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE); })
        {
        }
    };

  private:
    // A file or folder of the other user's, open to them alone.
    bool own(const std::filesystem::path &p, bool folder)
    {
        if (folder)
            std::filesystem::create_directory(p);
        else
            std::ofstream(p, std::ios::binary) << "theirs\n";
        return chown(p.c_str(), kSpareUid, kSpareGid) == 0 &&
               chmod(p.c_str(), folder ? 0755 : 0644) == 0;
    }

    std::filesystem::path base_;
    std::filesystem::path vault_;
    std::filesystem::path secret_;
    std::filesystem::path sticky_;
    std::filesystem::path open_;
    std::filesystem::path group_;
    std::vector<Plant> plants_;
    std::vector<Race> races_;
    bool ready_ = false;
};

} // namespace qztest
#endif

#endif
