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

// A file made once and shared by the test processes of the build tree
// (every case runs in a process of its own): kept in tests/captures/shared
// under `name` (made file-name safe), and made by `make(path)` when missing
// or older than the running test program, whose code made it. One process
// makes it while the others wait; it is written under a temporary name and
// renamed, so a reader never meets half a file. Read only for its users.
// Empty when `make` fails (returns false or writes nothing).
QString sharedFile(const QString& name, const std::function<bool(const QString& path)>& make);

} // namespace nimbulo::test
