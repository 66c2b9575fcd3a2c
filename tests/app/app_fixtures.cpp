#include "app_fixtures.h"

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
        const QString nodeName = QString::fromLatin1(node->metaObject()->className()) + QString::number(n++);
        instance->functors.insert(nodeName, makeSharedObject(node));
        const QMetaObject* mo = node->metaObject();
        for (int i = 0; i < mo->propertyCount(); ++i) {
            const QMetaProperty p = mo->property(i);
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
    for (auto& i : map)
        if (i)
            i->setParent(nullptr);
    auto doomed = std::move(map);
    map.clear();
}

QString buildTree()
{
    return QStringLiteral(NIMBULO_APP_BUILD_TREE);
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
    QDir::setCurrent(previous_);
}

void WorkDir::writeFile(const QString& relative, const QByteArray& content) const
{
    QFile f(QDir(dir_.path()).filePath(relative));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

} // namespace apptest
