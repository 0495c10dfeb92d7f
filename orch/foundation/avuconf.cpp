// The avu.conf reader: file lines, the registry's directory settings, environment overrides,
// and the rewrite of one key.
#include "orch/foundation/avuconf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/port/port.h"
#include "base/port/port_posix.h"
#include "orch/foundation/conftext.h"
#include "orch/foundation/vemalloc_internal.h"
#include "orch/foundation/vemerror.h"
#include "orch/foundation/vemmisc.h"
#include "orch/foundation/vemstring.h"
#include "base/runtime/pathjoin.h"

namespace
{

const char *const registryDirKeys[] = {"AVU_SERVERDIR", "AVU_BINDIR", "AVU_LIBDIR",
                                       "AVU_TMPDIR",    "AVU_LOGDIR", "AVU_LOCAL_CONFDIR",
                                       "AVU_TOP"};

bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool fileExists(const std::string &path)
{
    FILE *f = portFopen_(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    fclose(f);
    return true;
}

std::string confPathIn(const char *dir)
{
    std::string path;
    return qzJoinPath_(dir, "avu.conf", &path) ? path : std::string();
}

// The registry's directory settings, read into the table unless excluded by the file.
void readRegistry(confParam *table, const std::string &clusterId, bool useLogDir, bool useTmpDir)
{
    std::string suffix = clusterId.empty() ? "" : "\\" + clusterId;
    std::string userPath = "SOFTWARE\\Kelvatro\\AVU" + suffix;
    std::string machinePath = "SOFTWARE\\Wow6432Node\\Kelvatro\\AVU" + suffix;
    portRegKey *key = portRegOpen_(PORT_REG_CURRENT_USER, userPath.c_str(), PORT_REG_QUERY);
    if (key == nullptr)
        key = portRegOpen_(PORT_REG_CURRENT_USER, userPath.c_str(), PORT_REG_READ32);
    if (key == nullptr)
        key = portRegOpen_(PORT_REG_LOCAL_MACHINE, machinePath.c_str(), PORT_REG_QUERY);
    if (key == nullptr)
        return;
    for (const char *name : registryDirKeys) {
        if ((!useLogDir && strcmp(name, "AVU_LOGDIR") == 0) ||
            (!useTmpDir && strcmp(name, "AVU_TMPDIR") == 0))
            continue;
        char value[512];
        if (portRegQueryText_(key, name, value, sizeof value) > 1)
            setConfParam(table, name, value);
    }
    portRegClose_(key);
}

// Copies a line of any length, its line feed included; false at the end of the stream.
bool readRawLine(FILE *f, std::string &line)
{
    line.clear();
    int c;
    while ((c = getc(f)) != EOF) {
        line += static_cast<char>(c);
        if (c == '\n')
            return true;
    }
    return !line.empty();
}

} // namespace

extern "C" {

char *findConfFile(void)
{
    std::string path;
    for (const char *var : {"AVU_ENVDIR", "AVU_CONFDIR"}) {
        const char *dir = getenv(var);
        if (dir != nullptr && dir[0] != '\0' && fileExists(confPathIn(dir))) {
            path = confPathIn(dir);
            break;
        }
    }
    if (path.empty())
        path = confPathIn(getSysRootDir());
    char *copy = vemStrdup_(path.c_str());
    if (copy == nullptr)
        vemerrno = VEME_NO_MEM;
    return copy;
}

int parseConfLine(const char *line, char *key, char *value)
{
    if (line == nullptr || key == nullptr || value == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    const char *p = line;
    while (isBlank(static_cast<unsigned char>(*p)))
        p++;
    const char *k = p;
    while (*p != '\0' && *p != '=' && !isBlank(static_cast<unsigned char>(*p)))
        p++;
    if (p == k || *p != '=' || isBlank(static_cast<unsigned char>(p[1]))) {
        vemerrno = VEME_BAD_CONF_LINE;
        return -1;
    }
    memcpy(key, k, static_cast<size_t>(p - k));
    key[p - k] = '\0';
    p++;
    const char *v;
    size_t n;
    if (*p == '"') {
        v = ++p;
        while (*p != '\0' && *p != '"')
            p++;
        n = static_cast<size_t>(p - v);
        if (*p == '"')
            p++;
    } else {
        v = p;
        while (*p != '\0' && !isBlank(static_cast<unsigned char>(*p)))
            p++;
        n = static_cast<size_t>(p - v);
    }
    while (isBlank(static_cast<unsigned char>(*p)))
        p++;
    if (*p != '\0') {
        vemerrno = VEME_BAD_CONF_LINE;
        return -1;
    }
    memcpy(value, v, n);
    value[n] = '\0';
    return 0;
}

int setConfParam(confParam *table, const char *name, const char *value)
{
    if (table == nullptr || name == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    for (confParam *row = table; row->name != nullptr; row++) {
        if (strcmp(row->name, name) != 0)
            continue;
        char *copy = nullptr;
        if (value != nullptr && (copy = vemStrdup_(value)) == nullptr) {
            vemerrno = VEME_NO_MEM;
            return -1;
        }
        free(row->value);
        row->value = copy;
    }
    return 0;
}

void freeConfParams(confParam *table)
{
    for (confParam *row = table; row != nullptr && row->name != nullptr; row++) {
        free(row->value);
        row->value = nullptr;
    }
}

int readConfFile(const char *path, confParam *table)
{
    if (table == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    for (confParam *row = table; row->name != nullptr; row++) {
        if (row->value != nullptr) {
            vemerrno = VEME_BAD_ARGS;
            return -1;
        }
    }
    char *located = path == nullptr ? findConfFile() : nullptr;
    if (path == nullptr && located == nullptr)
        return -1;
    FILE *f = portFopen_(path != nullptr ? path : located, "rb");
    free(located);
    if (f == nullptr) {
        char *fallback = findConfFile();
        if (fallback != nullptr)
            f = portFopen_(fallback, "rb");
        free(fallback);
        if (f == nullptr) {
            vemerrno = VEME_SYSTEM;
            return -1;
        }
    }
    std::string clusterId;
    bool useLogDir = true;
    bool useTmpDir = true;
    char *buf = nullptr;
    int size = 0;
    int lineNum = 0;
    int saved = vemerrno;
    bool failed = false;
    for (;;) {
        vemerrno = 0;
        char *line = confReadLineBuf(f, &lineNum, 1, &buf, &size);
        if (line == nullptr) {
            failed = vemerrno == VEME_NO_MEM;
            break;
        }
        // Key and value are parts of the line: its length bounds both.
        std::string key(strlen(line) + 1, '\0');
        std::string value(strlen(line) + 1, '\0');
        if (parseConfLine(line, key.data(), value.data()) != 0)
            continue;
        key.resize(strlen(key.c_str()));
        value.resize(strlen(value.c_str()));
        if (key == "AVU_CLUSTER_ID" && !value.empty())
            clusterId = value;
        if (vemStrEqualNoCase(key.c_str(), "AVU_LOGDIR_USE_WIN_REG") &&
            vemStrEqualNoCase(value.c_str(), "N"))
            useLogDir = false;
        if (vemStrEqualNoCase(key.c_str(), "AVU_TMPDIR_USE_WIN_REG") &&
            vemStrEqualNoCase(value.c_str(), "N"))
            useTmpDir = false;
        if (setConfParam(table, key.c_str(), value.empty() ? nullptr : value.c_str()) != 0) {
            failed = true;
            break;
        }
    }
    free(buf);
    fclose(f);
    if (failed) {
        freeConfParams(table);
        vemerrno = VEME_NO_MEM;
        return -1;
    }
    vemerrno = saved;
    readRegistry(table, clusterId, useLogDir, useTmpDir);
    return 0;
}

int overrideConfFromEnv(confParam *table)
{
    if (table == nullptr) {
        vemerrno = VEME_BAD_ARGS;
        return -1;
    }
    for (confParam *row = table; row->name != nullptr; row++) {
        const char *env = getenv(row->name);
        if (env != nullptr && setConfParam(table, row->name, env) != 0)
            return -1;
    }
    return 0;
}

int readConfEnv(const char *path, confParam *table)
{
    readConfFile(path, table);
    overrideConfFromEnv(table);
    return 0;
}

int updateConfKey(const char *path, const char *key, int argc, char **argv)
{
    if (path == nullptr || key == nullptr || key[0] == '\0' || argc < 0 ||
        (argc > 0 && argv == nullptr))
        return -1;
    // The rewritten line must stay one line with one quoted value.
    for (int i = 0; i < argc; i++) {
        if (argv[i] == nullptr || strpbrk(argv[i], "\"\r\n#") != nullptr)
            return -1;
    }
    if (strpbrk(key, "=\"\r\n# \t") != nullptr)
        return -1;
    std::string replacement;
    if (argc > 0) {
        replacement = std::string(key) + "=\"";
        for (int i = 0; i < argc; i++)
            replacement += std::string(argv[i]) + " ";
        replacement += "\"\n";
    }
    // The new text goes beside the file and replaces it whole, keeping its mode and owner; the
    // old text is read from the very file that was judged, never looked up by name again.
    portReplaceFile rf{};
    if (portReplaceBegin_(path, nullptr, 0644, &rf) != 0)
        return -1;
    FILE *in = portReplaceOld_(&rf);
    if (in == nullptr) {
        portReplaceAbort_(&rf);
        return -1;
    }
    FILE *out = rf.fp;
    bool matched = false;
    bool ok = true;
    bool first = true;
    bool lastEnded = true;
    std::string line;
    while (ok && readRawLine(in, line)) {
        lastEnded = line.back() == '\n';
        // A byte-order mark stays in the file but is not part of the first key.
        size_t start = first && line.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        first = false;
        size_t eq = line.find('=', start);
        if (eq != std::string::npos && line.compare(start, eq - start, key) == 0 &&
            eq - start == strlen(key)) {
            matched = true;
            if (start > 0)
                ok = fwrite(line.data(), 1, start, out) == start;
            if (ok && !replacement.empty())
                ok = fwrite(replacement.data(), 1, replacement.size(), out) == replacement.size();
            continue;
        }
        ok = fwrite(line.data(), 1, line.size(), out) == line.size();
    }
    if (ok && !matched && !replacement.empty()) {
        if (!lastEnded)
            ok = fputc('\n', out) != EOF;
        ok = ok && fwrite(replacement.data(), 1, replacement.size(), out) == replacement.size();
    }
    fclose(in);
    if (!ok) {
        portReplaceAbort_(&rf);
        return -1;
    }
    return portReplaceCommit_(&rf) == 0 ? 0 : -1;
}
}
