/*
 * Reads CSV tables of one channel per row under strict limits, and writes files so that a failed
 * write leaves the existing one in place. readChannelCsv() takes each line through readCsvLine(),
 * checks its numbers with boundedNumber() and passes the row to the caller; a refusal throws
 * std::invalid_argument. Rows before a bad one have been delivered by then, so the receiver should
 * fill a copy.
 */
#include "calibration_file.h"

#include <QSaveFile>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zelto::nimbulo {

const char* const kInvalidInputFile = "Invalid input file!";
const char* const kInvalidInputIndex = "Invalid input file! -- idx error";
const char* const kOpenFileError = "open file error!";

namespace {

// A channel and a few numbers fit many times over; a longer line is no
// calibration and is never read whole.
constexpr qint64 kMaxLineLength = 4096;
// Lines read, ignored ones included, before a file is refused: far more than
// any table's rows, far fewer than a stream that never ends.
constexpr int kMaxLines = 65536;

} // namespace

bool readCsvLine(QTextStream& in, QString& line, int& lines)
{
    // Asking for one character more tells an overlong line from a full one: 4096 characters pass,
    // 4097 are refused.
    line = in.readLine(kMaxLineLength + 1);
    return line.size() <= kMaxLineLength && ++lines <= kMaxLines;
}

float boundedNumber(const QString& field, float limit, const char* message)
{
    bool ok = false;
    const float v = field.toFloat(&ok);
    // toFloat() accepts "nan" and "inf". NaN would also slip past the limit, since comparing it is
    // always false, hence the isfinite() test.
    if (!ok || !std::isfinite(v) || std::fabs(v) > limit)
        throw std::invalid_argument(message);
    return v;
}

void readChannelCsv(QTextStream& in, const ChannelCsvFormat& format, FunctionRef<void(int, const float*)> take)
{
    static const ChannelCsvMessages kPlain;
    const ChannelCsvMessages& m = format.messages ? *format.messages : kPlain;
    const auto text = [](const char* t) { return t ? t : kInvalidInputFile; };
    // One buffer serves all rows, so the pointer given to take holds a row's values only during
    // that call.
    std::vector<float> values(std::size_t(std::max(format.values, 0)));
    bool header = true;
    int counted = 0;
    int lines = 0;
    while (!in.atEnd()) {
        QString line;
        if (!readCsvLine(in, line, lines))
            throw std::invalid_argument(kInvalidInputFile);
        if (header) {
            header = false;
            continue;
        }
        const bool blank = line.trimmed().isEmpty();
        // Lines of only whitespace are skipped. With emptyLinesAreData a truly empty line goes on,
        // splits into one empty field and is refused below.
        if (blank && !(format.emptyLinesAreData && line.isEmpty()))
            continue;
        const QStringList fields = line.split(QLatin1Char(','));
        // Extra columns are ignored; only missing ones are an error.
        if (fields.size() < 1 + format.values)
            throw std::invalid_argument(text(m.shortLine));
        bool ok = false;
        // Channels count from 1 in the file and from 0 in the code: "1" becomes index 0.
        const int index = fields[0].toInt(&ok) - 1;
        if (!ok)
            throw std::invalid_argument(text(m.badChannel));
        // Channel 0 and negative ones are skipped uncounted, their values unchecked.
        if (index < 0)
            continue;
        if (index >= format.channels)
            throw std::invalid_argument(kInvalidInputIndex);
        for (int k = 0; k < format.values; ++k)
            values[std::size_t(k)] =
                boundedNumber(fields[k + 1], format.limits[k], text(k < 2 ? m.badValue[k] : nullptr));
        // This counts rows, not distinct channels: a repeated channel is delivered again and uses
        // up one of the allowed rows.
        if (++counted > format.channels)
            throw std::invalid_argument(text(m.tooManyRows));
        take(index, values.data());
    }
    // A header alone (or a binary reply cut at its first zero byte) would
    // zero every channel: that is no calibration.
    if (counted == 0 || counted < format.minRows)
        throw std::invalid_argument(text(m.tooFewRows));
}

bool writeFileWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool writeTextFileWhole(const QString& path, FunctionRef<void(QTextStream&)> write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    write(out);
    // The stream buffers its text, so a write error may show in status() only after this flush.
    out.flush();
    if (out.status() != QTextStream::Ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool writeChannelCsv(const QString& path, const QString& header, int rows, FunctionRef<void(QTextStream&, int)> line)
{
    return writeTextFileWhole(path, [&](QTextStream& out) {
        out << header << '\n';
        for (int i = 0; i < rows; ++i) {
            line(out, i);
            out << '\n';
        }
    });
}

namespace {
// Kept per thread: a reason has to be read on the thread that set it.
thread_local QString t_lastFailure;
} // namespace

QString lastReportedFailure()
{
    return t_lastFailure;
}

void setLastReportedFailure(const QString& reason)
{
    t_lastFailure = reason;
}

} // namespace zelto::nimbulo
