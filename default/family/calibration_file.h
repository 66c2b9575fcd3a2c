#pragma once

// Plumbing every model's calibration files share: CSV tables keyed by a
// 1-based channel number, files written whole or not at all, imports whose
// failure is reported (never half-applied), and commits that reach the
// decoder's data only on its owner's thread.

#include "../default_export.h"

#include <zelto/function_ref.h>

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>

class QByteArray;
class QTextStream;

namespace zelto::nimbulo {

// The texts a failed import shows.
NIMBULO_DEFAULT_EXPORT extern const char* const kInvalidInputFile;   // "Invalid input file!"
NIMBULO_DEFAULT_EXPORT extern const char* const kInvalidInputIndex;  // "... -- idx error"
NIMBULO_DEFAULT_EXPORT extern const char* const kOpenFileError;      // "open file error!"

// The texts of each way a channel table can be refused, for models that
// tell them apart; null texts are kInvalidInputFile.
struct ChannelCsvMessages {
    const char* shortLine = nullptr;    // fewer fields than the format's
    const char* badChannel = nullptr;   // the channel is not a number
    const char* badValue[2] = {};       // value k is no number, not finite or out of range
    const char* tooManyRows = nullptr;  // more counted lines than channels
    const char* tooFewRows = nullptr;   // fewer counted lines than the format's minimum
};

struct ChannelCsvFormat {
    int channels;           // channel numbers 1..channels are data; 0 and below are ignored
    int values;             // number columns after the channel number
    const float* limits;    // per value: the largest magnitude a sane file holds
    bool emptyLinesAreData; // true: an empty line is malformed; lines of blanks are skipped either way
    int minRows = 0;        // fewer counted lines are no calibration of the head
    const ChannelCsvMessages* messages = nullptr;
};

// Reads a channel table after its header line, calling take(index, values)
// per data line with the channel's 0-based index. Throws
// std::invalid_argument carrying the text to show: a short or unparsable
// line, a non-finite or out-of-range value, a channel beyond the table, more
// lines than channels, fewer than the format's minimum, no data line at
// all, a line or a file beyond the reader's bounds (read no further than
// them).
NIMBULO_DEFAULT_EXPORT void readChannelCsv(QTextStream& in, const ChannelCsvFormat& format,
                                           FunctionRef<void(int, const float*)> take);

// Reads the next line of a CSV table into `line`, counting it in `lines`;
// false for a line or a table beyond the reader's bounds (nothing further is
// read of an overlong line).
NIMBULO_DEFAULT_EXPORT bool readCsvLine(QTextStream& in, QString& line, int& lines);

// A field read as a finite number of at most `limit` in magnitude; throws
// std::invalid_argument carrying `message` otherwise.
NIMBULO_DEFAULT_EXPORT float boundedNumber(const QString& field, float limit,
                                           const char* message = kInvalidInputFile);

// Replace the file at `path` with what they write, all or nothing: it is
// written beside and renamed over the old one only when every byte went out.
NIMBULO_DEFAULT_EXPORT bool writeFileWhole(const QString& path, const QByteArray& bytes);
NIMBULO_DEFAULT_EXPORT bool writeTextFileWhole(const QString& path, FunctionRef<void(QTextStream&)> write);

// Writes `header` and `rows` lines through line(out, row), all or nothing:
// the file is replaced only when everything was written.
NIMBULO_DEFAULT_EXPORT bool writeChannelCsv(const QString& path, const QString& header, int rows,
                                            FunctionRef<void(QTextStream&, int)> line);

// The reason of the last import or export that failed on this thread,
// empty after one that did not: the panels show it beside their buttons.
NIMBULO_DEFAULT_EXPORT QString lastReportedFailure();
NIMBULO_DEFAULT_EXPORT void setLastReportedFailure(const QString& reason);

// Runs an import or export; the reason of a failure goes to the error stream
// and stays readable through lastReportedFailure().
template <class F>
bool reportedCall(F&& f)
{
    setLastReportedFailure(QString());
    try {
        return f();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        setLastReportedFailure(QString::fromUtf8(e.what()));
        return false;
    }
}

// Runs `commit` on the owner's thread: at once when called there, queued
// otherwise (a retriever's thread must not change what a decode reads).
template <class F>
void commitOnOwnerThread(QObject* owner, F&& commit)
{
    if (QThread::currentThread() == owner->thread())
        commit();
    else
        QMetaObject::invokeMethod(owner, std::forward<F>(commit), Qt::QueuedConnection);
}

} // namespace zelto::nimbulo
