#include "test_env.h"

#include <QDir>

#include <cstdlib>

namespace nimbulo::test {

QString homeDir()
{
    return QDir::homePath();
}

QString sourceDir()
{
    return QStringLiteral(NIMBULO_SOURCE_DIR);
}

QString buildDir()
{
    return QStringLiteral(NIMBULO_BUILD_DIR);
}

} // namespace nimbulo::test
