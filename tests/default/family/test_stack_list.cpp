// The list of routed stacks against the category file and the core's
// registers: a stack that is listed but not declared (or not registered)
// would be recognised and then silently dropped by the routing.

#include <common/test_env.h>

#include <default/default_registration.h>
#include <default/default_stacks.h>
#include <default/routing.h>

#include <Core/registration.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace zelto::nimbulo;

namespace {

QJsonArray categoryFunctors(const QJsonArray& categories, const QString& name)
{
    for (const QJsonValue& entry : categories) {
        const QJsonObject object = entry.toObject();
        if (object.contains(name))
            return object.value(name).toObject().value(QStringLiteral("functors")).toArray();
    }
    return {};
}

QString shortName(const QMetaObject& meta)
{
    return QString::fromLatin1(meta.className()).section(QStringLiteral("::"), -1);
}

} // namespace

TEST(StackList, EveryListedStackIsDeclaredInTheCategoryFileAndRegistered)
{
    QFile file(::nimbulo::test::sourceDir() + QStringLiteral("/json/default.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonArray categories = root.value(QStringLiteral("categories")).toArray();
    ASSERT_FALSE(categories.isEmpty());

    Registration::classes.clear();
    regist_classes();
    int stacks = 0;
    DefaultStacks::forEach([&](auto tag) {
        using M = typename decltype(tag)::type;
        ++stacks;
        const QString category = routing::categoryName(M::kLidarName);
        const QJsonArray functors = categoryFunctors(categories, category);
        EXPECT_TRUE(functors.contains(shortName(M::Producer::staticMetaObject))) << category.toStdString();
        EXPECT_TRUE(functors.contains(shortName(M::Parser::staticMetaObject))) << category.toStdString();
        for (const QMetaObject* meta : {&M::FileLoader::staticMetaObject, &M::NetLoader::staticMetaObject,
                                        &M::Producer::staticMetaObject, &M::Parser::staticMetaObject})
            EXPECT_TRUE(Registration::classes.contains(QString::fromLatin1(meta->className())))
                << meta->className();
    });
    EXPECT_GE(stacks, 1);
    // The auto-detecting loaders' own category comes first and is loaded at start.
    EXPECT_FALSE(categoryFunctors(categories, QStringLiteral("DefaultPcapCategory")).isEmpty());
}
