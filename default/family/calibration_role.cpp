/*
 * Each public import or export becomes one guarded call of a store's hook, chosen by member
 * pointer. An import lets its read hook finish before commitWhole invokes the Commit it returned,
 * so a throw while reading changes nothing. An export turns a false write into an exception, which
 * call reports.
 */
#include "calibration_role.h"

#include <QFile>
#include <QTextStream>

#include <stdexcept>

namespace zelto::nimbulo {

CalibrationFileHooks::Commit CalibrationFileHooks::readFiretimesFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::invalid_argument(kOpenFileError);
    QTextStream in(&file);
    // Both file and in are gone before the returned Commit runs, so it must own the parsed values
    // and never refer to the stream.
    return parseFiretimes(in);
}

bool CalibrationFiles::commitWhole(const Commit& commit)
{
    // Invoking an empty std::function would throw std::bad_function_call, and reportedCall would
    // then show that as a reason.
    if (!commit)
        return false;
    commit();
    return true;
}

bool CalibrationFiles::importFile(const QString& path, Commit (CalibrationFileHooks::*read)(const QString&))
{
    return call([&] { return commitWhole((hooks_.*read)(path)); });
}

bool CalibrationFiles::exportFile(const QString& path, bool (CalibrationFileHooks::*write)(const QString&))
{
    return call([&] {
        if (!(hooks_.*write)(path))
            throw std::invalid_argument(kOpenFileError);
        return true;
    });
}

bool CalibrationFiles::importCorrections(const QString& path)
{
    return importFile(path, &CalibrationFileHooks::readCorrectionsFile);
}

bool CalibrationFiles::exportCorrections(const QString& path)
{
    return exportFile(path, &CalibrationFileHooks::writeCorrections);
}

bool CalibrationFiles::importFiretimes(const QString& path)
{
    return importFile(path, &CalibrationFileHooks::readFiretimesFile);
}

bool CalibrationFiles::exportFiretimes(const QString& path)
{
    return exportFile(path, &CalibrationFileHooks::writeFiretimes);
}

} // namespace zelto::nimbulo
