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
    const char* dir = std::getenv("NIMBULO_SOURCE_DIR");
    return dir ? QString::fromLocal8Bit(dir) : QString();
}

QString buildDir()
{
    const char* dir = std::getenv("NIMBULO_BUILD_DIR");
    return dir ? QString::fromLocal8Bit(dir) : QString();
}

} // namespace nimbulo::test
