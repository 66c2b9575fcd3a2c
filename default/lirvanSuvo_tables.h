#pragma once
// The LirvanSuvo monitor view: one table of 256 ids, read through the
// thermistor table for its temperatures.

#include "default_export.h"
#include "specific_table_model.h"

#include <zelto/lirvan_suvo.h>

#include <QVector>

class QTextStream;

namespace zelto::nimbulo {

// Which value each monitor id of the point packets carries.
NIMBULO_DEFAULT_EXPORT const QVector<MonitorInfo>& suvoUpBoardInfoList();

// Appends the shown rows from rows[count] on, never past `capacity`;
// returns the new count.
NIMBULO_DEFAULT_EXPORT int fillSuvoMonitorRows(const LirvanEvroStatus::MonitorTable& table,
                                               const LirvanSuvoThermistor& thermistor, MonitorInfoDisplay* rows,
                                               int count, int capacity);

// Reads "rntc.csv" (a header line, then row number 1..500, temperature,
// resistance) into `table`, only when the whole file is good; the reason
// of a refusal goes to the error stream.
NIMBULO_DEFAULT_EXPORT bool readThermistorTable(QTextStream& in, LirvanSuvoThermistor& table);

} // namespace zelto::nimbulo
