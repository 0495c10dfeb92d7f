/* A copy of the whole model (every file's line list and the item table) taken before a request
 * is applied, put back when the request fails so that nothing half-done is written later. */
#ifndef QZ_BATCH_LIVECONF_LICSNAPSHOT_H
#define QZ_BATCH_LIVECONF_LICSNAPSHOT_H

#include <memory>
#include <string>
#include <vector>

struct LicModelCopy;

struct LicModelCopyFree {
    void operator()(LicModelCopy *copy) const;
};

using LicModelSnapshot = std::unique_ptr<LicModelCopy, LicModelCopyFree>;

/* The model as it stands; empty when the engine has no model or memory ran out. */
LicModelSnapshot licTakeModelSnapshot();
/* Replaces the model's contents with the copy's (the line-list heads and the item table stay
 * the ones the daemon knows) and uses the copy up. */
void licRestoreModelSnapshot(LicModelSnapshot copy);

/* The lines of a file's text that live reconfiguration never edits: every "#define" line and
 * every "#if" ... "#endif" block whole (directives, active and inactive branches), in order. */
std::vector<std::string> licGuardedBlocks(const std::string &text);

#endif
