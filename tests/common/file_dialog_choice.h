#pragma once
// A file chosen in the scenes' file dialog from a test: the control found by
// its text, the dialog opened through it and accepted with the file.
#include "filedialogwrap.h"

#include <QApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace nimbulo::test {

// The first item of the visual tree under `item` (itself included) that
// `match` takes: panels sit in repeaters' delegates, out of QObject::findChild's reach.
template <class Match>
QQuickItem* findItemWhere(QQuickItem* item, const Match& match)
{
    if (!item)
        return nullptr;
    if (match(item))
        return item;
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children)
        if (QQuickItem* found = findItemWhere(child, match))
            return found;
    return nullptr;
}

inline QQuickItem* findByText(QQuickItem* item, const QString& text)
{
    return findItemWhere(item, [&](QQuickItem* i) { return i->property("text").toString() == text; });
}

inline QQuickItem* findByObjectName(QQuickItem* item, const QString& name)
{
    return findItemWhere(item, [&](QQuickItem* i) { return i->objectName() == name; });
}

// Opens the dialog through `open` and accepts it with `path`; true once it
// was accepted. A refused choice leaves a message box over the dialog: both
// are closed, so that the case fails instead of hanging.
inline bool chooseFile(FileDialogWrap* wrap, const QString& path, const std::function<void()>& open)
{
    QSignalSpy accepted(wrap, &FileDialogWrap::accepted);
    wrap->selectUrl(QUrl::fromLocalFile(path));
    QTimer choose, rescue;
    choose.setSingleShot(true);
    QObject::connect(&choose, &QTimer::timeout, [wrap] { QMetaObject::invokeMethod(wrap->dialog(), "accept"); });
    choose.start(50);
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [] {
        for (int k = 0; k < 3 && QApplication::activeModalWidget(); ++k)
            QApplication::activeModalWidget()->close();
    });
    rescue.start(2000);
    open();
    return QTest::qWaitFor([&] { return accepted.count() == 1; }, 30000);
}

} // namespace nimbulo::test
