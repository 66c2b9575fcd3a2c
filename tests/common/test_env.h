#pragma once

#include <QString>

namespace nimbulo::test {

// The private HOME that the test main created for this process.
QString homeDir();
// The source and build trees (set by CTest).
QString sourceDir();
QString buildDir();

} // namespace nimbulo::test
