// The list of routed stacks against the category file and the core's
// registers: a stack that is listed but not declared (or not registered)
// would be recognised and then silently dropped by the routing.

#include <common/test_env.h>

#include <default/default_registration.h>
#include <default/default_stacks.h>
#include <default/routing.h>

#include <Core/registration.h>

#include <zelto/recognisers.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace zelto::nimbulo;

namespace {

// Each entry of the array is an object keyed by category name, and the first one holding the name
// wins. An unknown name gives an empty array, so a later contains() is false and the check fails
// instead of crashing.
QJsonArray categoryFunctors(const QJsonArray& categories, const QString& name)
{
    for (const QJsonValue& entry : categories) {
        const QJsonObject object = entry.toObject();
        if (object.contains(name))
            return object.value(name).toObject().value(QStringLiteral("functors")).toArray();
    }
    return {};
}

// A file that cannot be opened or parsed gives an empty array, which the caller has to reject.
QJsonArray defaultCategories()
{
    QFile file(::nimbulo::test::sourceDir() + QStringLiteral("/json/default.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("categories")).toArray();
}

// Keeps what follows the last "::", because the category file lists functors without their
// namespace.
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

    // Emptied first, so that entries left by another test in the same process cannot stand in for
    // ones regist_classes() fails to make.
    Registration::classes.clear();
    regist_classes();
    int stacks = 0;
    // The lambda is instantiated once for each listed traits type; the tag carries only the type.
    DefaultStacks::forEach([&](auto tag) {
        using M = typename decltype(tag)::type;
        ++stacks;
        const QString category = routing::categoryOf<M>();
        const QJsonArray functors = categoryFunctors(categories, category);
        EXPECT_TRUE(functors.contains(shortName(M::Producer::staticMetaObject))) << category.toStdString();
        EXPECT_TRUE(functors.contains(shortName(M::Parser::staticMetaObject))) << category.toStdString();
        // All four classes have to be registered, under their full names, but only producer and
        // parser are looked up among the category's functors above.
        for (const QMetaObject* meta : {&M::FileLoader::staticMetaObject, &M::NetLoader::staticMetaObject,
                                        &M::Producer::staticMetaObject, &M::Parser::staticMetaObject})
            EXPECT_TRUE(Registration::classes.contains(QString::fromLatin1(meta->className())))
                << meta->className();
    });
    // With an empty list the lambda would never run and the test would pass without checking
    // anything.
    EXPECT_GE(stacks, 1);
    // The auto-detecting loaders' own category comes first and is loaded at start.
    EXPECT_FALSE(categoryFunctors(categories, QStringLiteral("DefaultPcapCategory")).isEmpty());
}

// A model the recognisers know but no listed stack takes is recognised and
// then dropped; a stack whose model has no recogniser is never routed to.
TEST(StackList, EveryRecognisedModelHasAListedStackWithItsCategory)
{
    const QJsonArray categories = defaultCategories();
    ASSERT_FALSE(categories.isEmpty());
    const std::vector<zelto::Recogniser> rules = zelto::registeredRecognisers();
    // Without rules the loop below would check nothing.
    ASSERT_FALSE(rules.empty());

    for (const zelto::Recogniser& rule : rules) {
        int stacks = 0;
        DefaultStacks::forEach([&](auto tag) {
            using M = typename decltype(tag)::type;
            // Leaves the lambda for this stack only; forEach goes on with the next one.
            if (std::find(std::begin(M::kModels), std::end(M::kModels), rule.model) == std::end(M::kModels))
                return;
            ++stacks;
            const QJsonArray functors = categoryFunctors(categories, routing::categoryOf<M>());
            EXPECT_TRUE(functors.contains(shortName(M::Producer::staticMetaObject))) << rule.name;
            EXPECT_TRUE(functors.contains(shortName(M::Parser::staticMetaObject))) << rule.name;
        });
        // Exactly one stack may take a model: 0 means its packets are recognised for nobody, 2
        // that two stacks claim the same packets.
        EXPECT_EQ(stacks, 1) << rule.name << " is taken by " << stacks << " listed stacks";
    }

    // The opposite direction: each model a stack lists needs a rule. The loop above starts from
    // the rules and cannot notice a listed model that has none.
    DefaultStacks::forEach([&](auto tag) {
        using M = typename decltype(tag)::type;
        for (zelto::LirvanModel model : M::kModels) {
            const bool recognised = std::any_of(rules.begin(), rules.end(),
                                                [&](const zelto::Recogniser& r) { return r.model == model; });
            EXPECT_TRUE(recognised) << M::kLidarName << " lists model " << int(model) << " that no rule recognises";
        }
    });
}
