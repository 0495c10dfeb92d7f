// The fake service controller's reading of a service definition: enough of the XML to hold
// the service as the controller would report it back (texts, policy, allocation, activity).
#ifndef QZ_TESTS_PEERS_FAKEAVUSC_XML_H
#define QZ_TESTS_PEERS_FAKEAVUSC_XML_H

#include <string>

#include "tests/peers/fakeavusc.h"

namespace qzpeer
{

// The service a definition describes; its name is empty when the text names none.
ScService scServiceFromXml(const std::string &xml);

} // namespace qzpeer

#endif
