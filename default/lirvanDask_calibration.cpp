/*
 * Turns calibration texts into structs and back. Except for the transform, which is delegated
 * whole, the parsers walk their input through nextLine in a fixed order: marker and version, sizes
 * or titles, rows, closing line. A broken rule ends in an exception, so the caller gets a complete
 * result or none. The corrections parser first copies its input into a bounded string, because it
 * has to rewind when the text proves to be the plain form. The writers keep the same line order,
 * and the versioned corrections and the firing times are written with a row for every channel,
 * since their parsers count that many lines before the trailer.
 */
#include "lirvanDask_calibration.h"

#include "family/calibration_file.h"
#include "family/channel_calibration.h"
#include "family/coordinate_transform.h"

#include <QDebug>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace zelto::nimbulo {

// A const pointer at namespace scope is local to its file unless declared extern first, so these
// definitions rely on the header's declarations to be visible to other files.
const char* const kChannelConfigDelimiterWrong = "channel config file delimiter is wrong";
const char* const kChannelConfigWrong = "channel config file is wrong";
const char* const kChannelConfigFormatWrong = "channel config file format is wrong";
const char* const kChannelConfigNoHash = "channel config file does not contain hash value";

namespace {

constexpr int kChannels = LirvanDaskCorrections::kChannels;
// A turn either way: the decoder's table index stays in range for any sum
// of such an angle and a packet azimuth.
constexpr float kMaxAngle = 360.0f;
// A laser fires within its frame: the longest frame lasts 0.6 s (100 rpm).
constexpr float kMaxFiretimeUs = 600000.0f;
// Far more than any of these files: a longer text is no calibration.
constexpr int kMaxChars = 1 << 20;

[[noreturn]] void refuse(const char* text) { throw std::invalid_argument(text); }

// The whole text, bounded, so its first line can be read twice.
QString boundedText(QTextStream& in)
{
    // Asking for one character more than allowed separates a text of exactly 1048576 characters,
    // which passes, from a longer one, which is refused without being read to its end.
    QString text = in.read(kMaxChars + 1);
    if (text.size() > kMaxChars)
        refuse(kInvalidInputFile);
    return text;
}

// The next line; false at the end of the input. A line beyond the reader's
// bounds fails with `text`.
bool nextLine(QTextStream& in, QString& line, int& lines, const char* text)
{
    // The end is tested before reading so that it is told apart from a malformed line, which
    // throws. The line is cleared as well: callers that ignore the result then see an empty line,
    // not the previous one.
    if (in.atEnd()) {
        line.clear();
        return false;
    }
    if (!readCsvLine(in, line, lines))
        refuse(text);
    return true;
}

// The match is exact: mixed case or surrounding blanks do not count as the marker.
bool isDelimiter(const QString& field) { return field == QLatin1String("EEFF") || field == QLatin1String("eeff"); }

// Fields 2 and 3 of a versioned first line; `strict` refuses ones that are
// no numbers, else they read 0.
std::array<std::uint8_t, 2> versionOf(const QStringList& fields, bool strict, const char* text)
{
    // The size is checked even when not strict, because both fields are indexed below.
    if (fields.size() < 3)
        refuse(text);
    bool okMajor = false, okMinor = false;
    const int major = fields[1].toInt(&okMajor), minor = fields[2].toInt(&okMinor);
    if (strict && !(okMajor && okMinor))
        refuse(text);
    // Only the low byte is kept, so a version number of 258 reads as 2.
    return {std::uint8_t(major & 0xFF), std::uint8_t(minor & 0xFF)};
}

QString withoutLineFeed(QString line)
{
    if (line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    return line;
}

} // namespace

DaskCorrectionsFile parseDaskCorrections(QTextStream& source)
{
    QString text = boundedText(source);
    // The stream reads from the local string, which must therefore outlive it.
    QTextStream in(&text, QIODevice::ReadOnly);
    DaskCorrectionsFile file;
    int lines = 0;
    QString line;
    nextLine(in, line, lines, kInvalidInputFile);
    const QStringList first = line.split(QLatin1Char(','));
    if (!isDelimiter(first.value(0))) {
        // The plain form: the first line is the column titles.
        in.seek(0);
        // After the rewind the table parser sees the title line again. The result keeps versioned
        // false, with a zero version and an empty trailer.
        const ChannelCorrectionsTable table = parseChannelCorrections(in);
        file.elevation = table.elevation;
        file.azimuth = table.azimuth;
        return file;
    }
    file.versioned = true;
    file.version = versionOf(first, true, kInvalidInputFile);
    nextLine(in, line, lines, kInvalidInputFile); // column titles
    int counted = 0;
    // The loop counts lines, not channels. Blank lines and skipped ids use up a turn too, so
    // channels that no row names keep their zero angles. If an id appears twice, the later row
    // wins.
    for (int row = 0; row < kChannels; ++row) {
        // A row missing at the end of the input makes the file short.
        if (!nextLine(in, line, lines, kInvalidInputFile))
            refuse(kInvalidInputFile);
        line = withoutLineFeed(line);
        if (line.trimmed().isEmpty())
            continue;
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() < 3)
            refuse(kInvalidInputFile);
        bool ok = false;
        // The text counts from 1 and the arrays from 0: "1" fills element 0, "128" fills element
        // 127, and "129" is refused as an index.
        const int id = fields[0].toInt(&ok) - 1;
        if (!ok)
            refuse(kInvalidInputFile);
        // An id of 0 or below drops the row before its angles are looked at, so those need not be
        // numbers.
        if (id < 0)
            continue;
        if (id >= kChannels)
            refuse(kInvalidInputIndex);
        file.elevation[std::size_t(id)] = boundedNumber(fields[1], kMaxAngle, kInvalidInputFile);
        file.azimuth[std::size_t(id)] = boundedNumber(fields[2], kMaxAngle, kInvalidInputFile);
        ++counted;
    }
    // Rows that were all blank or skipped would otherwise pass as a table of zeros.
    if (counted == 0)
        refuse(kInvalidInputFile);
    // The trailer is optional: at the end of the input the line comes back empty and so does the
    // trailer.
    nextLine(in, line, lines, kInvalidInputFile);
    file.trailer = line.toStdString();
    return file;
}

