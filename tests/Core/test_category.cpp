/*
 * Tests how category files are read, how instances build nodes from them, and how malformed files
 * stop the program. The fixture empties the static registries, writes JSON into a temporary
 * directory and loads the test plug-in through it, so the classes come from the same route the
 * program uses. Later tests build a Category::Instance tree on those entries and check its keys,
 * its ownership and its change signals. The malformed cases run as death tests, matching the text
 * of the check that fails.
 */
#include <Core/buffer.h>
#include <Core/category.h>
#include <Core/functor.h>
#include <Core/registration.h>
#include <Core/toggle.h>
#include <Core/track_buffer.h>

#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelto::nimbulo;

namespace {

const QString kPlugin = QStringLiteral(NIMBULO_TEST_PLUGIN);
// Classes are registered under their full names, which a file's namespace and functor entry must
// add up to.
const QString kProducer = QStringLiteral("zelto::nimbulo::TestProducer");
const QString kLoader = QStringLiteral("zelto::nimbulo::TestFileLoader");

// Registration's tables are static and outlive a test, so they are emptied first; otherwise an
// entry left by an earlier test could satisfy a lookup that should fail.
class CategoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        Registration::classes.clear();
        Registration::categories.clear();
    }
    void TearDown() override { Category::Instance::category_instances().clear(); }

    // The file is closed and flushed when f goes out of scope, so the caller can open the returned
    // path at once.
    QString write(const QString& name, const QByteArray& text)
    {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }

    // Loads the plug-in through a category file and registers its categories,
    // as start-up does.
    QMap<QString, QSharedPointer<Category>> loadStandard()
    {
        // The repeated TestProducer and Model entries are deliberate input for the numbering
        // checks, and Spaced splits the class name differently between namespace and functor.
        const QByteArray text = QStringLiteral(R"({
            "shared-binary": "%1",
            "namespace": "zelto::nimbulo::",
            "categories": [
                {"Top": {"init": true, "functors": ["TestProducer", "TestProducer", "TestFileLoader"],
                         "sub_categories": ["Model", "Model"],
                         "connections": [["TestProducer0", "TestFileLoader0"]]}},
                {"Model": {"functors": ["TestProducer"]}},
                {"Spaced": {"namespace": "zelto::", "functors": ["nimbulo::TestProducer"]}}
            ]})").arg(kPlugin).toUtf8();
        auto categories = Category::loadCategories(write("a.json", text));
        // addSubCategory() is given a bare name, so the categories must be in the registry before
        // an instance is built.
        for (auto it = categories.begin(); it != categories.end(); ++it)
            Registration::regist(it.key(), it.value());
        return categories;
    }

    QTemporaryDir dir_;
};

} // namespace

TEST_F(CategoryTest, ReadsFileLoadsPluginAndKeysEntries)
{
    const auto categories = loadStandard();
    ASSERT_TRUE(Registration::classes.value(kProducer));
    ASSERT_EQ(categories.keys(), (QStringList{"Model", "Spaced", "Top"}));

    const auto top = categories["Top"];
    EXPECT_TRUE(top->init);
    EXPECT_FALSE(categories["Model"]->init);
    // The number counts repeats of one name: two TestProducer entries become 0 and 1, while
    // TestFileLoader starts again at 0. Connections refer to these keys.
    EXPECT_EQ(top->functors.keys(),
              (QStringList{"TestFileLoader0", "TestProducer0", "TestProducer1"}));
    EXPECT_EQ(top->functors["TestProducer1"], Registration::classes[kProducer]);
    EXPECT_EQ(top->sub_categories.keys(), (QStringList{"Model0", "Model1"}));
    EXPECT_EQ(top->sub_categories["Model1"], "Model");
    ASSERT_EQ(top->connections.size(), 1);
    EXPECT_EQ(top->connections[0], qMakePair(QString("TestProducer0"), QString("TestFileLoader0")));
    // A category's own namespace replaces the file's.
    EXPECT_EQ(categories["Spaced"]->functors.value("nimbulo::TestProducer0"),
              Registration::classes[kProducer]);

    // A later file without a library may name classes registered earlier.
    const auto more = Category::loadCategories(
        write("b.json", R"({"namespace": "zelto::nimbulo::", "categories": [{"Again": {"functors": ["TestProducer"]}}]})"));
    // The second file names no library, so this passes because loadStandard() has already
    // registered TestProducer.
    EXPECT_TRUE(more.contains("Again"));
}

