// A temporary file holding given bytes, opened binary for reading, removed at the end.
#ifndef QZ_TESTS_ORCH_TEXTFILE_FIXTURE_H
#define QZ_TESTS_ORCH_TEXTFILE_FIXTURE_H

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include "tests/scratchname.h"

// Writes the bytes to a file in the temporary directory, reopens it and hands out the stream; the
// running number keeps the names of several objects apart. The destructor closes the stream before
// removing the file. Copying is deleted because two owners would close the same stream.
class OrchTextFile
{
  public:
    explicit OrchTextFile(const std::string &bytes)
    {
        static int serial;
        path_ = std::filesystem::temp_directory_path() /
                (qztest::scratchName("qz_orch_text_", this) + "_" +
                 std::to_string(serial++) + ".txt");
        FILE *w = fopen(path_.string().c_str(), "wb");
        if (w != nullptr) {
            fwrite(bytes.data(), 1, bytes.size(), w);
            fclose(w);
        }
        // If this open fails, get() returns null, so a test has to check it before reading.
        stream_ = fopen(path_.string().c_str(), "rb");
    }
    ~OrchTextFile()
    {
        if (stream_ != nullptr)
            fclose(stream_);
        // With an error code, remove reports a failure there instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    OrchTextFile(const OrchTextFile &) = delete;
    OrchTextFile &operator=(const OrchTextFile &) = delete;
    FILE *get() const { return stream_; }
    const std::filesystem::path &path() const { return path_; }

  private:
    std::filesystem::path path_;
    FILE *stream_ = nullptr;
};

#endif