DaskChannelConfigFile parseDaskChannelConfig(QTextStream& in)
{
    qDebug() << "get channel config file now";
    DaskChannelConfigFile file;
    LirvanDaskChannelConfig& c = file.config;
    int lines = 0;
    QString line;
    nextLine(in, line, lines, kChannelConfigWrong);
    QStringList fields = line.split(QLatin1Char(','));
    if (!isDelimiter(fields.value(0))) {
        qDebug() << kChannelConfigDelimiterWrong << fields.value(0);
        refuse(kChannelConfigDelimiterWrong);
    }
    // Version fields that are no numbers read as 0 here, whereas the versioned corrections refuse
    // them.
    c.version = versionOf(fields, false, kChannelConfigWrong);

    nextLine(in, line, lines, kChannelConfigWrong);
    fields = line.split(QLatin1Char(','));
    if (fields.size() != 4)
        refuse(kChannelConfigWrong);
    // Text that is no number converts to 0 and so fails the lower bound below. The range also lets
    // the count fit its byte and size the loop vectors.
    const int lasers = fields[1].toInt();
    // Every laser of the head has a row: more than the head's 128 cannot be.
    if (lasers < 1 || lasers > kChannels)
        refuse(kChannelConfigWrong);
    c.laserNum = std::uint8_t(lasers);
    c.blockNum = std::uint8_t(fields[3].toInt() & 0xFF);

    nextLine(in, line, lines, kChannelConfigWrong);
    fields = line.split(QLatin1Char(','));
    if (fields.value(0) != QLatin1String("Loop1"))
        refuse(kChannelConfigWrong);
    qDebug().noquote() << line;
    // The number of titles sets the number of loops, and each row below must have exactly that
    // many fields.
    const int loops = fields.size();
    if (loops > LirvanDaskFiretimes::kLoops)
        refuse(kChannelConfigWrong);
    // The file has a row for each laser and a column for each loop, while the vectors are indexed
    // loop first, then laser.
    c.loops.assign(std::size_t(loops), std::vector<float>(std::size_t(lasers), 0.0f));

    std::set<int> channels;
    for (int j = 0; j < lasers; ++j) {
        if (!nextLine(in, line, lines, kChannelConfigFormatWrong))
            refuse(kChannelConfigFormatWrong);
        qDebug().noquote() << line;
        fields = line.split(QLatin1Char(','));
        if (fields.size() != loops)
            refuse(kChannelConfigFormatWrong);
        for (int k = 0; k < loops; ++k) {
            bool ok = false;
            const int channel = fields[k].toInt(&ok);
            // Each entry names one of the head's channels.
            if (!ok || channel < 1 || channel > kChannels)
                refuse(kChannelConfigWrong);
            // The indices swap here: a first row of "5,9" gives loops[0][0] = 5 and loops[1][0] =
            // 9.
            c.loops[std::size_t(k)][std::size_t(j)] = float(channel);
            channels.insert(channel);
        }
    }

    nextLine(in, line, lines, kChannelConfigNoHash);
    qDebug().noquote() << line;
    // A file that ends after its rows also arrives here, since nextLine clears the line at the end
    // of the input.
    if (line.isEmpty())
        refuse(kChannelConfigNoHash);
    c.hash = line.toStdString();
    QString after;
    nextLine(in, after, lines, kChannelConfigWrong);
    // A comma marks a further row, not the end of the file. With LaserNum 64 and 66 rows of two
    // loops, row 65 is taken as the hash and row 66 is refused here. A missing line is empty and
    // passes.
    if (after.contains(QLatin1Char(',')))
        refuse(kChannelConfigWrong);
    // The set has already dropped repeats and sorted the rest: entries 9, 5, 9 give the map 5, 9.
    file.channelMap.assign(channels.begin(), channels.end());
    return file;
}