TEST_F(CategoryTest, InstanceCreatesNodesAndFilesWhatTheyExpose)
{
    loadStandard();
    Category::Instance instance;
    // The second argument ends up in the node keys: 0 gives the class name followed by "0". File
    // loaders add "s" and a counter, as in "0s0".
    instance.load(Registration::categories["Top"], 0);

    // The class listed twice gives one node; file loaders are numbered.
    EXPECT_EQ(instance.functors.keys(),
              (QStringList{kLoader + "0s0", kProducer + "0"}));
    Functor* producer = instance.functors[kProducer + "0"].data();
    ASSERT_TRUE(producer);
    EXPECT_EQ(producer->parent(), &instance);

    // A filed object's key is its node's key, a dot and the property name, so equal properties of
    // different nodes stay apart.
    EXPECT_EQ(instance.toggles.keys(),
              (QStringList{kLoader + "0s0.inputFileToggle", kProducer + "0.timeCursorToggle"}));
    EXPECT_TRUE(qobject_cast<TimeCursorToggle*>(instance.toggles[kProducer + "0.timeCursorToggle"]));
    // Writable properties and objects of other kinds are not filed.
    EXPECT_EQ(instance.buffers.keys(),
              (QStringList{kLoader + "0s0.testClip", kProducer + "0.testRender",
                           kProducer + "0.testTrack"}));
    EXPECT_TRUE(instance.sources.isEmpty());

    // addFunctor of a taken name returns the node already there ...
    EXPECT_EQ(instance.addFunctor(Registration::classes[kProducer], 0), producer);
    // ... but every file loader added is a new node.
    Functor* second = instance.addFunctor(Registration::classes[kLoader], 0);
    ASSERT_TRUE(second);
    EXPECT_EQ(instance.functors.value(kLoader + "0s1").data(), second);
    // The counter after "s" runs separately for each number: 0 has reached "0s1", yet 2368 begins
    // at "2368s0".
    Functor* other = instance.addFunctor(Registration::classes[kLoader], 2368);
    EXPECT_EQ(instance.functors.value(kLoader + "2368s0").data(), other);

    // Turns a raw node pointer into the shared pointer that owns it; null gives a null result.
    EXPECT_EQ(instance.sharedFunctor(second).data(), second);
    EXPECT_TRUE(instance.sharedFunctor(nullptr).isNull());
}

TEST_F(CategoryTest, SubInstancesAreFoundCreatedClearedAndForwardChanges)
{
    loadStandard();
    Category::Instance top;
    QSignalSpy topChanged(&top, &Category::Instance::changed);

    // Clearing an instance with no children must stay silent, or listeners would react to nothing.
    top.clearSubCategories();
    EXPECT_EQ(topChanged.count(), 0);

    Category::Instance* sub = top.addSubCategory("Model", 2368);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->parent(), &top);
    EXPECT_EQ(top.subCategories.keys(), QStringList{"Model2368"});
    EXPECT_TRUE(sub->functors.contains(kProducer + "2368"));
    // Name and number together identify a child: 2368 again returns the same one, while 2369 makes
    // another. None of these calls emits changed.
    EXPECT_EQ(top.addSubCategory("Model", 2368), sub);
    EXPECT_NE(top.addSubCategory("Model", 2369), sub);
    EXPECT_EQ(topChanged.count(), 0);

    emit sub->changed();
    EXPECT_EQ(topChanged.count(), 1);

    // An unknown category creates nothing and registers nothing.
    EXPECT_EQ(top.addSubCategory("NoSuchCategory", 1), nullptr);
    EXPECT_FALSE(Registration::categories.contains("NoSuchCategory"));

    // A node of the tree is found from the top.
    Functor* deep = sub->functors.first().data();
    // The node belongs to sub, not to top, so the lookup has to descend into the children.
    EXPECT_EQ(top.sharedFunctor(deep).data(), deep);

    top.clearSubCategories();
    EXPECT_TRUE(top.subCategories.isEmpty());
    // One signal was forwarded from sub and the second comes from clearing a non-empty set.
    EXPECT_EQ(topChanged.count(), 2);
}

// A QObject parent deletes its children, and an instance is the parent of its nodes. A node that
// someone still shares must therefore be detached before the instance goes, or the holder would be
// left with a dangling pointer.
TEST_F(CategoryTest, NodeSharedByAThreadOutlivesItsInstance)
{
    loadStandard();
    // QPointer becomes null when its object is deleted, so the test can detect an early delete
    // without touching freed memory.
    QPointer<Functor> watched;
    QSharedPointer<Functor> held;
    {
        auto top = makeSharedObject(new Category::Instance);
        Category::Instance* sub = top->addSubCategory("Model", 1);
        held = sub->functors.first();
        watched = held.data();
        // Drops the last reference to top; sub is its child and goes with it, leaving held as the
        // node's owner.
        top.reset();
        ASSERT_FALSE(watched.isNull()) << "the instance freed a node that is still shared";
        EXPECT_EQ(held->parent(), nullptr);
    }
    held.reset();
    // No event loop runs between the reset and this check, so the node has to be deleted
    // immediately, not queued.
    EXPECT_TRUE(watched.isNull());
}

