#pragma once

#include <QString>

#include <functional>

namespace nimbulo::test {

// The private HOME that the test main created for this process.
QString homeDir();
// The source and build trees (set by CTest).
QString sourceDir();
QString buildDir();

// Runs the event loop until the condition holds or the time is up.
bool spinUntil(const std::function<bool()>& done, int limitMs = 20000);

} // namespace nimbulo::test
