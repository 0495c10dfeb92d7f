/* What the conditional reader leaves out of a file's blocks and the model must still write
 * back: the directive lines where they stand and a leading byte-order mark. */
#ifndef QZ_BATCH_LIVECONF_LICREADEXTRA_H
#define QZ_BATCH_LIVECONF_LICREADEXTRA_H

#include <string>
#include <utility>
#include <vector>

#include "base/conf/condconf.h"

struct LicReadExtras {
    bool byteOrderMark = false;
    /* the last line has no newline */
    bool lastLineOpen = false;
    /* (physical line number, its bytes) of every line no block holds, in file order */
    std::vector<std::pair<int, std::string>> lines;
};

/* The extras of a handle read by LiC_readConfFile, handed over once (empty otherwise). */
LicReadExtras licTakeReadExtras(const ConfHandle *conf);

#endif
