// Live reconfiguration over any input: a keyword value through the value scanner, grammar and
// check, or a configuration file loaded into the model and rendered back. Whatever the input,
// neither crashes, overruns nor leaks.
//
// The first byte chooses: even, a value (the second byte picks the keyword row and the action);
// odd, a file (the second byte sets the conditions that hold).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/list.h"
#include "base/runtime/log.h"
#include "base/runtime/log_internal.h"
#include "batch/liveconf/licctx.h"
#include "batch/liveconf/lickeys.h"
#include "batch/liveconf/licload.h"
#include "batch/liveconf/licwrite.h"
#include "tests/fuzz/fuzz_users.h"

namespace
{

constexpr size_t kMaxInput = 1 << 16;

void quiet(int, const char *) {}

void checkValue(uint8_t pick, const std::string &value)
{
    LiCKeyRow *keys = (pick & 0x80) != 0 ? LiC_newQueueKeyList() : LiC_newUserGroupKeyList();
    if (keys == nullptr)
        return;
    int rows = 0;
    while (keys[rows].key != nullptr)
        rows++;
    const int row = (pick & 0x0F) % rows;
    keys[row].value = strdup(value.c_str());
    liveConfReq req{};
    req.action = ((pick >> 4) & 0x07) % 5;
    req.objectType = (pick & 0x80) != 0 ? 5 : 1;
    req.identity = const_cast<char *>("x");
    char buf[LIC_ERRBUF_SIZE] = {0};
    LiC_checkValue(keys, row, &req, buf);
    LiC_freeKeyList(keys);
}

void loadFile(uint8_t conditions, const std::string &text)
{
    static const std::string dir = "/tmp/liveconf_fuzz." + std::to_string(getpid());
    const std::string path = dir + ".conf";
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        return;
    fwrite(text.data(), 1, text.size(), fp);
    fclose(fp);
    LiC_contextReset_();
    LiC_loaderReset();
    LiC_setPersistCheckMode(1);
    LiC_confMappingInit(dir.c_str(), 0, "mbd");
    ListHead *lines = listCreate("lineList");
    if (lines != nullptr && LiC_registerLineList(1, lines) == 0) {
        ConfHandle *handle = LiC_readConfFile(path.c_str());
        if (handle != nullptr) {
            for (int i = 0; i < handle->nConds; i++)
                handle->condValues[i] = (conditions >> (i % 8)) & 1;
            LiC_normalizeConfConditions(handle);
            if (handle->file != nullptr && handle->file->root != nullptr)
                LiC_feedConfLines(1, handle, handle->file->root, 1);
            confHandleFree_(handle);
        }
        (void)licRenderLineList(lines);
    } else if (lines != nullptr) {
        listDestroy(lines, nullptr);
    }
    LiC_contextReset_();
    LiC_loaderReset();
    remove(path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        logSetSyslogSink_(quiet);
        qz_logSetMask(0x7ff);
        started = true;
    }
    if (size < 2 || size > kMaxInput)
        return 0;
    std::string text(reinterpret_cast<const char *>(data) + 2, size - 2);
    if ((data[0] & 1) == 0) {
        // A value is a C string: what follows a NUL is not part of it.
        text.resize(strlen(text.c_str()));
        if (!text.empty())
            checkValue(data[1], text);
    } else {
        loadFile(data[1], text);
    }
    return 0;
}
