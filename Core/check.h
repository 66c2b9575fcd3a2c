#pragma once

#include <QtGlobal>

// An always-on check: it guards programmer and configuration errors that must
// stop the program in release builds too, quoting the failed expression.
#define NIMBULO_CHECK(cond)                                                               \
    do {                                                                                  \
        if (Q_UNLIKELY(!(cond)))                                                          \
            qFatal("ASSERT: \"%s\" in file %s, line %d (%s)", #cond, __FILE__, __LINE__,  \
                   Q_FUNC_INFO);                                                          \
    } while (false)
