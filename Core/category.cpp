/*
 * Turns a category description into recipes, and recipes into live trees of processing nodes.
 * Loading checks the JSON, lets an optional shared library register its classes first, then
 * resolves each functor name through Registration::classes. An Instance creates nodes from those
 * meta-objects, holds them by shared pointer and files the toggles, sources and buffers they
 * expose as plain pointers. Sub-instances are built from Registration::categories, so a category
 * must be registered there before addSubCategory can find it.
 */
#include "category.h"

#include "buffer.h"
#include "check.h"
#include "functor.h"
#include "registration.h"
#include "source.h"
#include "toggle.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLibrary>
#include <QMetaProperty>

#include <memory>
#include <vector>

namespace zelto::nimbulo {

namespace {

// Counts up from 0 until name plus number is unused, so repeated entries keep separate keys: a
// second "A" finds "A0" taken and becomes "A1".
template <class Map>
QString firstFreeKey(const Map& map, const QString& name)
{
    for (int i = 0;; ++i) {
        const QString key = name + QString::number(i);
        if (!map.contains(key))
            return key;
    }
}

} // namespace

QMap<QString, QSharedPointer<Category>> Category::loadCategories(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly | QIODevice::Text);
    NIMBULO_CHECK(file.isOpen());
    const QString text = QString::fromUtf8(file.readAll());
    const QJsonDocument json_doc = QJsonDocument::fromJson(text.toUtf8());
    // fromJson gives a null document on a parse error, so this check catches invalid JSON as well
    // as a top level that is not an object.
    NIMBULO_CHECK(json_doc.isObject());
    return loadCategories(json_doc.object());
}

QMap<QString, QSharedPointer<Category>> Category::loadCategories(const QJsonObject& json_obj)
{
    const QString library = json_obj["shared-binary"].toString();
    if (!library.isEmpty()) {
        // Stays loaded until the process ends: its classes are registered.
        static std::vector<std::unique_ptr<QLibrary>> loaded;
        loaded.push_back(std::make_unique<QLibrary>(library));
        QLibrary* lib = loaded.back().get();
        // resolve() loads the library if needed and returns null when either the loading or the
        // symbol lookup fails; errorString() then tells which.
        auto regist_classes = reinterpret_cast<void (*)()>(lib->resolve("regist_classes"));
        if (!regist_classes)
            qCritical() << "loadCategories:" << lib->errorString();
        NIMBULO_CHECK(regist_classes);
        // Has to run before the loop below, which looks up classes that this library may just have
        // registered.
        regist_classes();
    }

    const QString fileNamespace = json_obj["namespace"].toString();
    NIMBULO_CHECK(json_obj["categories"].isArray());

    QMap<QString, QSharedPointer<Category>> result;
    const QJsonArray categories = json_obj["categories"].toArray();
    for (const QJsonValue& category_value : categories) {
        NIMBULO_CHECK(category_value.isObject());
        const QJsonObject category_obj = category_value.toObject();
        // Each array element is an object with a single key, the category name, whose value is the
        // body. A body that is not an object reads as empty and then fails the functors check.
        NIMBULO_CHECK(category_obj.count() == 1);
        const QString name = category_obj.begin().key();
        const QJsonObject category_body = category_obj.begin().value().toObject();

        auto category = QSharedPointer<Category>::create();
        category->init = category_body["init"].toBool();
        const QString categoryNamespace = category_body["namespace"].toString();
        // A category's own namespace replaces the file's instead of extending it. It is joined
        // without a separator, so it must carry its own: "a::" and "B" give the class key "a::B".
        const QString& prefix = categoryNamespace.isEmpty() ? fileNamespace : categoryNamespace;

        NIMBULO_CHECK(category_body["functors"].isArray());
        for (const QJsonValue& functor_value : category_body["functors"].toArray()) {
            const QString text = functor_value.toString();
            const QString functor_class_name = prefix + text;
            // Indexing the map with an unknown name yields a null pointer, so an unregistered
            // class stops the program here.
            NIMBULO_CHECK(Registration::classes[functor_class_name]);
            // constructorCount() counts only invokable constructors, the ones that newInstance()
            // can call later in addFunctor.
            NIMBULO_CHECK(Registration::classes[functor_class_name]->constructorCount());
            const QString functor_name = firstFreeKey(category->functors, text);
            category->functors[functor_name] = Registration::classes[functor_class_name];
            NIMBULO_CHECK(category->functors[functor_name]);
        }

        for (const QJsonValue& sub : category_body["sub_categories"].toArray()) {
            const QString text = sub.toString();
            // The key is numbered but the value keeps the plain name, so one category can be
            // listed several times.
            category->sub_categories.insert(firstFreeKey(category->sub_categories, text), text);
        }

        for (const QJsonValue& connection : category_body["connections"].toArray()) {
            const QJsonArray connection_array = connection.toArray();
            NIMBULO_CHECK(connection_array.size() == 2);
            NIMBULO_CHECK(connection_array[0].isString() && connection_array[1].isString());
            category->connections.append(
                qMakePair(connection_array[0].toString(), connection_array[1].toString()));
        }

        // A later category with the same name replaces the earlier one.
        result.insert(name, category);
    }
    return result;
}

// ---------------------------------------------------------------------------

Category::Instance::Instance(QObject* parent) : QObject(parent) {}

