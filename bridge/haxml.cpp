// Filling the service-definition template of a high-availability service.
#include "bridge/haxml.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bridge/hatext.h"

namespace
{

// One line, no white space between markup items; each placeholder occurs once.
constexpr const char kTemplate[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<sc:ServiceDefinition xmlns:sc=\"http://www.kelvatro.com/avu/sc/1.2\" "
    "xmlns:avu=\"http://www.kelvatro.com/avu/1.2\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xsi:schemaLocation=\"http://www.kelvatro.com/avu/sc/1.2 ../sc.xsd "
    "http://www.kelvatro.com/avu/1.2 ../avu.xsd\" ServiceName=\"@avu_service_name@\">"
    "<!-- This service definition is created by HRZ. Please do not remove this line -->"
    "<sc:Version>1.2</sc:Version>"
    "<sc:Description>\"@avu_service_desc@\"</sc:Description>"
    "<sc:MinInstances>1</sc:MinInstances>"
    "<sc:MaxInstances>@avu_max_instance@</sc:MaxInstances>"
    "<sc:Priority>10</sc:Priority>"
    "<sc:MaxInstancesPerSlot>1</sc:MaxInstancesPerSlot>"
    "<sc:MaxInstancesPerHost>1</sc:MaxInstancesPerHost>"
    "<sc:ControlPolicy>"
    "<sc:StartType>@avu_startuptype@</sc:StartType>"
    "<sc:MaxRestarts>@avu_max_restarts@</sc:MaxRestarts>"
    "<sc:HostFailoverInterval>PT@avu_finterval@S</sc:HostFailoverInterval>"
    "@avu_service_deps@"
    "</sc:ControlPolicy>"
    "<avu:AllocationSpecification>"
    "<avu:ConsumerID>/ManagementServices/QZMManagementServices</avu:ConsumerID>"
    "<avu:ResourceSpecification ResourceType=\"http://www.kelvatro.com/avu/1.2/ComputeHost\">"
    "<avu:ResourceGroupName>ManagementHosts</avu:ResourceGroupName>"
    "<avu:ResourceRequirement>@avu_resreq@</avu:ResourceRequirement>"
    "</avu:ResourceSpecification>"
    "</avu:AllocationSpecification>"
    "<sc:ActivityDescription>"
    "<avu:Attribute name=\"hostType\" type=\"xsd:string\">all</avu:Attribute>"
    "<avu:ActivitySpecification>"
    "<avu:Command>@avu_estartcmd@</avu:Command>"
    "<avu:ExecutionUser>@avu_execuser@</avu:ExecutionUser>"
    "<avu:EnvironmentVariable name=\"AVU_APP_TYPE\">HRZ_HA</avu:EnvironmentVariable>"
    "<avu:EnvironmentVariable name=\"AVU_APP_HA_MODE\">@avu_ha_mode@</avu:EnvironmentVariable>"
    "<avu:EnvironmentVariable name=\"AVU_SERVICE_VER\">@avu_service_ver@"
    "</avu:EnvironmentVariable>"
    "<avu:EnvironmentVariable name=\"AVU_APP_ERROR_MIGRATE\">@avu_error_migrate@"
    "</avu:EnvironmentVariable>"
    "@avu_jobcontrol@"
    "<avu:Umask>0022</avu:Umask>"
    "</avu:ActivitySpecification>"
    "</sc:ActivityDescription>"
    "</sc:ServiceDefinition>";

// Stands in for NULL fields, because std::string, atoi and a "%s" of printf must not be given a
// null pointer.
const char *orEmpty(const char *text)
{
    return text != nullptr ? text : "";
}

// Splits at commas and keeps the order: "a, b,,c" gives "a", "b" and "c". NULL, an empty text or
// one of only commas and blanks gives an empty vector.
std::vector<std::string> pieces(const char *list)
{
    std::vector<std::string> out;
    const std::string all = orEmpty(list);
    size_t from = 0;
    while (from <= all.size()) {
        size_t comma = all.find(',', from);
        // The last piece has no comma after it, so it runs to the end of the text; from then
        // becomes size + 1, which ends the loop. After a trailing comma from equals size, and the
        // empty piece found there is dropped.
        if (comma == std::string::npos)
            comma = all.size();
        std::string piece = ha_list_piece(all.substr(from, comma - from));
        if (!piece.empty())
            out.push_back(piece);
        from = comma + 1;
    }
    return out;
}

// A value as it goes into the template: escaped, with its '@' as a character reference while
// the later placeholders are replaced, so that no value is ever taken for one.
const char kAt[] = "&#64;";
// Escaping comes first: done the other way round, the "&" of the character reference would itself
// become "&amp;". "a@b&c" gives "a&#64;b&amp;c". A value that already holds "&#64;" becomes
// "&amp;#64;", so the change back to "@" at the end of ha_build_service_xml does not touch it.
std::string asValue(const char *text)
{
    return replace_all(xml_escape(text), "@", kAt);
}

} // namespace

// A single pass over the input, so an "&" written as part of an entity is not escaped again: "<&"
// gives "&lt;&amp;".
std::string xml_escape(const char *text)
{
    std::string out;
    for (const char *p = orEmpty(text); *p != '\0'; p++) {
        switch (*p) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += *p;
        }
    }
    return out;
}

