// Fixture of the queue file reader tests: a queue file written to the temporary directory and
// read whole, the fixture file, and look-ups in the result.
#ifndef QZ_TESTS_BATCH_CONF_QUEUEFILE_FIXTURE_H
#define QZ_TESTS_BATCH_CONF_QUEUEFILE_FIXTURE_H

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/conf/condconf.h"
#include "batch/conf/queuefile.h"
#include "batch/conf/readerwork.h"
#include "readers_fixture.h"

class QueueFile : public ReaderTest
{
  protected:
    void TearDown() override
    {
        confHandleFree_(conf_);
        conf_ = nullptr;
        releaseQueueWork(1);
        releaseQueueConf(queueConfRecord, 1);
        ReaderTest::TearDown();
    }
    // Reads text as qzb.queues; a non-zero options word checks against the reader tables.
    queueConf *read(const std::string &text, int options = 0)
    {
        const std::string path = dir() + "/qzb.queues";
        FILE *fp = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
        confHandleFree_(conf_);
        conf_ = qz_getconf(path.c_str());
        if (options == 0)
            return qzb_readqueue(conf_, &info_, options, nullptr, nullptr);
        return qzb_readqueue(conf_, &info_, options, &clusterList, &clusterConfCopy);
    }
    // The one queue of a section with QUEUE_NAME q and the given key lines, or NULL when the
    // section gave none.
    const queueInfoEnt *one(const std::string &lines, int options = 0)
    {
        clearLog();
        queueConf *c = read("Begin Queue\nQUEUE_NAME = q\n" + lines + "End Queue\n", options);
        return c != nullptr && c->numQueues == 1 ? &c->queues[0] : nullptr;
    }
    static std::string fixture(const char *name = "qzb.queues")
    {
        std::ifstream in(std::string(QZ_TEST_DATA_DIR) + "/batchconf/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static const queueInfoEnt *queue(const queueConf *c, const char *name)
    {
        for (int i = 0; i < c->numQueues; i++)
            if (strcmp(c->queues[i].queueName, name) == 0)
                return &c->queues[i];
        return nullptr;
    }
    static bool has(const std::string &text) { return logged().find(text) != std::string::npos; }
    qzInfo info_{};
    ConfHandle *conf_ = nullptr;
};

#endif
