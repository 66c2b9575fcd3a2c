// Coverage-guided: the thermistor table reader, and the monitor rows read
// through whatever table it took.
#include <default/lirvanSuvo_tables.h>

#include <QByteArray>
#include <QTextStream>

#include <cmath>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray text(reinterpret_cast<const char*>(data), int(size));
    QTextStream in(&text);
    zelto::LirvanSuvoThermistor table;
    zelto::nimbulo::readThermistorTable(in, table);

    // Every id with the input's bytes as raw values.
    zelto::LirvanEvroStatus::MonitorTable monitor;
    for (std::size_t i = 0; i + 1 < size && i < 512; i += 2)
        monitor.set(std::uint8_t(i / 2), std::uint16_t(data[i] | data[i + 1] << 8));
    std::vector<zelto::nimbulo::MonitorInfoDisplay> rows(256);
    const int n = zelto::nimbulo::fillSuvoMonitorRows(monitor, table, rows.data(), 0, int(rows.size()));
    if (n < 0 || n > int(rows.size()))
        std::abort();
    return 0;
}
