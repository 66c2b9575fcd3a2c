/*
 * Builds the paths of the data folder and its settings file; it neither creates nor checks them.
 */
#include "data_paths.h"

#include <QStandardPaths>

namespace zelto::nimbulo {

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
           QStringLiteral("/NimbuloDataFiles");
}

QString settingsFilePath()
{
    return dataFolder() + QStringLiteral("/Settings.ini");
}

} // namespace zelto::nimbulo
