/*
 * Exports Core symbols where NIMBULO_CORE_LIBRARY is defined and imports them elsewhere.
 */
#pragma once

#include <QtGlobal>

#if defined(NIMBULO_CORE_LIBRARY)
#define NIMBULO_CORE_EXPORT Q_DECL_EXPORT
#else
#define NIMBULO_CORE_EXPORT Q_DECL_IMPORT
#endif
