/*
 * Builds the surroundings in which the controller and the docks are tested. Nodes handed in are
 * filed in a category instance and put in the process-wide map, from which they are later
 * released. Captures come from an outside generator program and are reused while they are fresh. A
 * temporary working folder is filled with scenes and made current, so relative paths resolve
 * inside it until it is destroyed.
 */
#include "app_fixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>

#include <QFile>
#include <QMetaProperty>

namespace apptest {

Category::Instance* addInstance(const QString& name, QObject* controller,
                                const QList<Functor*>& nodes)
{
    auto instance = makeSharedObject(new Category::Instance(controller));
    int n = 0;
    for (Functor* node : nodes) {
        node->setParent(instance.data());
        // The number runs over the whole list, not per class: a CountingNode followed by a
        // PlainCounter gives "apptest::CountingNode0" and "apptest::PlainCounter1".
        const QString nodeName = QString::fromLatin1(node->metaObject()->className()) + QString::number(n++);
        instance->functors.insert(nodeName, makeSharedObject(node));
        const QMetaObject* mo = node->metaObject();
        for (int i = 0; i < mo->propertyCount(); ++i) {
            const QMetaProperty p = mo->property(i);
            // The cast below reads the variant's storage as a QObject pointer, which holds only
            // for properties of such a type.
            if (!(QMetaType::typeFlags(p.userType()) & QMetaType::PointerToQObject))
                continue;
            QObject* object = *reinterpret_cast<QObject* const*>(p.read(node).constData());
            const QString key = nodeName + QLatin1Char('.') + QString::fromLatin1(p.name());
            if (auto* t = qobject_cast<Toggle*>(object))
                instance->toggles.insert(key, t);
            else if (auto* b = qobject_cast<Buffer*>(object))
                instance->buffers.insert(key, b);
        }
    }
    Category::Instance::category_instances().insert(name, instance);
    return instance.data();
}

void clearInstances()
{
    auto& map = Category::Instance::category_instances();
    // Detached first, so that a parent destroyed later does not delete instances the shared
    // pointers already own.
    for (auto& i : map)
        if (i)
            i->setParent(nullptr);
    // The instances die with this local at the end of the function, when the process-wide map is
    // already empty.
    auto doomed = std::move(map);
    map.clear();
}

QString buildTree()
{
    return QStringLiteral(NIMBULO_APP_BUILD_TREE);
}

QString generatedCapture(const QStringList& args)
{
    const QString generator = buildTree() + QStringLiteral("/bin/nimbulo-capture-gen");
    const QString folder = buildTree() + QStringLiteral("/tests/captures");
    QString name = args.join(QLatin1Char('_'));
    // The arguments "--frames" and "10" join to "--frames_10" and leave "frames_10" as the file
    // name.
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.]")), QString());
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".pcap");
    const QFileInfo made(path);
    if (made.exists() && made.lastModified() >= QFileInfo(generator).lastModified())
        return path;
    QDir().mkpath(folder);
    // The process id keeps test programs that make the same capture at once from writing into one
    // file.
    const QString part = path + QStringLiteral(".part") + QString::number(QCoreApplication::applicationPid());
    QProcess gen;
    gen.start(generator, QStringList{QStringLiteral("--out"), part} + args);
    // Waits up to ten minutes; a timeout, a crash and a non-zero exit code all count as failure.
    const bool ok = gen.waitForFinished(600000) && gen.exitStatus() == QProcess::NormalExit && gen.exitCode() == 0;
    if (!ok || std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) {
        ADD_FAILURE() << "nimbulo-capture-gen " << args.join(' ').toStdString() << ": "
                      << gen.readAllStandardError().toStdString();
        QFile::remove(part);
        return QString();
    }
    return path;
}

WorkDir::WorkDir() : previous_(QDir::currentPath())
{
    QDir root(dir_.path());
    root.mkpath(QStringLiteral("json"));
    root.mkpath(QStringLiteral("qml"));
    const QDir built(buildTree() + QStringLiteral("/qml"));
    for (const QString& f : built.entryList({QStringLiteral("*.qml")}, QDir::Files))
        QFile::copy(built.filePath(f), root.filePath(QStringLiteral("qml/") + f));
    writeFile(QStringLiteral("qml/TestPanel.qml"),
              "import QtQuick 2.15\n"
              "Rectangle { property var renderBuffer: null; color: \"#101112\";\n"
              "  Text { text: renderBuffer && renderBuffer.playByFrame ? \"by frame\" : \"by time\"; color: \"white\" } }\n");
    QDir::setCurrent(dir_.path());
}

WorkDir::~WorkDir()
{
    // The body runs before the members are destroyed, so the process has left the folder by the
    // time QTemporaryDir removes it.
    QDir::setCurrent(previous_);
}

void WorkDir::writeFile(const QString& relative, const QByteArray& content) const
{
    QFile f(QDir(dir_.path()).filePath(relative));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

} // namespace apptest
