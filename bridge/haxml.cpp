// Filling the service-definition template of a high-availability service.
#include "bridge/haxml.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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

const char *orEmpty(const char *text)
{
    return text != nullptr ? text : "";
}

std::vector<std::string> pieces(const char *list)
{
    std::vector<std::string> out;
    const std::string all = orEmpty(list);
    size_t from = 0;
    while (from <= all.size()) {
        size_t comma = all.find(',', from);
        if (comma == std::string::npos)
            comma = all.size();
        std::string piece = ha_list_piece(all.substr(from, comma - from));
        if (!piece.empty())
            out.push_back(piece);
        from = comma + 1;
    }
    return out;
}

// Each "@word@" of the template is looked up once; the values are final text.
std::string fill(const std::map<std::string, std::string> &values)
{
    std::string out;
    const std::string t = kTemplate;
    size_t from = 0;
    for (;;) {
        const size_t at = t.find('@', from);
        const size_t end = at == std::string::npos ? at : t.find('@', at + 1);
        if (end == std::string::npos) {
            out.append(t, from, std::string::npos);
            return out;
        }
        auto it = values.find(t.substr(at + 1, end - at - 1));
        if (it == values.end()) {
            out.append(t, from, end - from); // not a placeholder: keep the '@' and go on
            from = end;
            continue;
        }
        out.append(t, from, at - from).append(it->second);
        from = end + 1;
    }
}

} // namespace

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

int ha_valid_host_name(const char *text)
{
    if (text == nullptr || *text == '\0' || strlen(text) > 255)
        return 0;
    for (const char *p = text; *p != '\0'; p++) {
        const auto c = static_cast<unsigned char>(*p);
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c >= 0x80;
        if (!ok)
            return 0;
    }
    return 1;
}

std::string ha_list_piece(const std::string &piece)
{
    std::vector<char> copy(piece.begin(), piece.end());
    copy.push_back('\0');
    return trim(copy.data());
}

std::string ha_build_service_xml(const ha_xml_fields &f)
{
    std::string deps;
    for (const std::string &name : pieces(f.dependency))
        deps += "<sc:Dependency type=\"OnStart\">" + xml_escape(name.c_str()) + "</sc:Dependency>";
    printf("DEBUG: avu_service_deps = %s", deps.c_str());
    printf("DEBUG: avu_host_pool = %s", orEmpty(f.hostPool));

    int maxRestarts = atoi(orEmpty(f.maxRestarts));
    if (maxRestarts <= 0)
        maxRestarts = 10;
    printf("DEBUG: avu_max_restarts = %d", maxRestarts);
    const int givenMax = atoi(orEmpty(f.maxInstances));
    int maxInstances = givenMax <= 0 ? 1 : givenMax;

    // The requirement is built from the names as they are: the apply has checked them.
    std::string req;
    if (atoi(orEmpty(f.haMode)) == 1) {
        req = std::string("select('") + orEmpty(f.primaryHost) + "' || '" +
              orEmpty(f.failoverHost) + "') order('" + orEmpty(f.failoverHost) + "')";
    } else {
        const std::vector<std::string> hosts = pieces(f.hostPool);
        req = "select(";
        for (size_t i = 0; i < hosts.size(); i++)
            req += (i == 0 ? "'" : "||'") + hosts[i] + "'";
        req += ")";
        if (givenMax == 0)
            maxInstances = hosts.empty() ? 1 : static_cast<int>(hosts.size());
    }
    printf("DEBUG: avu_max_instance = %d", maxInstances);
    printf("DEBUG: avu_resreq = %s", req.c_str());
    fflush(stdout);

    std::string jobControl;
    if (f.stopCommand != nullptr && *f.stopCommand != '\0')
        jobControl = "<avu:JobController>" + xml_escape(f.stopCommand) +
                     "</avu:JobController><avu:ControlWaitPeriod>PT" +
                     xml_escape(f.controlWaitPeriod) + "S</avu:ControlWaitPeriod>";

    const std::map<std::string, std::string> values = {
        {"avu_service_name", xml_escape(f.serviceName)},
        {"avu_service_desc", xml_escape(f.description)},
        {"avu_service_ver", xml_escape(f.version)},
        {"avu_estartcmd", xml_escape(f.startCommand)},
        {"avu_service_deps", deps},
        {"avu_execuser", xml_escape(f.executionUser)},
        {"avu_startuptype", xml_escape(f.startTypeName)},
        {"avu_finterval", xml_escape(f.failoverInterval)},
        {"avu_error_migrate", xml_escape(f.errorMigrate)},
        {"avu_ha_mode", xml_escape(f.haMode)},
        {"avu_max_restarts", std::to_string(maxRestarts)},
        {"avu_max_instance", std::to_string(maxInstances)},
        {"avu_resreq", xml_escape(req.c_str())},
        {"avu_jobcontrol", jobControl},
    };
    return fill(values);
}
