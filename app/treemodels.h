#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QString>

namespace zelto::nimbulo {
class Category;
}

// The processing-node framework as registered: the five bases with their
// classes, the categories with the classes they list, and each class's
// properties. Rebuilt as a whole (one model reset) by the dynamic panel.
class ClassModel : public QAbstractItemModel {
    Q_OBJECT

public:
    struct ItemNode {
        int level = 0;
        QString name;
        const void* meta = nullptr;
        ItemNode* parent = nullptr;
        QList<ItemNode*> children;

        ItemNode() = default;
        ItemNode(int l, QString n, const void* m, ItemNode* p)
            : level(l), name(std::move(n)), meta(m), parent(p)
        {
        }
        ~ItemNode() { qDeleteAll(children); }
        ItemNode(const ItemNode&) = delete;
        ItemNode& operator=(const ItemNode&) = delete;
    };

    enum Roles { LevelRole = 257, NameRole, ClassRole };

    explicit ClassModel(QObject* parent = nullptr);

    void rebuild();

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    ItemNode* nodeOf(const QModelIndex& index) const;
    ItemNode root_;
};

// The live category instances: their nodes, toggles, sources and buffers
// with the current values of their properties, and nested sub-instances.
// The tree holds names only; objects and values are looked up on each read.
class CategoryModel : public QAbstractItemModel {
    Q_OBJECT

public:
    struct ItemNode {
        int level = 0;
        QString name;
        ItemNode* parent = nullptr;
        QList<ItemNode*> children;

        ItemNode() = default;
        ItemNode(int l, QString n, ItemNode* p) : level(l), name(std::move(n)), parent(p) {}
        ~ItemNode() { qDeleteAll(children); }
        ItemNode(const ItemNode&) = delete;
        ItemNode& operator=(const ItemNode&) = delete;
    };

    enum Roles { LevelRole = 257, NameRole, ValueRole, ClassRole };

    explicit CategoryModel(QObject* parent = nullptr);

    void rebuild();

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    ItemNode* nodeOf(const QModelIndex& index) const;
    QObject* objectOf(const ItemNode* node) const;
    ItemNode root_;
};
