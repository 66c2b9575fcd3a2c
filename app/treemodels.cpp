/*
 * Feeds item views two trees that each hang from a level-0 root node embedded in the model.
 * rebuild() creates the nodes inside one model reset; afterwards every index carries a raw node
 * pointer, which nodeOf() turns back into a node for rowCount(), index(), parent() and data().
 * ClassModel reads the static registration tables and answers from meta objects. CategoryModel
 * walks the live instances but keeps just names and levels, so its data() goes through objectOf()
 * and instanceOf() to find the object again on each read. Changes to the tables or instances add
 * no rows until the next rebuild().
 */
#include "treemodels.h"

#include <Core/buffer.h>
#include <Core/category.h>
#include <Core/functor.h>
#include <Core/registration.h>
#include <Core/source.h>
#include <Core/toggle.h>

#include <QMetaObject>
#include <QMetaProperty>

using zelto::nimbulo::Buffer;
using zelto::nimbulo::Category;
using zelto::nimbulo::Functor;
using zelto::nimbulo::Registration;
using zelto::nimbulo::Source;
using zelto::nimbulo::Toggle;

namespace {

// Splitting always gives at least one part, so last() is valid even for a name without "::".
// "zelto::nimbulo::Functor" becomes "Functor".
QString lastPart(const QString& className)
{
    return className.split(QStringLiteral("::")).last();
}

// Walks up the superclass chain and compares meta object addresses. A class counts as derived from
// itself, and a null meta gives false.
bool derivesFrom(const QMetaObject* meta, const QMetaObject* base)
{
    for (const QMetaObject* m = meta; m; m = m->superClass())
        if (m == base)
            return true;
    return false;
}

// Linear search among the siblings, so the cost grows with the width of the parent. The const_cast
// is there because the child list stores non-const pointers; the node is not changed. The root has
// no parent and reports row 0.
template <class Node>
int rowOf(const Node* node)
{
    return node->parent ? node->parent->children.indexOf(const_cast<Node*>(node)) : 0;
}

} // namespace

// ---------------------------------------------------------------------------

ClassModel::ClassModel(QObject* parent) : QAbstractItemModel(parent) {}

void ClassModel::rebuild()
{
    // Views must not read the old nodes once they are freed.
    beginResetModel();
    // Each node's destructor deletes its own children, so this frees the whole tree. The list must
    // still be cleared afterwards, as qDeleteAll leaves the dangling pointers in it.
    qDeleteAll(root_.children);
    root_.children.clear();

    // The order matters: the loops below use positions 0 to 3 as class groups and position 4 as
    // the category group, both in this array and in root_.children.
    const QMetaObject* bases[] = {&Functor::staticMetaObject, &Toggle::staticMetaObject,
                                  &Source::staticMetaObject, &Buffer::staticMetaObject,
                                  &Category::staticMetaObject};
    for (const QMetaObject* base : bases)
        root_.children.append(
            new ItemNode(1, lastPart(QString::fromLatin1(base->className())), base, &root_));

    // Property rows are empty placeholders. Their name and type are read in data() from the
    // parent's meta object by row number, so there must be one child per property, in meta object
    // order. propertyCount() includes inherited properties.
    const auto addClass = [](ItemNode* group, const QString& name, const QMetaObject* meta) {
        auto* node = new ItemNode(2, name, meta, group);
        group->children.append(node);
        for (int i = 0; i < meta->propertyCount(); ++i)
            node->children.append(new ItemNode(3, QString(), nullptr, node));
    };

    for (auto it = Registration::classes.cbegin(); it != Registration::classes.cend(); ++it) {
        const QMetaObject* meta = it.value();
        if (!meta)
            continue;
        // Tries only the first four bases, and the break puts a class in the first group that
        // matches. A class that derives from none of them gets no row here.
        for (int b = 0; b < 4; ++b) {
            if (derivesFrom(meta, bases[b])) {
                addClass(root_.children[b], lastPart(it.key()), meta);
                break;
            }
        }
    }

    ItemNode* categories = root_.children[4];
    for (auto it = Registration::categories.cbegin(); it != Registration::categories.cend(); ++it) {
        // Category rows have level 1 although they sit below the level-1 "Category" row, so level
        // tells the kind of row and not its depth. A path can read 1, 1, 2, 3.
        auto* node = new ItemNode(1, it.key(), &Category::staticMetaObject, categories);
        categories->children.append(node);
        // A category with a null entry keeps its row but lists no classes.
        if (!it.value())
            continue;
        for (auto f = it.value()->functors.cbegin(); f != it.value()->functors.cend(); ++f)
            if (f.value())
                addClass(node, f.key(), f.value());
    }
    endResetModel();
}