// Un-parenting matters because the QObject destructor deletes whatever children remain, regardless
// of shared references to them.
Category::Instance::~Instance()
{
    // Only the shared references own sub-instances and nodes: a node that a
    // source thread still runs must survive until that thread lets go.
    for (auto& sub : subCategories)
        if (sub)
            sub->setParent(nullptr);
    subCategories.clear();
    toggles.clear();
    sources.clear();
    buffers.clear();
    for (auto& node : functors)
        if (node)
            node->setParent(nullptr);
    functors.clear();
}

// Created on the first call, so it does not depend on static initialisation order. An entry keeps
// its instance alive until it is removed.
QMap<QString, QSharedPointer<Category::Instance>>& Category::Instance::category_instances()
{
    static QMap<QString, QSharedPointer<Instance>> instances;
    return instances;
}

// Creates nodes only; it does not follow the recipe's sub_categories. Nodes are named by class and
// index, not by the recipe's keys, so two entries of one class give one node unless the class name
// ends in "FileLoader".
void Category::Instance::load(const QSharedPointer<Category>& category, int index)
{
    if (!category)
        return;
    for (auto it = category->functors.cbegin(); it != category->functors.cend(); ++it)
        addFunctor(it.value(), index);
}

// Returns the node for this class and index, creating it on the first request: class "N" with
// index 2 is filed as "N2", and a second call returns that same node. The result is null if the
// class cannot be created as a Functor.
Functor* Category::Instance::addFunctor(const QMetaObject* metaObject, int index)
{
    if (!metaObject)
        return nullptr;
    const QString className = QString::fromLatin1(metaObject->className());
    QString name = className + QString::number(index);
    if (className.endsWith(QLatin1String("FileLoader"))) {
        const QString base = name + QLatin1Char('s');
        // File loaders are never reused: with index 0, successive calls for "XFileLoader" file
        // "XFileLoader0s0", then "XFileLoader0s1".
        for (int k = 0;; ++k) {
            name = base + QString::number(k);
            if (!functors.value(name))
                break;
        }
    } else if (Functor* existing = functors.value(name).data()) {
        return existing;
    }

    QObject* created = metaObject->newInstance(Q_ARG(QObject*, this));
    // newInstance() returns null when no invokable constructor matches, and the cast also turns
    // away objects that are not Functors. The delete below covers both, as deleting null does
    // nothing.
    auto* node = qobject_cast<Functor*>(created);
    if (!node) {
        qWarning() << "addFunctor: cannot create" << className
                   << "(needs an invokable constructor taking the parent QObject*)";
        delete created;
        return nullptr;
    }
    // The first shared pointer also makes the node's inherited sharedFromThis() usable. This
    // instance remains the Qt parent until the destructor detaches the node.
    functors.insert(name, makeSharedObject(node));

    const QMetaObject* mo = node->metaObject();
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty property = mo->property(i);
        if (property.isWritable())
            continue;
        // Needed for the cast below, which reads the variant's storage as one QObject pointer. The
        // node's successors list, for example, is passed over here.
        if (!(QMetaType::typeFlags(property.userType()) & QMetaType::PointerToQObject))
            continue;
        const QVariant value = property.read(node);
        QObject* object = *reinterpret_cast<QObject* const*>(value.constData());
        if (!object)
            continue;
        // Joins node and property, so property "input" of node "N0" is filed as "N0.input".
        const QString key = name + QLatin1Char('.') + QString::fromLatin1(property.name());
        if (auto* toggle = qobject_cast<Toggle*>(object))
            toggles.insert(key, toggle);
        else if (auto* source = qobject_cast<Source*>(object))
            sources.insert(key, source);
        else if (auto* buffer = qobject_cast<Buffer*>(object))
            buffers.insert(key, buffer);
    }
    return node;
}

Category::Instance* Category::Instance::addSubCategory(const QString& categoryName, int index)
{
    const QString key = categoryName + QString::number(index);
    if (Instance* existing = subCategories.value(key).data()) {
        qDebug() << "addSubCategory" << key << existing;
        return existing;
    }
    const QSharedPointer<Category> category = Registration::categories.value(categoryName);
    if (!category) {
        qWarning() << "addSubCategory: no category registered as" << categoryName;
        return nullptr;
    }
    auto instance = makeSharedObject(new Instance(this));
    // Relays the signal upward, so a change deep in the tree also reaches listeners at its root.
    connect(instance.data(), &Instance::changed, this, &Instance::changed);
    instance->load(category, index);
    subCategories.insert(key, instance);
    return instance.data();
}

void Category::Instance::clearSubCategories()
{
    if (subCategories.isEmpty())
        return;
    // Emptying the member before any sub-instance dies means that code running during their
    // destruction cannot find them here.
    auto doomed = std::move(subCategories);
    subCategories.clear();
    for (auto& sub : doomed)
        if (sub)
            sub->setParent(nullptr);
    doomed.clear();
    // Sent only after the references are dropped, and not at all when there was nothing to clear.
    emit changed();
}

// Looks through this instance's nodes, then depth-first through its sub-instances. It compares
// addresses only and never dereferences the given pointer.
QSharedPointer<Functor> Category::Instance::sharedFunctor(const Functor* functor) const
{
    if (!functor)
        return {};
    for (const auto& node : functors)
        if (node.data() == functor)
            return node;
    for (const auto& sub : subCategories)
        if (sub)
            if (auto found = sub->sharedFunctor(functor))
                return found;
    return {};
}

} // namespace zelto::nimbulo
