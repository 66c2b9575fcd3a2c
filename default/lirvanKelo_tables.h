#pragma once
// The LirvanKelo monitor and fault-message views: the status tables the
// lidar type chooses, and the function-safety values of a decoding step.

#include "default_export.h"
#include "specific_table_model.h"

#include <zelto/lirvan_kelo.h>

#include <QString>
#include <QVector>

#include <cstdint>

namespace zelto::nimbulo {

// The up-board and down-board status tables of a lidar type byte, 256 rows
// by id (kind 0: no row), and the error table.
NIMBULO_DEFAULT_EXPORT const QVector<MonitorInfo>& keloUpBoardInfoList(std::uint8_t lidarType);
NIMBULO_DEFAULT_EXPORT const QVector<MonitorInfo>& keloDownBoardInfoList(std::uint8_t lidarType);
NIMBULO_DEFAULT_EXPORT const QVector<MonitorInfo>& keloErrorInfoList();

// The shown monitor rows (up board, down board, error), never past
// `capacity`; returns their count. The texts of the rows "Lidar_SN" and
// "Lidar_PN" go to `serial` and `part` when they appear.
NIMBULO_DEFAULT_EXPORT int fillKeloMonitorRows(const LirvanKeloStatus& status, std::uint8_t lidarType,
                                               MonitorInfoDisplay* rows, int capacity, QString& serial,
                                               QString& part);

// The fault-message rows of a step: the distinct values of each
// function-safety field, then the distinct fault codes, never past
// `capacity`; returns their count.
NIMBULO_DEFAULT_EXPORT int fillKeloFaultRows(const LirvanKeloStatus& status, MonitorInfoDisplay* rows, int capacity);

} // namespace zelto::nimbulo
