/*
 * Turns the raw monitor words of the head into named, scaled display rows, and parses the
 * thermistor table that the temperature rows need. The row list gives an id its kind letter, name
 * and factor; fillSuvoMonitorRows passes the list to fillMonitorRows with a formatter that picks
 * the formula by kind. Rows of kind 'b' look their value up in a LirvanSuvoThermistor, the type
 * readThermistorTable fills from CSV text.
 */
#include "lirvanSuvo_tables.h"

#include "family/calibration_file.h"
#include "family/monitor_rows.h"

#include <QRegularExpression>
#include <QTextStream>

#include <cmath>
#include <iostream>

namespace zelto::nimbulo {

const QVector<MonitorInfo>& suvoUpBoardInfoList()
{
    // The factor counts only in the formatter's default branch; 'a' and 'b' have formulas of their
    // own, so theirs is 0. A factor over 4096 spreads the full scale over 4096 steps: raw 2048 in
    // row 5 gives 36.3 * 2048 / 4096 = 18.15 V.
    static const QVector<MonitorInfo> list = withCelsiusSign({
        {0, 'f', QStringLiteral("motor speed(rpm)"), 0.1f},
        {1, 'f', QStringLiteral("U_BMB_PWR(V)"), 0.01f},
        {2, 'f', QStringLiteral("T_BMB_IMU(1%1)"), 0.01f},
        {3, 'f', QStringLiteral("I_BMB_WLP(A)"), 0.01f},
        {4, 'f', QStringLiteral("U_TMB_P1V2(V)"), 3.3f / 4096},
        {5, 'f', QStringLiteral("U_TMB_P14V0(V)"), 36.3f / 4096},
        {6, 'f', QStringLiteral("U_TXHV(V)"), 52.8f / 4096},
        {7, 'a', QStringLiteral("U_RXNHV(V)"), 0.f},
        {8, 'b', QStringLiteral("T_TRX(1%1)"), 0.f},
        {9, 'b', QStringLiteral("T_TMB(1%1)"), 0.f},
        {10, 'f', QStringLiteral("ERR_CNT_UP"), 1.f},
        {11, 'f', QStringLiteral("ERR_CNT_DOWN"), 1.f},
        {12, 's', QStringLiteral("MCU_VER"), 0.f},
        {13, '-', QStringLiteral("MCU_VER"), 0.f},
        {14, '-', QStringLiteral("MCU_VER"), 0.f},
        {15, '|', QStringLiteral("MCU_VER"), 0.f},
        {16, 's', QStringLiteral("FPGA_VER"), 0.f},
        {17, '-', QStringLiteral("FPGA_VER"), 0.f},
        {18, '|', QStringLiteral("FPGA_VER"), 0.f},
        {19, 's', QStringLiteral("FPGA_CFG_SHA"), 0.f},
        {20, '|', QStringLiteral("FPGA_CFG_SHA"), 0.f},
        {21, 's', QStringLiteral("DIST_UINT(mm)"), 0.f},
        {22, '|', QStringLiteral("DIST_UINT(mm)"), 0.f},
    });
    return list;
}

int fillSuvoMonitorRows(const LirvanEvroStatus::MonitorTable& table, const LirvanSuvoThermistor& thermistor,
                        MonitorInfoDisplay* rows, int count, int capacity)
{
    // Holds the thermistor table by reference, so a Format must not outlive the call it is built
    // for.
    struct Format {
        const LirvanSuvoThermistor& thermistor;
        QVariant value(const MonitorInfo& row, std::uint16_t raw) const
        {
            switch (row.kind) {
            case 'a': // the receiver's high voltage through its divider
                // Raw 0 gives -66.00 and raw 2048 gives 0.5 * 3.3 * 21 - 66 = -31.35.
                return fixed(double(float(raw) / 4096.0f) * 3.3 * 210 / 10 - 66);
            case 'b':
                return fixed(thermistor.celsius(raw));
            default:
                return fixed(row.factor * float(raw));
            }
        }
        // The versions come last character first.
        QString text(const MonitorInfo& row, const QString& text) const
        {
            // The choice goes by the row's name, so renaming either entry in the list above would
            // leave its version reversed on screen.
            return row.name == QLatin1String("FPGA_VER") || row.name == QLatin1String("MCU_VER")
                       ? reverseQString(text)
                       : text;
        }
        static QString fixed(double v) { return QString::number(v, 'f', 2); }
    };
    return fillMonitorRows(table, suvoUpBoardInfoList(), rows, count, capacity, Format{thermistor});
}

bool readThermistorTable(QTextStream& in, LirvanSuvoThermistor& table)
{
    static const QRegularExpression blank(QStringLiteral("^\\s+$"));
    // Filled in place of the caller's table, so a refusal on a late line leaves that one as it
    // was.
    LirvanSuvoThermistor read;
    const auto refuse = [](const char* why) {
        std::cerr << why << std::endl;
        return false;
    };
    QString line;
    int lines = 0;
    if (!readCsvLine(in, line, lines)) // the header
        return refuse("Invalid input file!");
    while (!in.atEnd()) {
        if (!readCsvLine(in, line, lines))
            return refuse("Invalid input file!");
        if (blank.match(line).hasMatch())
            continue;
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() < 3)
            return refuse("Invalid input file!");
        bool ok = false;
        const int k = fields[0].toInt(&ok) - 1;
        if (!ok)
            return refuse("Invalid input file!");
        // Row 1 goes to slot 0. Numbers of 0 and below are passed over before their other fields
        // are parsed.
        if (k < 0)
            continue;
        if (k >= LirvanSuvoThermistor::kRows)
            return refuse("Invalid input file! -- idx error");
        bool okT = false, okR = false;
        const float t = fields[1].toFloat(&okT);
        const float r = fields[2].toFloat(&okR);
        // Non-finite values would make every lookup meaningless.
        if (!okT || !okR || !std::isfinite(t) || !std::isfinite(r))
            return refuse("Invalid input file!");
        // A repeated row number overwrites the earlier one; a row the file leaves out keeps the
        // value of a fresh LirvanSuvoThermistor.
        read.temperature[std::size_t(k)] = t;
        read.resistance[std::size_t(k)] = r;
    }
    table = read;
    return true;
}

} // namespace zelto::nimbulo
