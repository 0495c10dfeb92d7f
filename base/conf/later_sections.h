/* Services of later modules that the section readers call. Until those modules land,
 * later_sections.cpp holds stand-ins; each goes when its real one exists. */
#ifndef QZ_CONF_LATER_SECTIONS_H
#define QZ_CONF_LATER_SECTIONS_H

#include "base/runtime/api.h"

QZ_BEGIN_DECLS


QZ_END_DECLS

#endif
