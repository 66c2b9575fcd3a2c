#pragma once

#include <QString>

namespace zelto::nimbulo {

// "Settings.ini" in the data folder under the user's documents folder.
QString settingsFilePath();

} // namespace zelto::nimbulo