TEST_F(CategoryTest, RegistrationReplacesEntriesOfTheSameName)
{
    // Two different meta-objects are used so that the lookup shows which registration won.
    Registration::regist("x", &Functor::staticMetaObject);
    Registration::regist("x", &QObject::staticMetaObject);
    EXPECT_EQ(Registration::classes.value("x"), &QObject::staticMetaObject);
    auto a = QSharedPointer<Category>::create();
    auto b = QSharedPointer<Category>::create();
    Registration::regist("c", a);
    Registration::regist("c", b);
    EXPECT_EQ(Registration::categories.value("c"), b);
}

TEST(Functor, BaseRunDoesNothingAndSuccessorsKeepDuplicates)
{
    Functor a, b;
    a.run();
    a.addSuccessor(&b);
    a.addSuccessor(&b);
    EXPECT_EQ(a.successors(), (QList<Functor*>{&b, &b}));
    // Reading through the property system also checks that the list type survives the trip through
    // QVariant.
    const QVariant v = a.property("successors");
    EXPECT_EQ(v.value<QList<Functor*>>().size(), 2);
}

// ---------------------------------------------------------------------------
// A malformed category file stops the program with the failed check's text.

namespace {

// One bad file and the condition expected to reject it. name becomes part of the test's name, so
// it has to stay alphanumeric; check is plain text, escaped later.
struct MalformedCase {
    const char* name;
    const char* json; // %1 is replaced by the test plug-in's path
    const char* check;
};

// Puts a backslash before regex characters, so "size() == 2" becomes "size\(\) == 2" and the
// brackets match literally.
std::string regexEscape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// An entry should be valid for the checks that run before its own, otherwise an earlier one stops
// the program and the pattern misses. CategoryTwoKeys, for instance, gives both keys a proper
// functors array so that the count is what fails.
const MalformedCase kMalformed[] = {
    {"NotJson", "this is not json", "json_doc.isObject()"},
    {"ArrayDocument", "[1, 2]", "json_doc.isObject()"},
    {"MissingLibrary", R"({"shared-binary": "/nonexistent/libNope.so", "categories": []})", "regist_classes"},
    {"LibraryWithoutEntry", R"({"shared-binary": "libQt5Core.so.5", "categories": []})", "regist_classes"},
    {"NoCategories", R"({"namespace": ""})", "json_obj[\"categories\"].isArray()"},
    {"CategoryNotObject", R"({"categories": [3]})", "category_value.isObject()"},
    {"CategoryTwoKeys", R"({"categories": [{"A": {"functors": []}, "B": {"functors": []}}]})",
     "category_obj.count() == 1"},
    {"FunctorsMissing", R"({"categories": [{"A": {}}]})", "category_body[\"functors\"].isArray()"},
    {"UnknownClass", R"({"shared-binary": "%1", "categories": [{"A": {"functors": ["Nope"]}}]})",
     "Registration::classes[functor_class_name]"},
    {"NoInvokableConstructor",
     R"({"shared-binary": "%1", "namespace": "zelto::nimbulo::", "categories": [{"A": {"functors": ["TestNoConstructor"]}}]})",
     "Registration::classes[functor_class_name]->constructorCount()"},
    {"ConnectionOfThree",
     R"({"categories": [{"A": {"functors": [], "connections": [["a", "b", "c"]]}}]})",
     "connection_array.size() == 2"},
    {"ConnectionNotStrings", R"({"categories": [{"A": {"functors": [], "connections": [["a", 1]]}}]})",
     "connection_array[0].isString() && connection_array[1].isString()"},
};

// GoogleTest finds this overload by the argument's type and prints the case name; without it the
// struct would be shown as raw bytes.
void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

class MalformedCategoryFile : public ::testing::TestWithParam<MalformedCase> {};

} // namespace

TEST_P(MalformedCategoryFile, StopsWithTheCheckText)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // replace() suits cases without a %1, where arg() would print a warning about the missing
    // marker.
    f.write(QString::fromUtf8(GetParam().json).replace("%1", kPlugin).toUtf8());
    // f is still in scope, so it is closed by hand to get the text onto disk before the death test
    // reads it.
    f.close();
    // Matching the check's text and source file means that dying for another reason, such as a
    // crash, does not pass.
    const std::string pattern = "ASSERT: \"" + regexEscape(GetParam().check) + "\" in file Core/category\\.cpp";
    // The statement runs in a child process, so the abort does not end the test program.
    EXPECT_DEATH(Category::loadCategories(path), pattern);
}

// The lambda replaces the default numeric suffix, giving names that end in "/NotJson" instead of
// "/0".
INSTANTIATE_TEST_SUITE_P(Cases, MalformedCategoryFile, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

// Stands apart from the table because those cases first write a file, while here the path must not
// exist.
TEST(MalformedCategoryFileMissing, StopsWhenTheFileCannotBeOpened)
{
    EXPECT_DEATH(Category::loadCategories("/nonexistent/dir/x.json"),
                 "ASSERT: \"file\\.isOpen\\(\\)\" in file Core/category\\.cpp.*loadCategories");
}
