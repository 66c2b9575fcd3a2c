#pragma once

#include "default_export.h"

#include <QString>

namespace zelto::nimbulo {

// The user's data folder: "NimbuloDataFiles" under the documents folder.
NIMBULO_DEFAULT_EXPORT QString dataFolder();
// The INI settings file in it.
NIMBULO_DEFAULT_EXPORT QString settingsFilePath();

} // namespace zelto::nimbulo
