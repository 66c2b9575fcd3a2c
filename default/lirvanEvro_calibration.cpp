#include "lirvanEvro_calibration.h"

#include "data_paths.h"

#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace zelto::nimbulo {

namespace {

const char* const kInvalid = "Invalid input file!";
const char* const kIndexError = "Invalid input file! -- idx error";
constexpr int kChannels = LirvanEvroCorrections::kChannels;
// Beyond a full turn an angle is no calibration but a broken file; the
// decoder's table lookups also rely on finite angles.
constexpr float kMaxAngle = 360.0f;

float number(const QString& field, float limit)
{
    bool ok = false;
    const float v = field.toFloat(&ok);
    if (!ok || !std::isfinite(v) || std::fabs(v) > limit)
        throw std::invalid_argument(kInvalid);
    return v;
}

// Walks the data lines of a calibration CSV: the first line is a header,
// lines that `skip` accepts are passed over. For every line naming a channel
// 1..128 calls take(index, fields); channel 0 and below are ignored.
template <class Skip, class Take>
void walk(QTextStream& in, int minFields, Skip skip, Take take)
{
    bool header = true;
    int counted = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (header) {
            header = false;
            continue;
        }
        if (skip(line))
            continue;
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() < minFields)
            throw std::invalid_argument(kInvalid);
        bool ok = false;
        const int index = fields[0].toInt(&ok) - 1;
        if (!ok)
            throw std::invalid_argument(kInvalid);
        if (index < 0)
            continue;
        if (index >= kChannels)
            throw std::invalid_argument(kIndexError);
        take(index, fields);
        if (++counted > kChannels)
            throw std::invalid_argument(kInvalid);
    }
}

bool writeLines(const QString& path, const QString& header, int lasers,
                const std::function<void(QTextStream&, int)>& line)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << header << '\n';
    const int n = std::clamp(lasers, 0, kChannels);
    for (int i = 0; i < n; ++i) {
        line(out, i);
        out << '\n';
    }
    out.flush();
    file.close();
    return out.status() == QTextStream::Ok;
}

} // namespace

EvroCorrectionsTable parseEvroCorrections(QTextStream& in)
{
    EvroCorrectionsTable table;
    // Only lines of blanks are passed over: an empty line is malformed.
    const auto blanks = [](const QString& line) { return !line.isEmpty() && line.trimmed().isEmpty(); };
    walk(in, 3, blanks, [&](int index, const QStringList& fields) {
        const float elevation = number(fields[1], kMaxAngle);
        const float azimuth = number(fields[2], kMaxAngle);
        table.elevation[std::size_t(index)] = elevation;
        table.azimuth[std::size_t(index)] = azimuth;
    });
    return table;
}

EvroChannelValues parseEvroFiretimes(QTextStream& in)
{
    EvroChannelValues firetimes{};
    const auto blank = [](const QString& line) { return line.trimmed().isEmpty(); };
    walk(in, 2, blank, [&](int index, const QStringList& fields) {
        firetimes[std::size_t(index)] = number(fields[1], std::numeric_limits<float>::max());
    });
    return firetimes;
}

bool writeEvroCorrections(const QString& path, const LirvanEvroCorrections& corrections, int lasers)
{
    return writeLines(path, QStringLiteral("Channel,Elevation,Azimuth"), lasers, [&](QTextStream& out, int i) {
        out << i + 1 << ',' << corrections.elevation[std::size_t(i)] << ',' << corrections.azimuth[std::size_t(i)];
    });
}

bool writeEvroFiretimes(const QString& path, const LirvanEvroFiretimes& firetimes, int lasers)
{
    return writeLines(path, QStringLiteral("Channel,Firetime(us)"), lasers, [&](QTextStream& out, int i) {
        out << i + 1 << ',' << firetimes.firetime[std::size_t(i)];
    });
}

QString defaultEvroCorrectionsPath()
{
    return dataFolder() + QStringLiteral("/csv/corrections/default_LirvanEvro.csv");
}

QString defaultEvroFiretimesPath()
{
    return dataFolder() + QStringLiteral("/csv/firetimes/default_LirvanEvro_firetime.csv");
}

} // namespace zelto::nimbulo
