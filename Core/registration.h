#pragma once

#include "core_export.h"

#include <QMap>
#include <QSharedPointer>
#include <QString>

struct QMetaObject;

namespace zelto::nimbulo {

class Category;

// The process-wide registers of processing-node classes and of categories.
// Changed only on the GUI thread, never while a graph runs.
class NIMBULO_CORE_EXPORT Registration {
public:
    static QMap<QString, const QMetaObject*> classes;
    static QMap<QString, QSharedPointer<Category>> categories;

    static void regist(const QString& name, const QMetaObject* metaObject);
    static void regist(const QString& name, QSharedPointer<Category> category);
};

} // namespace zelto::nimbulo
