// Reading a service definition into the fake controller's service record.
#include "tests/peers/fakeavusc_xml.h"

#include <cstdlib>
#include <regex>

namespace qzpeer
{

namespace
{

// Pulls single fields out of the service XML with regular expressions run over the raw text,
// taking the first match for each plain element and every match for dependencies and variables.
// Texts pass through unescape(), which handles &amp; last so that &amp;lt; ends as &lt; and is not
// decoded twice. An absent element reads as empty text, and as 0 where a number is wanted.
std::string unescape(std::string s)
{
    static const std::pair<const char *, const char *> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto &e : entities) {
        const std::string from = e.first;
        for (size_t at; (at = s.find(from)) != std::string::npos;)
            s.replace(at, from.size(), e.second);
    }
    return s;
}

// The content of the first element of that (prefixed) name.
std::string element(const std::string &xml, const std::string &name)
{
    std::smatch m;
    // The name must be followed by a blank or the closing bracket, so Command does not match
    // CommandLine; the content may hold no child element.
    const std::regex re("<(?:[A-Za-z]+:)?" + name + "(?: [^>]*)?>([^<]*)</");
    return std::regex_search(xml, m, re) ? unescape(m[1]) : "";
}

int seconds(const std::string &duration)
{
    std::smatch m;
    // Only plain seconds are read: PT90S gives 90, while PT1M30S does not match and gives 0.
    static const std::regex re("PT([0-9]+)S");
    return std::regex_search(duration, m, re) ? atoi(m[1].str().c_str()) : 0;
}

} // namespace

ScService scServiceFromXml(const std::string &xml)
{
    ScService s;
    std::smatch m;
    static const std::regex nameAttr("ServiceName=\"([^\"]*)\"");
    if (std::regex_search(xml, m, nameAttr))
        s.name = unescape(m[1]);
    std::string desc = element(xml, "Description");
    // One pair of quotes comes off before a pair is added below, so quoted and bare texts both end
    // up quoted once.
    if (desc.size() >= 2 && desc.front() == '"' && desc.back() == '"')
        desc = desc.substr(1, desc.size() - 2);
    s.description = "\"" + desc + "\"";
    s.maxInstances = atoi(element(xml, "MaxInstances").c_str());
    s.startType = element(xml, "StartType") == "MANUAL" ? 1 : 0;
    s.maxRestarts = atoi(element(xml, "MaxRestarts").c_str());
    s.failoverInterval = seconds(element(xml, "HostFailoverInterval"));
    s.consumer = element(xml, "ConsumerID");
    s.requirement = element(xml, "ResourceRequirement");
    s.command = element(xml, "Command");
    s.executionUser = element(xml, "ExecutionUser");
    s.jobController = element(xml, "JobController");
    static const std::regex dep("<(?:[A-Za-z]+:)?Dependency[^>]*>([^<]*)</");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), dep); it != std::sregex_iterator();
         ++it)
        s.dependencies.push_back(unescape((*it)[1]));
    static const std::regex env("<(?:[A-Za-z]+:)?EnvironmentVariable name=\"([^\"]*)\">([^<]*)</");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), env); it != std::sregex_iterator();
         ++it)
        s.env.push_back(unescape((*it)[1]) + "=" + unescape((*it)[2]));
    return s;
}

} // namespace qzpeer