// An invalid index stands for the invisible root, as Qt's model convention has it. The internal
// pointer is the one index() stored, and it is valid only until the next rebuild().
ClassModel::ItemNode* ClassModel::nodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<ItemNode*>(index.internalPointer())
                           : const_cast<ItemNode*>(&root_);
}

int ClassModel::columnCount(const QModelIndex&) const
{
    return 2;
}

int ClassModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 has children; without this check the class column would repeat the same
    // subtree.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    const ItemNode* node = nodeOf(parent);
    // Class rows list their properties as empty level-3 children.
    return node->level <= 2 ? node->children.size() : 0;
}

QModelIndex ClassModel::index(int row, int column, const QModelIndex& parent) const
{
    // hasIndex() checks row and column against rowCount() and columnCount(), so at(row) below
    // stays in range and a property row never yields children.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    return createIndex(row, column, nodeOf(parent)->children.at(row));
}

QModelIndex ClassModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    const ItemNode* node = nodeOf(index);
    ItemNode* parent = node->parent;
    // Top-level rows report an invalid parent, since the root itself is never given an index.
    if (!parent || parent == &root_)
        return QModelIndex();
    // A parent index uses column 0, matching the rule in rowCount() that children hang there.
    return createIndex(rowOf(parent), 0, parent);
}

QHash<int, QByteArray> ClassModel::roleNames() const
{
    QHash<int, QByteArray> roles = QAbstractItemModel::roleNames();
    roles.insert(LevelRole, "Level");
    roles.insert(NameRole, "Name");
    roles.insert(ClassRole, "Class");
    return roles;
}

QVariant ClassModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // Plain views ask for DisplayRole, so the column picks the matching named role. Other callers
    // can ask for the named roles directly, whatever the column.
    if (role == Qt::DisplayRole) {
        if (index.column() == 0)
            role = NameRole;
        else if (index.column() == 1)
            role = ClassRole;
        else
            return QVariant();
    }
    const ItemNode* node = nodeOf(index);
    switch (role) {
    case LevelRole:
        return node->level;
    case NameRole:
    case ClassRole:
        if (node->level == 1 || node->level == 2) {
            if (role == NameRole)
                return node->name;
            const auto* meta = static_cast<const QMetaObject*>(node->meta);
            return meta ? QString::fromLatin1(meta->className()) : QString();
        }
        // A property row takes its meaning from its row number in the parent's meta object. For a
        // QObject-derived class row 0 is the inherited objectName, shown with type QString.
        if (node->level == 3 && node->parent) {
            const auto* meta = static_cast<const QMetaObject*>(node->parent->meta);
            if (!meta || index.row() >= meta->propertyCount())
                return QVariant();
            const QMetaProperty p = meta->property(index.row());
            return QString::fromLatin1(role == NameRole ? p.name() : p.typeName());
        }
        return QVariant();
    default:
        return QVariant();
    }
}

// ---------------------------------------------------------------------------

CategoryModel::CategoryModel(QObject* parent) : QAbstractItemModel(parent) {}

