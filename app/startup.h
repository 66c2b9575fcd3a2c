#pragma once

#include <QString>

namespace zelto::nimbulo {

constexpr const char* kFontFile = "./fonts/SourceHanSansCN-Regular.otf";
constexpr const char* kIconFile = "./icons/icon.ico";

// Large heap blocks go back to the system when freed. Left to itself the
// allocator raises its threshold for mapping a block to the largest block
// freed so far, so the frame-sized buffers the view copies and the GL
// driver allocates (megabytes each, every frame) stay in the heap once
// freed: tens of megabytes the process then keeps. Call first in main.
void returnLargeBlocksToTheSystem();

// Qt Quick's image atlas at 512 x 512 rather than its default 2048 x 1024:
// the scenes show few and small images, and the GL driver keeps the whole
// atlas in memory (main memory under a software rasteriser, 8 MB at the
// default). A size the user set in QSG_ATLAS_WIDTH / QSG_ATLAS_HEIGHT is
// kept. Call before the application is created.
void keepSceneAtlasSmall();

// The data root: the program's own folder followed by "/../".
QString dataRoot();

// A data file named relative to the launch folder; when it is not there, the
// same name under the data root, so that a program started from elsewhere
// (a desktop launcher, another shell folder) still finds it.
QString launchOrDataFile(const QString& relative);

// Loads the application font; returns the family, empty on failure (which
// is logged and leaves the default font).
QString loadApplicationFont();

// Registers the QML types the scenes create.
void registerScenePlayerType();
void registerFileDialogType();

} // namespace zelto::nimbulo
