/*
 * Exports marked symbols when building the library, imports them elsewhere.
 */
#pragma once
#include <QtGlobal>
#if defined(NIMBULO_DEFAULT_LIBRARY)
#define NIMBULO_DEFAULT_EXPORT Q_DECL_EXPORT
#else
#define NIMBULO_DEFAULT_EXPORT Q_DECL_IMPORT
#endif
