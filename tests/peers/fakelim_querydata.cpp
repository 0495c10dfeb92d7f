// The fake LIM's cluster description: the fixture reader and the name table built from it.
#include "tests/peers/fakelim_querydata.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace qzpeer
{

namespace
{

// Reads a text fixture into the cluster description and turns the names in it into the indices,
// bit words and name table that replies need. Each line holds a kind, a name and then key=value
// words, with commas separating list items and empty items dropped. Loading keeps types, models
// and resources as plain names; they are looked up only when a reply is built, so a host may come
// before the resources it uses. NameTable and the bit helpers number entries by their order in the
// fixture, which keeps bits and names in step.
std::vector<std::string> listOf(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

// The fallback applies only when the key is absent. A key with an empty or non-numeric value gives
// 0, as atoi does.
int number(const std::map<std::string, std::string> &attrs, const char *key, int fallback)
{
    auto it = attrs.find(key);
    return it != attrs.end() ? atoi(it->second.c_str()) : fallback;
}

// A key given with an empty value yields the empty string, not the fallback.
std::string text(const std::map<std::string, std::string> &attrs, const char *key,
                 const std::string &fallback = "")
{
    auto it = attrs.find(key);
    return it != attrs.end() ? it->second : fallback;
}

// A missing or unknown type counts as numeric.
int valueTypeOf(const std::string &t)
{
    if (t == "boolean")
        return RES_BOOLEAN;
    if (t == "string")
        return RES_STRING;
    return RES_NUMERIC;
}

// Entries beyond the end of the list keep what dst already held, and surplus items are ignored.
// Because empty items are dropped, "1,,3" fills entries 0 and 1; a gap has to be written as 0.
void fillInts(int *dst, int n, const std::string &list)
{
    std::vector<std::string> items = listOf(list);
    for (int i = 0; i < n && i < static_cast<int>(items.size()); i++)
        dst[i] = atoi(items[i].c_str());
}

// Accepts both kinds of slash. A bare file name gives ".", so a path built from the result is
// still relative to the working directory.
std::string dirOf(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

// Adds to what the object already holds, so it should be called on a fresh one, as QueryLim::load
// does. Fails only when the fixture or a file named by a conf line cannot be opened, and may then
// leave the object partly filled. Lines of an unknown kind are ignored.
bool LimQueryData::load(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the carriage return of a CRLF file in place, and it would otherwise end
        // up in the last value of the line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::stringstream words(line);
        std::string kind;
        std::string name;
        if (!(words >> kind) || kind[0] == '#')
            continue;
        words >> name;
        std::map<std::string, std::string> attrs;
        std::vector<std::string> plain;
        std::string word;
        while (words >> word) {
            // Only the first equals sign splits, so "desc=a=b" gives desc the value "a=b". Values
            // cannot contain blanks, and the last of several equal keys wins.
            size_t eq = word.find('=');
            if (eq == std::string::npos)
                plain.push_back(word);
            else
                attrs[word.substr(0, eq)] = word.substr(eq + 1);
        }
        if (kind == "version") {
            version = atoi(name.c_str());
        } else if (kind == "resource") {
            QResource r;
            r.name = name;
            r.desc = text(attrs, "desc");
            r.valueType = valueTypeOf(text(attrs, "type"));
            r.orderType = number(attrs, "order", ORDER_INCREASING);
            r.flags = number(attrs, "flags", 0);
            r.interval = number(attrs, "interval", 0);
            resources.push_back(r);
        } else if (kind == "type") {
            types.push_back(name);
        } else if (kind == "model") {
            QModel m;
            m.name = name;
            m.factor = static_cast<float>(atof(text(attrs, "factor", "1").c_str()));
            m.arch = text(attrs, "arch");
            m.ref = number(attrs, "ref", 1);
            models.push_back(m);
        } else if (kind == "indices") {
            // The first index name was read as the line's name and the rest are the plain words,
            // so "indices a b c" gives a, b, c. This order decides which index each value of a
            // host's load list belongs to.
            indices.push_back(name);
            indices.insert(indices.end(), plain.begin(), plain.end());
        } else if (kind == "host") {
            QHost h;
            h.name = name;
            h.type = text(attrs, "type");
            h.model = text(attrs, "model");
            h.res = listOf(text(attrs, "res"));
            h.res2 = listOf(text(attrs, "res2"));
            h.flags = number(attrs, "flags", 1);
            h.window = text(attrs, "window", "-");
            h.addr = text(attrs, "addr");
            fillInts(h.statics, QZ_NSTATIC_VALUES, text(attrs, "static"));
            fillInts(h.aux, 7, text(attrs, "aux"));
            for (const std::string &v : listOf(text(attrs, "load")))
                h.load.push_back(static_cast<float>(atof(v.c_str())));
            h.status = number(attrs, "status", 0);
            hosts.push_back(h);
        } else if (kind == "cluster") {
            QCluster c;
            c.name = name;
            c.master = text(attrs, "master");
            c.status = number(attrs, "status", 1);
            c.servers = number(attrs, "servers", 0);
            c.clients = number(attrs, "clients", 0);
            c.auxValue1 = number(attrs, "aux1", 0);
            c.auxValue5 = number(attrs, "aux5", 0);
            for (const std::string &m : listOf(text(attrs, "managers"))) {
                // "admin:501" gives the name admin and the id 501. Without a colon, substr takes
                // the whole item and the id is 0.
                size_t colon = m.find(':');
                c.managers.emplace_back(m.substr(0, colon), colon == std::string::npos
                                                                ? 0
                                                                : atoi(m.c_str() + colon + 1));
            }
            c.res = listOf(text(attrs, "res"));
            c.types = listOf(text(attrs, "types"));
            c.models = listOf(text(attrs, "models"));
            c.aux0 = text(attrs, "auxname0");
            c.auxText = text(attrs, "auxtext");
            c.aux1 = text(attrs, "auxname1");
            c.aux2 = text(attrs, "auxname2");
            clusters.push_back(c);
        } else if (kind == "shared") {
            QShared *s = nullptr;
            for (QShared &have : shared)
                if (have.name == name)
                    s = &have;
            // Lines with the same name add instances to one resource. The pointer is taken after
            // the push, which may move the elements, and is used before the next one.
            if (s == nullptr) {
                shared.push_back(QShared{name, {}});
                s = &shared.back();
            }
            s->instances.emplace_back(text(attrs, "value"), listOf(text(attrs, "hosts")));
        } else if (kind == "conf") {
            // The name is resolved against the fixture's own directory, and binary mode keeps the
            // line ends as they are in the file.
            std::ifstream conf(dirOf(path) + "/" + name, std::ios::binary);
            if (!conf)
                return false;
            std::stringstream all;
            all << conf.rdbuf();
            confText = all.str();
        } else if (kind == "mgmttext") {
            mgmtText = name;
        }
    }
    return true;
}

// A non-negative index set on the host wins over its type name. An unknown type gives QZ_MAXTYPES,
// one past the last slot that the name table can fill.
int LimQueryData::typeIndex(const QHost &h) const
{
    if (h.typeIndex >= 0)
        return h.typeIndex;
    for (size_t i = 0; i < types.size(); i++)
        if (types[i] == h.type)
            return static_cast<int>(i);
    return QZ_MAXTYPES;
}

int LimQueryData::modelIndex(const QHost &h) const
{
    if (h.modelIndex >= 0)
        return h.modelIndex;
    for (size_t i = 0; i < models.size(); i++)
        if (models[i].name == h.model)
            return static_cast<int>(i);
    return QZ_MAXMODELS;
}

// The first match counts. The -1 for an unknown name can go straight to setBit, which ignores it.
int LimQueryData::resIndex(const std::string &name) const
{
    for (size_t i = 0; i < resources.size(); i++)
        if (resources[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// The table points into copies owned by this object, so it is usable only as long as the object
// lives, but does not depend on d afterwards. All the names are copied before the first pointer is
// taken.
NameTable::NameTable(const LimQueryData &d) : table_(std::make_unique<shortInfoTable>())
{
    for (const QResource &r : d.resources)
        texts_.push_back(r.name);
    for (const std::string &t : d.types)
        texts_.push_back(t);
    for (const QModel &m : d.models)
        texts_.push_back(m.name);
    size_t k = 0;
    for (size_t i = 0; i < d.resources.size(); i++)
        resNames_.push_back(texts_[k++].data());
    shortInfoTable *t = table_.get();
    t->nRes = static_cast<int32_t>(d.resources.size());
    t->resNames = resNames_.empty() ? nullptr : resNames_.data();
    t->nTypes = static_cast<int32_t>(d.types.size());
    for (size_t i = 0; i < d.types.size() && i < QZ_MAXTYPES; i++)
        t->typeNames[i] = texts_[k++].data();
    t->nModels = static_cast<int32_t>(d.models.size());
    for (size_t i = 0; i < d.models.size() && i < QZ_MAXMODELS; i++) {
        t->modelNames[i] = texts_[k++].data();
        t->cpuFactors[i] = d.models[i].factor;
    }
}

// Gives at least one word, even for a count of 0, so the row never has a null data pointer. 31
// needs 1 word, while 32 already gives 2, the second one spare.
std::vector<int32_t> bitWords(int count)
{
    return std::vector<int32_t>(static_cast<size_t>(count / 32 + 1), 0);
}

// Bits that are negative or past the last word are ignored. Bit 33 sets value 2 in word 1. The
// shift is unsigned because bit 31 would not fit a signed one.
void setBit(std::vector<int32_t> &words, int bit)
{
    if (bit >= 0 && static_cast<size_t>(bit / 32) < words.size())
        words[static_cast<size_t>(bit / 32)] |= static_cast<int32_t>(1u << (bit % 32));
}

} // namespace qzpeer
