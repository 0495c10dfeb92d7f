/* The orchestrator's service definition of a high-availability service, filled from the fixed
 * template: every value XML-escaped, the placeholders replaced one after another (a value that
 * looks like a placeholder stays text). */
#ifndef QZ_BRIDGE_HAXML_H
#define QZ_BRIDGE_HAXML_H

#include <string>

/* The values of one definition, as texts; NULL counts as empty. */
struct ha_xml_fields {
    const char *serviceName;
    const char *version;
    const char *description;
    const char *primaryHost;
    const char *failoverHost;
    const char *failoverInterval;
    const char *startCommand;
    const char *stopCommand;
    const char *controlWaitPeriod;
    const char *maxRestarts;
    const char *executionUser;
    const char *dependency;    /* service names joined with "," */
    const char *startTypeName; /* "AUTOMATIC", "MANUAL", ... */
    const char *errorMigrate;  /* "ENABLED" or "DISABLED" */
    const char *haMode;
    const char *hostPool; /* host names joined with "," */
    const char *maxInstances;
};

/* The first occurrence of placeholder in *buffer replaced by value; a NULL *buffer is first
 * given a heap copy of the template. The buffer grows as needed and is the caller's (free).
 * Returns *buffer, or NULL when memory runs out (the buffer is then left as it was). */
char *template_replace(char **buffer, const char *placeholder, const char *value);

/* The definition text. Debug lines go to the standard output stream as the apply reports its
 * progress there. */
std::string ha_build_service_xml(const ha_xml_fields &f);

/* &, <, > and " as entities: enough for element content and double-quoted attributes. */
std::string xml_escape(const char *text);

/* 1 when the text may stand in a resource requirement as a host name: not empty, at most 255
 * bytes, letters, digits, "-", "." and "_" (bytes beyond ASCII pass: names need not be ASCII). */
int ha_valid_host_name(const char *text);
/* The non-empty, trimmed pieces of a list joined with ",". */
std::string ha_list_piece(const std::string &piece);

#endif