// Quotes, blanks, "|" and parentheses are refused: they are the syntax around the names in the
// select and order texts of ha_build_service_xml. The limit of 255 counts bytes, not characters.
int ha_valid_host_name(const char *text)
{
    if (text == nullptr || *text == '\0' || strlen(text) > 255)
        return 0;
    for (const char *p = text; *p != '\0'; p++) {
        // Plain char may be signed; without the cast bytes from 0x80 up would be negative and fail
        // the last test.
        const auto c = static_cast<unsigned char>(*p);
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c >= 0x80;
        if (!ok)
            return 0;
    }
    return 1;
}

// trim works in place on a C text, so it gets a writable, terminated copy. Its result is turned
// into the returned string before the copy is destroyed.
std::string ha_list_piece(const std::string &piece)
{
    std::vector<char> copy(piece.begin(), piece.end());
    copy.push_back('\0');
    return trim(copy.data());
}

char *template_replace(char **buffer, const char *placeholder, const char *value)
{
    if (buffer == nullptr)
        return nullptr;
    if (*buffer == nullptr && (*buffer = strdup(kTemplate)) == nullptr)
        return nullptr;
    // The result is built apart from the buffer, so a failed realloc below leaves the caller's
    // text whole. A placeholder that does not occur leaves the text unchanged.
    const std::string out = replace_first(*buffer, orEmpty(placeholder), orEmpty(value));
    // The block is at least as long as the text it holds, so a result no longer than that text
    // fits without realloc. A shorter result keeps the larger block.
    if (out.size() > strlen(*buffer)) {
        auto *grown = static_cast<char *>(realloc(*buffer, out.size() + 1));
        if (grown == nullptr)
            return nullptr;
        *buffer = grown;
    }
    // The extra byte copies the terminator, which also cuts off the rest of a longer old text.
    memcpy(*buffer, out.c_str(), out.size() + 1);
    return *buffer;
}

