#pragma once

#include "core_export.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSharedPointer>
#include <QString>

namespace zelto::nimbulo {

class Functor;
class Toggle;
class Source;
class Buffer;

// A named recipe for a group of processing nodes, read from a category file.
class NIMBULO_CORE_EXPORT Category : public QObject {
    Q_OBJECT

public:
    class Instance;

    bool init = false;
    QMap<QString, const QMetaObject*> functors;
    QMap<QString, QString> sub_categories;
    QList<QPair<QString, QString>> connections;

    // Reading stops the program with the failed check's text when the file is
    // malformed; a category file is part of the installation, not user data.
    static QMap<QString, QSharedPointer<Category>> loadCategories(const QString& path);
    static QMap<QString, QSharedPointer<Category>> loadCategories(const QJsonObject& json_obj);
};

// A live category: its processing nodes and what they expose, filed by name.
class NIMBULO_CORE_EXPORT Category::Instance : public QObject {
    Q_OBJECT

public:
    explicit Instance(QObject* parent = nullptr);
    ~Instance() override;

    static QMap<QString, QSharedPointer<Instance>>& category_instances();

    void load(const QSharedPointer<Category>& category, int index);
    Functor* addFunctor(const QMetaObject* metaObject, int index);
    Instance* addSubCategory(const QString& categoryName, int index);
    void clearSubCategories();

    // The shared reference to one of this tree's nodes (null if it is not one).
    QSharedPointer<Functor> sharedFunctor(const Functor* functor) const;

    // Declaration order fixes destruction order: sub-instances, the filed
    // plain pointers, then the nodes.
    QMap<QString, QSharedPointer<Functor>> functors;
    QMap<QString, Toggle*> toggles;
    QMap<QString, Source*> sources;
    QMap<QString, Buffer*> buffers;
    QMap<QString, QSharedPointer<Instance>> subCategories;

signals:
    void changed();
};

} // namespace zelto::nimbulo