namespace {

using Instances = QMap<QString, QSharedPointer<Category::Instance>>;

// This pair of overloads lets addObjects() walk maps of shared pointers and maps of raw pointers
// with the same code. Neither takes ownership.
template <class T>
QObject* asObject(const QSharedPointer<T>& p)
{
    return p.data();
}
template <class T>
QObject* asObject(T* p)
{
    return p;
}

// Adds a level-2 row for each non-null object and a level-3 row for each of its properties. The
// map key is stored unchanged as the node name because objectOf() later uses it to look the object
// up again.
template <class Map>
void addObjects(CategoryModel::ItemNode* node, const Map& map)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QObject* object = asObject(it.value());
        if (!object)
            continue;
        auto* child = new CategoryModel::ItemNode(2, it.key(), node);
        node->children.append(child);
        const QMetaObject* meta = object->metaObject();
        for (int i = 0; i < meta->propertyCount(); ++i)
            child->children.append(
                new CategoryModel::ItemNode(3, QString::fromLatin1(meta->property(i).name()), child));
    }
}

// Recurses through the sub-categories. A missing or null instance adds no row, which also leaves
// out everything below it. Functors, toggles, sources, buffers and sub-categories become siblings
// in that order, so the kind of a level-2 row has to be worked out from its name later.
void addInstance(CategoryModel::ItemNode* parent, const QString& key, const Instances& map)
{
    const auto instance = map.value(key);
    if (!instance)
        return;
    auto* node = new CategoryModel::ItemNode(1, key, parent);
    parent->children.append(node);
    addObjects(node, instance->functors);
    addObjects(node, instance->toggles);
    addObjects(node, instance->sources);
    addObjects(node, instance->buffers);
    for (auto it = instance->subCategories.cbegin(); it != instance->subCategories.cend(); ++it)
        addInstance(node, it.key(), instance->subCategories);
}

// The live instance a level-1 node names; lookups never add map entries.
Category::Instance* instanceOf(const CategoryModel::ItemNode* node)
{
    if (!node || node->level != 1 || !node->parent)
        return nullptr;
    // A node directly under the root is looked up in the global map; deeper ones first resolve
    // their parent. For a sub-category B in category A, the call for B resolves A globally and
    // then finds "B" in A's subCategories. A null at any step makes the whole result null.
    if (node->parent->level == 0)
        return Category::Instance::category_instances().value(node->name).data();
    Category::Instance* parent = instanceOf(node->parent);
    return parent ? parent->subCategories.value(node->name).data() : nullptr;
}

} // namespace

void CategoryModel::rebuild()
{
    beginResetModel();
    qDeleteAll(root_.children);
    root_.children.clear();
    const Instances& instances = Category::Instance::category_instances();
    for (auto it = instances.cbegin(); it != instances.cend(); ++it)
        addInstance(&root_, it.key(), instances);
    endResetModel();
}

// Finds the live object behind a level-2 row, or null if it or its category instance is gone. A
// name without a dot is a functor. Otherwise the text after the last dot chooses the map, while
// the lookup uses the full name: "f.inToggle" gives "inToggle", so toggles is searched for
// "f.inToggle". The tests are case-sensitive and run in order, so a part containing both "Toggle"
// and "Source" goes to toggles.
QObject* CategoryModel::objectOf(const ItemNode* node) const
{
    if (!node || node->level != 2)
        return nullptr;
    Category::Instance* instance = instanceOf(node->parent);
    if (!instance)
        return nullptr;
    const int dot = node->name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return instance->functors.value(node->name).data();
    const QString property = node->name.mid(dot + 1);
    if (property.contains(QLatin1String("Toggle")))
        return instance->toggles.value(node->name);
    if (property.contains(QLatin1String("Source")))
        return instance->sources.value(node->name);
    if (property.contains(QLatin1String("Buffer")))
        return instance->buffers.value(node->name);
    return nullptr;
}

CategoryModel::ItemNode* CategoryModel::nodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<ItemNode*>(index.internalPointer())
                           : const_cast<ItemNode*>(&root_);
}