DaskFiretimesFile parseDaskFiretimes(QTextStream& in)
{
    qDebug() << "get firetime file  from lidar now";
    DaskFiretimesFile file;
    int lines = 0;
    QString line;
    // The numbered texts tell which stage of the file failed, from the marker line (1) to a firing
    // time (7).
    nextLine(in, line, lines, "Invalid input file1!");
    QStringList fields = line.split(QLatin1Char(','));
    if (!isDelimiter(fields.value(0)))
        refuse("Invalid input file1!");
    file.version = versionOf(fields, false, "Invalid input file1!");

    nextLine(in, line, lines, "Invalid input file2!");
    fields = line.split(QLatin1Char(','));
    if (fields.size() != 4)
        refuse("Invalid input file2!");
    bool ok = false;
    const int mode = fields[1].toInt(&ok);
    if (!ok)
        refuse("Invalid input file3!");
    const int loops = fields[3].toInt(&ok);
    if (!ok)
        refuse("Invalid input file4!");
    // The table holds four loops; a file of none changes no firing time.
    if (loops < 0 || loops > LirvanDaskFiretimes::kLoops)
        refuse("Invalid input file! -- loop num error");
    file.horizontalResolutionMode = std::uint8_t(mode & 0xFF);
    file.loopNum = std::uint8_t(loops);

    nextLine(in, line, lines, kInvalidInputFile); // column titles
    int taken = 0;
    // All row lines are consumed even for a file of no loops, because the trailer is found only by
    // counting past them.
    for (int row = 0; row < kChannels; ++row) {
        if (!nextLine(in, line, lines, "Invalid input file5!"))
            refuse("Invalid input file5!");
        line = withoutLineFeed(line);
        if (line.trimmed().isEmpty())
            continue;
        fields = line.split(QLatin1Char(','));
        // Each loop takes two fields, a laser and its time, so two loops need at least four.
        // Further fields are ignored.
        if (fields.size() < 2 * loops)
            refuse("Invalid input file5!");
        for (int k = 0; k < loops; ++k) {
            // With two loops, "1,5.2,3,7.1" sets firetime[0][0] to 5.2 and firetime[1][2] to 7.1:
            // each pair names its own laser.
            const int id = fields[2 * k].toInt(&ok) - 1;
            if (!ok)
                refuse("Invalid input file6!");
            // This skips one loop's pair, not the row; the remaining loops are still read.
            if (id < 0)
                continue;
            if (id >= kChannels)
                refuse(kInvalidInputIndex);
            file.firetime[std::size_t(k)][std::size_t(id)] =
                boundedNumber(fields[2 * k + 1], kMaxFiretimeUs, "Invalid input file7!");
            ++taken;
        }
    }
    // Zero loops legitimately take nothing; with loops declared, at least one time must have been
    // stored.
    if (taken == 0 && loops > 0)
        refuse("Invalid input file5!");
    nextLine(in, line, lines, kInvalidInputFile);
    file.trailer = line.toStdString();
    return file;
}

QMatrix4x4 parseDaskTransform(QTextStream& in) { return readCoordinateTransform(in); }