// Fills the template one placeholder at a time through template_replace, on one growing heap
// buffer. Returns an empty string when memory ran out at some step.
std::string ha_build_service_xml(const ha_xml_fields &f)
{
    // Each name is escaped on its own while the element tags around it stay markup, so deps goes
    // into the template without another asValue.
    std::string deps;
    for (const std::string &name : pieces(f.dependency))
        deps += "<sc:Dependency type=\"OnStart\">" + asValue(name.c_str()) + "</sc:Dependency>";
    printf("DEBUG: avu_service_deps = %s", replace_all(deps, kAt, "@").c_str());

    char *buf = nullptr;
    bool ok = true;
    // After the first failure ok stays false and the later calls do nothing, so a single test at
    // the end is enough.
    auto put = [&](const char *placeholder, const std::string &text) {
        ok = ok && template_replace(&buf, placeholder, text.c_str()) != nullptr;
    };
    put("@avu_service_name@", asValue(f.serviceName));
    put("@avu_service_desc@", asValue(f.description));
    put("@avu_service_ver@", asValue(f.version));
    put("@avu_estartcmd@", asValue(f.startCommand));
    put("@avu_service_deps@", deps);
    put("@avu_execuser@", asValue(f.executionUser));
    put("@avu_startuptype@", asValue(f.startTypeName));
    put("@avu_finterval@", asValue(f.failoverInterval));
    put("@avu_error_migrate@", asValue(f.errorMigrate));
    put("@avu_ha_mode@", asValue(f.haMode));
    printf("DEBUG: avu_host_pool = %s", orEmpty(f.hostPool));

    // An empty text, one that is no number, "0" and negative values all give 10 restarts.
    int maxRestarts = atoi(orEmpty(f.maxRestarts));
    if (maxRestarts <= 0)
        maxRestarts = 10;
    printf("DEBUG: avu_max_restarts = %d", maxRestarts);
    put("@avu_max_restarts@", std::to_string(maxRestarts));
    // A value of zero or less gives one instance for now. givenMax is kept because the host pool
    // branch below treats zero differently from a negative value.
    const int givenMax = atoi(orEmpty(f.maxInstances));
    int maxInstances = givenMax <= 0 ? 1 : givenMax;

    // The requirement is built from the names as they are: the apply has checked them.
    std::string req;
    // Mode 1 names a pair: primary "a" and failover "b" give select('a' || 'b') order('b'). Any
    // other mode selects from the host pool.
    if (atoi(orEmpty(f.haMode)) == 1) {
        req = std::string("select('") + orEmpty(f.primaryHost) + "' || '" +
              orEmpty(f.failoverHost) + "') order('" + orEmpty(f.failoverHost) + "')";
    } else {
        // A pool of "h1, h2" gives select('h1'||'h2'); an empty pool gives select().
        const std::vector<std::string> hosts = pieces(f.hostPool);
        req = "select(";
        for (size_t i = 0; i < hosts.size(); i++)
            req += (i == 0 ? "'" : "||'") + hosts[i] + "'";
        req += ")";
        // Only zero, which is also what an empty text gives, takes the number of pool hosts; "-1"
        // keeps the single instance set above.
        if (givenMax == 0)
            maxInstances = hosts.empty() ? 1 : static_cast<int>(hosts.size());
    }
    printf("DEBUG: avu_max_instance = %d", maxInstances);
    // This waits until after the branches, since the pool may have changed the number.
    put("@avu_max_instance@", std::to_string(maxInstances));
    printf("DEBUG: avu_resreq = %s", req.c_str());
    // The debug texts end without a newline, so even a line-buffered stream would hold them back.
    fflush(stdout);
    put("@avu_resreq@", asValue(req.c_str()));

    if (f.stopCommand != nullptr && *f.stopCommand != '\0') {
        // The block itself brings in the two placeholders replaced next, so it must be put in
        // first. It is markup and is not escaped.
        put("@avu_jobcontrol@",
            "<avu:JobController>@avu_estopcmd@</avu:JobController>"
            "<avu:ControlWaitPeriod>PT@avu_controlwait@S</avu:ControlWaitPeriod>");
        put("@avu_estopcmd@", asValue(f.stopCommand));
        put("@avu_controlwait@", asValue(f.controlWaitPeriod));
    } else {
        // Without a stop command the placeholder is removed, and neither the job controller nor
        // the wait period appears.
        put("@avu_jobcontrol@", "");
    }
    // This must follow the last replacement, as an "@" restored earlier could form a placeholder.
    // buf is NULL only when ok is false, so it is not read then.
    const std::string xml = ok ? replace_all(buf, kAt, "@") : std::string();
    free(buf);
    return xml;
}
