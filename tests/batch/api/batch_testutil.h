// Helpers of the batch library tests: environment, temporary directories and captured files.
#ifndef QZ_TESTS_BATCH_API_BATCH_TESTUTIL_H
#define QZ_TESTS_BATCH_API_BATCH_TESTUTIL_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace batchtest
{

// Hides the environment and process calls that differ between Windows and POSIX, and gives tests
// scratch directories and captured stream output. TempDir creates its directory when constructed,
// write and read work on files below it, and the destructor deletes the whole tree. captureFile
// runs a callable on a temporary stream and returns the bytes it wrote.
inline void setEnv(const std::string &name, const std::string &value)
{
#if defined(_WIN32)
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unsetEnv(const std::string &name)
{
#if defined(_WIN32)
    _putenv_s(name.c_str(), "");
#else
    unsetenv(name.c_str());
#endif
}

inline int processId()
{
#if defined(_WIN32)
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(getpid());
#endif
}

// A directory of its own for each test, removed with the object.
class TempDir
{
  public:
    explicit TempDir(const std::string &tag)
    {
        static int serial = 0;
        // The process id separates test programs that run side by side, and the counter separates
        // objects within one program: tag "q" in process 41 gives q-41-1, then q-41-2.
        path_ = std::filesystem::temp_directory_path() /
                (tag + "-" + std::to_string(processId()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string str() const { return path_.string(); }
    std::string write(const std::string &name, const std::string &text) const
    {
        const auto file = path_ / name;
        // The unnamed stream is closed at the end of this statement, so the text is on file before
        // the path is returned.
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }
    std::string read(const std::string &name) const
    {
        std::ifstream in(path_ / name, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

  private:
    std::filesystem::path path_;
};

// Everything written to a temporary stream.
template <typename Fn> std::string captureFile(Fn write)
{
    FILE *f = tmpfile();
    if (f == nullptr)
        return "<no tmpfile>";
    write(f);
    std::string out;
    // Reading must start at the first byte, and a stream needs repositioning between writing and
    // reading.
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

} // namespace batchtest

#endif
