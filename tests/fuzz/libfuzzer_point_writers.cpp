// A whole capture played while its points are written out as a user writes
// them: the frame as a PCD file, the point table as CSV (in memory, to a
// file, and per frame with the points export on), with the views the input
// picks (selection box, table of all points or the box's, sort).
//
// What must hold: the writers succeed in a writable folder; what they wrote
// parses back (the PCD header announces exactly the points that follow,
// each of its four fields a number; every CSV line has one cell per shown
// column, the header one title per column); the PCD holds exactly the
// points the table lists when both list the same points; a CSV file holds
// exactly the text it was given.
#include "fuzz/views.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

using namespace nimbulo::fuzz;
using namespace zelto::nimbulo;

namespace {

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool isNumber(const std::string& word)
{
    if (word.empty())
        return false;
    char* end = nullptr;
    (void)std::strtod(word.c_str(), &end);
    return end == word.c_str() + word.size();
}

// The points a PCD file written by the export holds; breaks a rule when
// the file does not parse back.
long pcdPoints(const std::string& path)
{
    std::istringstream in(fileText(path));
    std::string line;
    long announced = -1;
    bool data = false;
    while (!data && std::getline(in, line)) {
        if (line.rfind("POINTS ", 0) == 0) {
            if (!isNumber(line.substr(7)))
                broken("the PCD header's point count is no number:", line);
            announced = std::stol(line.substr(7));
        } else if (line == "DATA ascii") {
            data = true;
        }
    }
    if (!data || announced < 0)
        broken("the PCD file has no complete header");
    long points = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        int fields = 0;
        while (words >> word) {
            if (!word.empty() && word.back() == ',')
                word.pop_back();
            if (!isNumber(word))
                broken("a PCD point holds a field that is no number:", line);
            ++fields;
        }
        if (fields != 4)
            broken("a PCD point holds another number of fields than x y z intensity:", line);
        ++points;
    }
    if (points != announced)
        broken("the PCD header announces another number of points than follow:",
               std::to_string(announced) + " announced, " + std::to_string(points) + " written");
    return points;
}

// The rows of a points CSV (its header not counted); breaks a rule when a
// line has other cells than `columns` (the header at least that many).
long csvRows(const QByteArray& text, int columns)
{
    if (!text.isEmpty() && !text.endsWith('\n'))
        broken("the points CSV ends inside a line");
    QList<QByteArray> all = text.split('\n');
    all.removeLast(); // what follows the last line's end
    long lines = 0;
    for (const QByteArray& line : all) {
        const int cells = int(line.count(','));
        if (lines == 0 ? cells < columns : cells != columns)
            broken("a points CSV line holds another number of cells than columns:",
                   std::to_string(cells) + " cells, " + std::to_string(columns) + " columns: " + line.toStdString());
        ++lines;
    }
    return lines == 0 ? 0 : lines - 1;
}

void checkCsvFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        broken("the points CSV file cannot be read back");
    if (file.readAll() != text)
        broken("the points CSV file holds other bytes than its text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = scratchFolder() + "/capture.pcap";
    static const std::string pcd = scratchFolder() + "/frame.pcd";
    static const QString csv = QString::fromStdString(scratchFolder() + "/points.csv");
    static const QString frames = QString::fromStdString(scratchFolder() + "/frames");
    if (!writeWhole(path, data, size))
        std::abort();
    QDir().mkpath(frames);
    playWithViews(path, data, size, [&](auto&, auto& frb, const ViewChoice& choice) {
        frb.updateSpreadSheetData();
        auto* table = static_cast<SpreadSheetModel*>(frb.spreadSheetModel());
        const int rows = table->rowCount();
        const int columns = table->columnCount();
        if (!frb.capture2PCD(QUrl::fromLocalFile(QString::fromStdString(pcd))))
            broken("the PCD export failed in a writable folder");
        const long points = pcdPoints(pcd);
        // Both list the box's points, or both every drawn point.
        if (choice.box != choice.all && points != rows)
            broken("the PCD holds another number of points than the table lists:",
                   std::to_string(points) + " points, " + std::to_string(rows) + " rows");
        if (choice.box && choice.all && points > rows)
            broken("the PCD holds more of the box's points than the table lists of all");
        const QByteArray text = table->pointsInformationText();
        if (csvRows(text, columns) != rows)
            broken("the points CSV holds another number of rows than the table");
        if (!SpreadSheetModel::writePointsInformation(csv, text))
            broken("the points CSV could not be written in a writable folder");
        checkCsvFile(csv, text);
        // The points export of every frame (play by frame), once at the
        // first cursor: each file the run wrote parses back.
        if (!frb.pointsInfoExport()) {
            frb.setPointsInfoExport(true, QUrl::fromLocalFile(frames));
        } else {
            frb.setPointsInfoExport(false, QUrl());
            QDir folder(frames);
            for (const QString& name : folder.entryList(QDir::Files)) {
                QFile file(folder.filePath(name));
                if (!file.open(QIODevice::ReadOnly))
                    broken("a frame's points CSV cannot be read back");
                (void)csvRows(file.readAll(), columns);
                folder.remove(name);
            }
        }
    });
    std::remove(path.c_str());
    std::remove(pcd.c_str());
    QFile::remove(csv);
    return 0;
}
