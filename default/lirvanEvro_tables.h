#pragma once
// The LirvanEvro monitor view of the packet tails' status values.

#include "default_export.h"
#include "specific_table_model.h"

#include <zelto/lirvan_evro.h>

#include <QVector>

namespace zelto::nimbulo {

// Which status value each monitor id of the three tail tables carries.
NIMBULO_DEFAULT_EXPORT const QVector<MonitorInfo>& evroUpBoardInfoList();
NIMBULO_DEFAULT_EXPORT const QVector<MonitorInfo>& evroDownBoardInfoList();
NIMBULO_DEFAULT_EXPORT const QVector<MonitorInfo>& evroErrorInfoList();

// Appends the shown rows of one status table from rows[count] on, never
// past `capacity`; returns the new count.
NIMBULO_DEFAULT_EXPORT int fillEvroMonitorRows(const LirvanEvroStatus::MonitorTable& table,
                                               const QVector<MonitorInfo>& list, MonitorInfoDisplay* rows,
                                               int count, int capacity);

} // namespace zelto::nimbulo