bool writeDaskCorrections(const QString& path, const LirvanDaskCorrections& c, int lasers)
{
    // The flag picks the form. Only the plain one honours the laser count, clamped so that it
    // stays within the arrays; the versioned one has a row for every channel.
    if (c.channelConfigFlag == 0)
        return writeChannelCorrections(path, c.elevation, c.azimuth, std::clamp(lasers, 0, kChannels));
    return writeTextFileWhole(path, [&](QTextStream& out) {
        out << "EEFF" << ',' << int(c.version[0]) << ',' << int(c.version[1]) << '\n';
        out << "Channel,Elevation,Azimuth" << '\n';
        for (int n = 1; n <= kChannels; ++n)
            out << n << ',' << c.elevation[std::size_t(n - 1)] << ',' << c.azimuth[std::size_t(n - 1)] << '\n';
        // Nothing is added after the trailer, which parseDaskCorrections takes from the line
        // following the last channel row.
        out << QString::fromStdString(c.trailer);
    });
}

bool writeDaskChannelConfig(const QString& path, const LirvanDaskChannelConfig& c)
{
    return writeTextFileWhole(path, [&](QTextStream& out) {
        out << "EEFF" << ',' << int(c.version[0]) << ',' << int(c.version[1]) << '\n';
        out << "LaserNum" << ',' << int(c.laserNum) << ',' << "BlockNum" << ',' << int(c.blockNum) << '\n';
        QStringList titles;
        // These titles carry the loop count: parseDaskChannelConfig gets it from their number and
        // checks that the first is "Loop1".
        for (std::size_t k = 0; k < c.loops.size(); ++k)
            titles << QStringLiteral("Loop") + QString::number(k + 1);
        out << titles.join(QLatin1Char(',')) << '\n';
        for (std::size_t j = 0; j < c.laserNum; ++j) {
            for (std::size_t k = 0; k < c.loops.size(); ++k) {
                if (k)
                    out << ',';
                // A loop vector shorter than laserNum yields 0 instead of a read past its end.
                out << (j < c.loops[k].size() ? c.loops[k][j] : 0.0f);
            }
            out << '\n';
        }
        out << QString::fromStdString(c.hash);
    });
}

bool writeDaskFiretimes(const QString& path, const LirvanDaskFiretimes& f)
{
    // The cap keeps the loop index within the firing time table, whatever loopNum holds.
    const int loops = std::min<int>(f.loopNum, LirvanDaskFiretimes::kLoops);
    return writeTextFileWhole(path, [&](QTextStream& out) {
        out << "EEFF" << ',' << int(f.version[0]) << ',' << int(f.version[1]) << '\n';
        out << "Horizontal Resolution Mode" << ',' << int(f.horizontalResolutionMode) << ',' << "LoopNum" << ','
            << int(f.loopNum) << '\n';
        // Two loops give "Loop1,FireTime1,Loop2,FireTime2", matching the pairs of the rows.
        for (int k = 1; k <= loops; ++k)
            out << (k > 1 ? "," : "") << "Loop" << k << ',' << "FireTime" << k;
        out << '\n';
        for (int i = 1; i <= kChannels; ++i) {
            // Without loops a row holds the laser alone.
            if (loops == 0)
                out << i;
            // The laser number is repeated in front of each loop's time, as the parser expects a
            // pair for each loop.
            for (int k = 0; k < loops; ++k)
                out << (k ? "," : "") << i << ',' << f.firetime[std::size_t(k)][std::size_t(i - 1)];
            out << '\n';
        }
        out << QString::fromStdString(f.trailer);
    });
}

bool writeDaskTransform(const QString& path, const QMatrix4x4& m) { return writeCoordinateTransform(path, m); }

// The text has the plain form whatever channelConfigFlag says, with six significant digits:
// 14.98765 becomes 14.9877. A laser count of 0 or less leaves the title line alone.
QByteArray daskCorrectionsText(const LirvanDaskCorrections& c, int lasers)
{
    QByteArray text = "Channel,Elevation,Azimuth\n";
    for (int n = 1; n <= std::clamp(lasers, 0, kChannels); ++n)
        text += QByteArray::number(n) + ',' + QByteArray::number(double(c.elevation[std::size_t(n - 1)]), 'g', 6) +
                ',' + QByteArray::number(double(c.azimuth[std::size_t(n - 1)]), 'g', 6) + '\n';
    return text;
}

} // namespace zelto::nimbulo
