#include "coremodel.h"

#include "app_paths.h"

#include <Core/category.h>
#include <Core/check.h>
#include <Core/functor.h>
#include <Core/registration.h>
#include <Core/toggle.h>
#include <Core/track_buffer.h>

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPalette>
#include <QSettings>
#include <QThread>

#include <chrono>

namespace zelto::nimbulo {

namespace {

constexpr Duration kExecutionGate = std::chrono::milliseconds(250);
constexpr Duration kFpsPeriod = std::chrono::seconds(1);
constexpr int kStopStepMs = 30;

const int registerTypes = [] {
    qRegisterMetaType<RenderBuffer*>();
    qRegisterMetaType<QList<RenderBuffer*>>();
    qRegisterMetaType<TrackBuffer*>();
    qRegisterMetaType<QList<TrackBuffer*>>();
    return 0;
}();

Time wallNow()
{
    return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

QString windowStyle()
{
    return QStringLiteral("background-color:") +
           QApplication::palette().color(QPalette::Window).name() + QStringLiteral(";");
}

} // namespace

CoreModel::CoreModel(QObject* parent) : QObject(parent)
{
    timeline = new Timeline(this);
    timeline->setCursorHandler([this](Time t) { onTimelineCursorChange(t); });
    lastExecution = wallNow();
    fpsTime = lastExecution;

    droppedCursorTimer_.setSingleShot(true);
    connect(&droppedCursorTimer_, &QTimer::timeout, this, &CoreModel::runDroppedCursor);

    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    if (settings.contains(QStringLiteral("SingleSourceMode")))
        singleSourceMode = settings.value(QStringLiteral("SingleSourceMode")).toBool();
}

CoreModel::~CoreModel()
{
    droppedCursorTimer_.stop();
    stopSourcesAndWait();

    // The instances have this controller as Qt parent but belong to the
    // shared pointers of the process-wide map: release them there, after
    // taking them out of the Qt tree, so that neither owner deletes twice.
    auto& instances = Category::Instance::category_instances();
    for (auto& instance : instances) {
        if (!instance)
            continue;
        disconnect(instance.data(), nullptr, this, nullptr);
        if (instance->parent() == this)
            instance->setParent(nullptr);
    }
    taskflows.clear();
    renderBuffers.clear();
    timeline->trackBuffers().clear();
    auto doomed = std::move(instances);
    instances.clear();
    doomed.clear();

    timeline->setCursorHandler({});
    delete timeline;
    timeline = nullptr;
}

void CoreModel::init()
{
    Registration::classes.clear();
    Registration::categories.clear();

    const QDir dir(QStringLiteral("./json/"));
    const QStringList files =
        dir.entryList({QStringLiteral("*.json"), QStringLiteral("*.JSON")},
                      QDir::Files | QDir::CaseSensitive, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : files) {
        const auto categories = Category::loadCategories(dir.filePath(name));
        for (auto it = categories.cbegin(); it != categories.cend(); ++it)
            Registration::regist(it.key(), it.value());
    }

    auto& instances = Category::Instance::category_instances();
    for (auto it = Registration::categories.cbegin(); it != Registration::categories.cend(); ++it) {
        if (!it.value() || !it.value()->init)
            continue;
        auto instance = makeSharedObject(new Category::Instance(this));
        instance->load(it.value(), 0);
        if (auto old = instances.value(it.key())) {
            disconnect(old.data(), nullptr, this, nullptr);
            releaseShared(old, this);
        }
        instances.insert(it.key(), instance);
        connect(instance.data(), &Category::Instance::changed, this,
                &CoreModel::CategoryInstanceChange);
    }

    CategoryInstanceChange();
}

void CoreModel::CategoryInstanceChange()
{
    timeline->trackBuffers().clear();
    renderBuffers.clear();
    taskflows.clear();

    const auto& instances = Category::Instance::category_instances();
    for (auto it = instances.cbegin(); it != instances.cend(); ++it)
        if (it.value())
            addInstanceGraphs(it.value().data());

    emit changed();
}

void CoreModel::addInstanceGraphs(Category::Instance* instance)
{
    for (auto it = instance->toggles.cbegin(); it != instance->toggles.cend(); ++it) {
        auto* toggle = qobject_cast<TimeCursorToggle*>(it.value());
        if (!toggle)
            continue;
        auto* node = qobject_cast<Functor*>(toggle->parent());
        auto graph = std::make_shared<TaskGraph>();
        // The cursor is read when the task runs: the graph is built once and
        // run for every later cursor.
        TaskGraph::Task cursorTask = graph->emplace([this, toggle] { toggle->setTimeCursor(cursor); });
        if (node) {
            QList<Functor*> path;
            addTaskTree(*graph, cursorTask, node, path);
        }
        taskflows.push_back(std::move(graph));
    }

    for (auto it = instance->buffers.cbegin(); it != instance->buffers.cend(); ++it) {
        if (auto* track = qobject_cast<TrackBuffer*>(it.value()))
            timeline->trackBuffers().append(track);
        else if (auto* render = qobject_cast<RenderBuffer*>(it.value()))
            renderBuffers.append(render);
    }

    for (auto it = instance->subCategories.cbegin(); it != instance->subCategories.cend(); ++it)
        if (it.value())
            addInstanceGraphs(it.value().data());
}

void CoreModel::addTaskTree(TaskGraph& graph, TaskGraph::Task predecessor, Functor* node,
                            QList<Functor*>& path)
{
    // A node reached along two paths runs once per path; a successor link
    // back into its own path would never end.
    NIMBULO_CHECK(!path.contains(node));
    TaskGraph::Task task = graph.emplace([node] { node->run(); });
    predecessor.precede(task);
    path.append(node);
    const QList<Functor*> successors = node->successors();
    for (Functor* successor : successors)
        if (successor)
            addTaskTree(graph, task, successor, path);
    path.removeLast();
}

void CoreModel::onTimelineCursorChange(Time t)
{
    if (t == cursor)
        return;
    cursor = t;
    if (timeline->skipExecution()) {
        const Time now = wallNow();
        const Duration since = now - lastExecution;
        if (since < kExecutionGate) {
            // Dropped for now; the newest dropped cursor runs once the gate
            // opens, so the view never rests on an older position.
            cursorDropped_ = true;
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(kExecutionGate - since).count() + 1;
            if (!droppedCursorTimer_.isActive())
                droppedCursorTimer_.start(static_cast<int>(remaining));
            return;
        }
        lastExecution = now;
    }
    runGraphs();
}

void CoreModel::runDroppedCursor()
{
    if (!cursorDropped_)
        return;
    if (timeline->skipExecution())
        lastExecution = wallNow();
    runGraphs();
}

void CoreModel::runGraphs()
{
    cursorDropped_ = false;
    droppedCursorTimer_.stop();
    Executor& executor = global_executor();
    for (const auto& graph : taskflows)
        executor.run(*graph);
    executor.wait_for_all();
    updateFps();
}

void CoreModel::updateFps()
{
    ++frameCount;
    const Time now = wallNow();
    if (now - fpsTime > kFpsPeriod) {
        fpsTime = now;
        timeline->setFps(frameCount);
        frameCount = 0;
    }
}

void CoreModel::onShowControlPanel(bool show)
{
    timeline->setControlPanelDisplayed(show);
}

void CoreModel::setLiving()
{
    timeline->changeLiveSources(1);
    timeline->setLiving(true);
    timeline->setPlaying(true);
}

void CoreModel::onFinish(QThread* thread)
{
    timeline->changeLiveSources(-1);
    emit timeline->livingChanged();
    if (!thread)
        return;
    // finished is emitted from the thread's last steps: let it end fully.
    thread->wait();
    thread->deleteLater();
}

bool CoreModel::stopSourcesAndWait()
{
    if (runningSources.available() <= 0)
        return true;
    emit stopAllSource();
    QElapsedTimer timer;
    timer.start();
    while (runningSources.available() > 0) {
        if (timer.elapsed() >= kStopWaitLimitMs) {
            qWarning() << "clear:" << runningSources.available()
                       << "source thread(s) did not stop in time; their stacks end with them";
            return false;
        }
        QThread::msleep(kStopStepMs);
    }
    return true;
}

void CoreModel::clear()
{
    auto& instances = Category::Instance::category_instances();
    const QStringList names = Registration::categories.keys();
    for (const QString& name : names) {
        const auto category = Registration::categories.value(name);
        if (!category || !category->init)
            continue;
        stopSourcesAndWait();
        if (auto instance = instances.value(name))
            instance->clearSubCategories();
    }
}

void CoreModel::showMessageBox(const QString& text)
{
    QMessageBox box;
    box.setPalette(QApplication::palette());
    box.setStyleSheet(windowStyle());
    box.setText(text);
    box.exec();
}

QString CoreModel::aboutText()
{
    return QStringLiteral("<h1>Nimbulo</h1>"
                          "<p>Version %1</p>"
                          "<p>%2 The Nimbulo developers</p>"
                          "<p>A viewer for lidar captures and live sensor streams.</p>")
        .arg(QCoreApplication::applicationVersion(), QString(QChar(0x00A9)));
}

void CoreModel::onAboutAction(bool)
{
    QMessageBox box;
    box.setPalette(QApplication::palette());
    box.setStyleSheet(windowStyle());
    box.setWindowTitle(QStringLiteral("About Nimbulo 2"));
    box.setTextFormat(Qt::RichText);
    box.setText(aboutText());
    box.exec();
}

} // namespace zelto::nimbulo
