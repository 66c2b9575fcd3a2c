#pragma once
// The calibration files of a frame store: the corrections file and the
// firing-times file, imported whole or not at all and exported. A store
// implements the hooks, holds a CalibrationFiles over them and declares the
// files' invokables with NIMBULO_CALIBRATION_FILES.

#include "../default_export.h"
#include "calibration_file.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <utility>

class QTextStream;

namespace zelto::nimbulo {

// Thrown by a hook whose reader or writer has reported its refusal itself:
// the call then gives false, adding nothing.
struct ReportedRefusal {};

// What a store reads and writes. A read parses into a copy (throwing
// std::invalid_argument with the text to show) and hands back what commits
// it, so a failed import leaves the calibration untouched; no commit is a
// refusal without a message. A false write is reported as "open file error!".
class NIMBULO_DEFAULT_EXPORT CalibrationFileHooks {
public:
    using Commit = std::function<void()>;

protected:
    ~CalibrationFileHooks() = default;

    virtual Commit readCorrectionsFile(const QString& path) = 0;
    virtual bool writeCorrections(const QString& path) = 0;
    // Opens the path as text for parseFiretimes; an unopenable file is
    // refused with "open file error!". A store whose firing-times files are
    // not all text reads the path itself.
    virtual Commit readFiretimesFile(const QString& path);
    virtual Commit parseFiretimes(QTextStream& in) = 0;
    virtual bool writeFiretimes(const QString& path) = 0;

    friend class CalibrationFiles;
};

class NIMBULO_DEFAULT_EXPORT CalibrationFiles {
public:
    using Commit = CalibrationFileHooks::Commit;

    explicit CalibrationFiles(CalibrationFileHooks& hooks) : hooks_(hooks) {}

    // Imports commit only a whole good file and return false otherwise (the
    // reason goes to the error stream).
    bool importCorrections(const QString& path);
    bool exportCorrections(const QString& path);
    bool importFiretimes(const QString& path);
    bool exportFiretimes(const QString& path);

    // Runs an import or export: a ReportedRefusal gives false, any other
    // refusal is reported here.
    template <class F>
    static bool call(F&& f)
    {
        try {
            return reportedCall(std::forward<F>(f));
        } catch (const ReportedRefusal&) {
            return false;
        }
    }
    // Runs a whole import's commit; no commit is a refusal without a message.
    static bool commitWhole(const Commit& commit);

private:
    bool importFile(const QString& path, Commit (CalibrationFileHooks::*read)(const QString&));
    bool exportFile(const QString& path, bool (CalibrationFileHooks::*write)(const QString&));

    CalibrationFileHooks& hooks_;
};

// The calibration files' invokables of a store over its CalibrationFiles
// `role` (moc reads them here, so every store has the same ones). A store
// with a corrections file only declares NIMBULO_CORRECTIONS_FILE; one with
// firing-time files too declares NIMBULO_CALIBRATION_FILES (or
// NIMBULO_FIRETIMES_FILE beside the first) and gives the firing-time
// correction switch.
#define NIMBULO_CORRECTIONS_FILE(role)                                                                                \
    Q_INVOKABLE bool importCorrectionsFile(const QUrl& url) { return role.importCorrections(url.toLocalFile()); }     \
    Q_INVOKABLE bool exportCorrectionsFile(const QUrl& url) { return role.exportCorrections(url.toLocalFile()); }     \
    Q_INVOKABLE bool importCorrectionsFile(const QString& path) { return role.importCorrections(path); }              \
    Q_INVOKABLE bool exportCorrectionsFile(const QString& path) { return role.exportCorrections(path); }

#define NIMBULO_FIRETIMES_FILE(role)                                                                                  \
    Q_INVOKABLE bool importFiretimesFile(const QUrl& url) { return role.importFiretimes(url.toLocalFile()); }         \
    Q_INVOKABLE bool exportFiretimesFile(const QUrl& url) { return role.exportFiretimes(url.toLocalFile()); }         \
    Q_INVOKABLE bool importFiretimesFile(const QString& path) { return role.importFiretimes(path); }                  \
    Q_INVOKABLE bool exportFiretimesFile(const QString& path) { return role.exportFiretimes(path); }                  \
    Q_INVOKABLE virtual bool setFiretimeCorrectionState(bool on) = 0;

#define NIMBULO_CALIBRATION_FILES(role)                                                                               \
    NIMBULO_CORRECTIONS_FILE(role)                                                                                    \
    NIMBULO_FIRETIMES_FILE(role)

} // namespace zelto::nimbulo
