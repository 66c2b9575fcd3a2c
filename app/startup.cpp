/*
 * Sets up the process before the scenes load: allocator and atlas limits, lookup of data files,
 * the application font and the QML types. The font is found through the same lookup as other data
 * files, first relative to the working directory and then under the data root.
 */
#include "startup.h"

#include "filedialogwrap.h"
#include "pointcloudview.h"
#include "sceneplayer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStringList>
#include <QtQml>

#include <malloc.h>

namespace zelto::nimbulo {

void returnLargeBlocksToTheSystem()
{
    // A fixed threshold also fixes the trim threshold (at its default).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

void keepSceneAtlasSmall()
{
    // Each variable is checked separately, so setting one leaves the other at 512.
    for (const char* name : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"})
        if (!qEnvironmentVariableIsSet(name))
            qputenv(name, "512");
}

QString dataRoot()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../");
}

QString launchOrDataFile(const QString& relative)
{
    if (QFileInfo::exists(relative))
        return relative;
    const QString fallback = dataRoot() + relative;
    // When neither file exists the name comes back unchanged, so the caller's own open fails on
    // the path it asked for.
    return QFileInfo::exists(fallback) ? fallback : relative;
}

QString loadApplicationFont()
{
    const int id = QFontDatabase::addApplicationFont(launchOrDataFile(QString::fromLatin1(kFontFile)));
    if (id < 0) {
        qDebug() << "addApplicationFont failed! font id: " << id;
        return QString();
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

void registerScenePlayerType()
{
    // The static makes repeated calls register the type only once.
    static const int id = qmlRegisterType<ScenePlayer>("ScenePlayer", 1, 0, "ScenePlayer");
    Q_UNUSED(id);
}

void registerFileDialogType()
{
    qmlRegisterType<FileDialogWrap>("ZeltoQmlFileDialog", 1, 0, "FileDialog");
    qmlRegisterType<PointCloudView>("Nimbulo.PointView", 1, 0, "PointCloudView");
    // The point view's camera path.
    registerScenePlayerType();
}

} // namespace zelto::nimbulo
