// A file a reader holds open is not inherited by a child another thread starts meanwhile: the
// reader is held on a named pipe while a child lists its own descriptors. Readers of files that
// another user may have replaced refuse a named pipe at once instead; that is checked too.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "base/conf/condconf.h"
#include "base/conf/tasklist.h"
#include "base/net/conntable.h"
#include "base/runtime/hash.h"

namespace
{

namespace fs = std::filesystem;

// What a child started now sees in its descriptor table (the targets of /proc/self/fd).
std::string childDescriptors(const fs::path &dir)
{
    const fs::path out = dir / "fds.txt";
    std::string cmd = "ls -l /proc/self/fd > '" + out.string() + "' 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return "<ls failed>";
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Reader {
    const char *name;
    std::function<void(const char *)> read;
    bool takesFifo; // false: refuses a named pipe without waiting for a writer
};

TEST(CloseOnExec, ChildStartedWhileAReaderHoldsItsFileSeesNone)
{
    const fs::path dir = fs::temp_directory_path() / ("qz_cloexec_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const Reader readers[] = {
        {"task list",
         [](const char *path) {
             HashTable local;
             HashTable remote;
             h_initTab(&local, 11);
             h_initTab(&remote, 11);
             readTaskFile_(path, nullptr, nullptr, &local, &remote, 0);
             h_destroyTab_(&local, nullptr);
             h_destroyTab_(&remote, nullptr);
         },
         false},
        {"conditional reader",
         [](const char *path) {
             if (ConfHandle *h = qz_getconf(path))
                 confHandleFree_(h);
         },
         false},
        {"null-mapped open",
         [](const char *path) {
             if (FILE *f = fopenNullMapped_(path, "r")) {
                 char buf[64];
                 while (fread(buf, 1, sizeof buf, f) > 0) {
                 }
                 fclose(f);
             }
         },
         false},
        {"shim open",
         [](const char *path) {
             int fd = myopen_(path, O_RDONLY, 0);
             if (fd >= 0) {
                 char buf[64];
                 while (read(fd, buf, sizeof buf) > 0) {
                 }
                 close(fd);
             }
         },
         true},
    };
    for (const Reader &r : readers) {
        SCOPED_TRACE(r.name);
        const fs::path fifo = dir / "held";
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        if (!r.takesFifo) {
            std::atomic<bool> done{false};
            std::thread refuser([&] {
                r.read(fifo.c_str());
                done = true;
            });
            for (int waited = 0; !done && waited < 60000; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(done) << "the reader waits for a writer";
            if (!done) {
                // Lets it go: its open ends once a writer comes.
                const int w = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
                if (w >= 0)
                    close(w);
            }
            refuser.join();
            continue;
        }
        std::thread reader([&] { r.read(fifo.c_str()); });
        // Opening the writing end waits for the reader's open: from here it holds the file.
        int w = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(w, 0);
        const std::string seen = childDescriptors(dir);
        EXPECT_EQ(seen.find(fifo.string()), std::string::npos) << seen;
        const std::string content = "Begin LocalTasks\nEnd LocalTasks\n";
        EXPECT_EQ(write(w, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(w);
        reader.join();
    }
    fs::remove_all(dir);
}

} // namespace

#endif
