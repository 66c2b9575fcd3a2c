/*
 * Builds the settings path anew on each call and creates neither folder nor file.
 */
#include "app_paths.h"

#include <QStandardPaths>

namespace zelto::nimbulo {

QString settingsFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
           QStringLiteral("/NimbuloDataFiles/Settings.ini");
}

} // namespace zelto::nimbulo