int CategoryModel::columnCount(const QModelIndex&) const
{
    return 3;
}

// The result for an object row depends on the object still being alive, and index() relies on it
// through hasIndex(). Once the object is gone, no new indexes to its properties are handed out.
int CategoryModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    const ItemNode* node = nodeOf(parent);
    if (node->level == 2) {
        // The property rows exist as nodes; an object that is gone has none.
        return objectOf(node) ? node->children.size() : 0;
    }
    return node->level < 2 ? node->children.size() : 0;
}

QModelIndex CategoryModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    return createIndex(row, column, nodeOf(parent)->children.at(row));
}

QModelIndex CategoryModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    const ItemNode* node = nodeOf(index);
    ItemNode* parent = node->parent;
    if (!parent || parent == &root_)
        return QModelIndex();
    return createIndex(rowOf(parent), 0, parent);
}

QHash<int, QByteArray> CategoryModel::roleNames() const
{
    QHash<int, QByteArray> roles = QAbstractItemModel::roleNames();
    roles.insert(LevelRole, "Level");
    roles.insert(NameRole, "Name");
    roles.insert(ValueRole, "Value");
    roles.insert(ClassRole, "Class");
    return roles;
}

QVariant CategoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    if (role == Qt::DisplayRole) {
        if (index.column() == 0)
            role = NameRole;
        else if (index.column() == 1)
            role = ValueRole;
        else if (index.column() == 2)
            role = ClassRole;
        else
            return QVariant();
    }
    const ItemNode* node = nodeOf(index);
    switch (role) {
    case LevelRole:
        return node->level;
    case NameRole:
        return node->name;
    // Only property rows have a value. It is read from the object at the time of the call, so
    // repeated reads can differ without a rebuild.
    case ValueRole: {
        if (node->level != 3)
            return QVariant();
        QObject* object = objectOf(node->parent);
        if (!object)
            return QVariant();
        const QByteArray property = node->name.toLatin1();
        if (node->name == QLatin1String("exts") &&
            QString::fromLatin1(object->metaObject()->className())
                .contains(QLatin1String("InputFileToggle"))) {
            // A list is turned into one line of text here. toStringList() is empty when the value
            // does not convert, and the value is then tried as QList<QString>. Entries "a" and "b"
            // give "a, b, ".
            QString text;
            const QVariant value = object->property(property.constData());
            QStringList exts = value.toStringList();
            if (exts.isEmpty())
                exts = value.value<QList<QString>>();
            for (const QString& ext : exts)
                text += ext + QStringLiteral(", ");
            return text;
        }
        // A property of a type unknown to the meta-type system cannot be
        // read as a value (and reading it only logs a warning).
        const int i = object->metaObject()->indexOfProperty(property.constData());
        if (i < 0 || object->metaObject()->property(i).userType() == QMetaType::UnknownType)
            return QVariant();
        return object->property(property.constData());
    }
    case ClassRole: {
        // The level alone cannot tell a category from a sub-category, as both are 1; the parent
        // decides.
        if (node->level == 1)
            return node->parent == &root_ ? QStringLiteral("Category") : QStringLiteral("SubCategory");
        if (node->level == 2) {
            QObject* object = objectOf(node);
            return object ? QVariant(QString::fromLatin1(object->metaObject()->className())) : QVariant();
        }
        if (node->level == 3) {
            QObject* object = objectOf(node->parent);
            if (!object)
                return QVariant();
            const QMetaObject* meta = object->metaObject();
            // The property is found by name and not by row, because this tree stores property
            // names. A name the object does not have gives -1 and an empty value.
            const int i = meta->indexOfProperty(node->name.toLatin1().constData());
            return i < 0 ? QVariant() : QVariant(QString::fromLatin1(meta->property(i).typeName()));
        }
        return QVariant();
    }
    default:
        return QVariant();
    }
}
