/*
 * Connects the timeline to the process-wide category instances. init loads the JSON categories and
 * creates an instance for those marked init; a changed signal from one rebuilds the task graphs,
 * which run when the cursor moves or a redraw is asked for. Opening a file picks a toggle, lets
 * its node probe the source on the calling thread and then scans on a separate thread. Graphs and
 * buffer lists hold raw pointers into the instances, so they must be rebuilt when an instance tree
 * changes, and sources must be stopped before their stacks are released.
 */
#include "coremodel.h"

#include "app_paths.h"

#include <Core/category.h>
#include <Core/check.h>
#include <Core/functor.h>
#include <Core/registration.h>
#include <Core/toggle.h>
#include <Core/track_buffer.h>

#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace zelto::nimbulo {

namespace {

// The shortest time between two runs caused by cursor moves while the timeline skips execution, so
// about four runs a second at most.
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

// The shared references of a node and of the instance that holds it, found
// through the process-wide instance trees.
bool findShared(const QSharedPointer<Category::Instance>& instance, const QObject* node,
                QSharedPointer<Functor>& functor, QSharedPointer<Category::Instance>& owner)
{
    if (!instance)
        return false;
    // Compares addresses only, own functors before sub-instances, and stops at the first match.
    // The two output references stay untouched when nothing matches.
    for (const auto& f : instance->functors) {
        if (f.data() == node) {
            functor = f;
            owner = instance;
            return true;
        }
    }
    for (const auto& sub : instance->subCategories)
        if (findShared(sub, node, functor, owner))
            return true;
    return false;
}

} // namespace

CoreModel::CoreModel(QObject* parent) : QObject(parent)
{
    timeline = new Timeline(this);
    timeline->setCursorHandler([this](Time t) { onTimelineCursorChange(t); });
    timeline->setRedrawHandler([this] { runGraphs(); });
    // Both clocks start now, so with skipping on, a cursor move in the first 250 ms is deferred
    // like one that follows a run.
    lastExecution = wallNow();
    fpsTime = lastExecution;

    droppedCursorTimer_.setSingleShot(true);
    connect(&droppedCursorTimer_, &QTimer::timeout, this, &CoreModel::runDroppedCursor);

    // The dialog opens from the event loop, after the calling scene code.
    openFileTimer.reset(new QTimer(this));
    openFileTimer->setSingleShot(true);
    openFileTimer->setInterval(0);
    connect(openFileTimer.data(), &QTimer::timeout, this, [this] { onFileOpenAction(true); });
    // A zero interval lets the current event finish before the listen dialog blocks in its own
    // event loop.
    listenNetTimer.reset(new QTimer(this));
    listenNetTimer->setSingleShot(true);
    listenNetTimer->setInterval(0);
    connect(listenNetTimer.data(), &QTimer::timeout, this, [this] { onNetListenAction(true); });

    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    if (settings.contains(QStringLiteral("SingleSourceMode")))
        singleSourceMode = settings.value(QStringLiteral("SingleSourceMode")).toBool();
}

CoreModel::~CoreModel()
{
    droppedCursorTimer_.stop();
    openFileTimer->stop();
    listenNetTimer->stop();
    // Must come before the instances are released below, since the threads run nodes that live in
    // them.
    stopSourcesAndWait();
    // The threads that ended are deleted here: their queued onFinish dies
    // with this controller. One that outlived its bounded wait keeps what it
    // uses (node, stack, source, semaphore) and cannot be deleted while it
    // runs; it is left to end on its own.
    for (SourceThread& entry : sourceThreads_) {
        // isFinished can turn true slightly before the thread has left its last steps; the wait
        // covers that gap before the delete.
        if (entry.thread->isFinished() && entry.thread->wait(kStopWaitLimitMs)) {
            delete entry.thread;
        } else {
            qWarning() << "CoreModel: a source thread did not end in time; left to end on its own";
            entry.thread->disconnect(this);
        }
    }
    sourceThreads_.clear();

    // The instances have this controller as Qt parent but belong to the
    // shared pointers of the process-wide map: release them there, after
    // taking them out of the Qt tree, so that neither owner deletes twice.
    auto& instances = Category::Instance::category_instances();
    for (auto& instance : instances) {
        if (!instance)
            continue;
        // Without this, the release further down could emit changed into CategoryInstanceChange
        // while this object is being destroyed.
        disconnect(instance.data(), nullptr, this, nullptr);
        if (instance->parent() == this)
            instance->setParent(nullptr);
    }
    // These hold raw pointers to nodes and buffers, so they are emptied while the instances still
    // exist.
    taskflows.clear();
    renderBuffers.clear();
    timeline->trackBuffers().clear();
    // The map is emptied before the instances die, so a destructor that looks into it finds
    // nothing half destroyed.
    auto doomed = std::move(instances);
    instances.clear();
    doomed.clear();

    // Both handlers capture this controller, so they are removed before the timeline goes.
    timeline->setCursorHandler({});
    timeline->setRedrawHandler({});
    delete timeline;
    timeline = nullptr;
}

void CoreModel::init()
{
    Registration::classes.clear();
    Registration::categories.clear();

    const QDir dir(QStringLiteral("./json/"));
    // Sorted by name without regard to case, so the files load in the same order whatever order
    // the file system gives.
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
        // A repeated init replaces the earlier instance. It is disconnected first, so its release
        // does not start a rebuild halfway through the loop.
        if (auto old = instances.value(it.key())) {
            disconnect(old.data(), nullptr, this, nullptr);
            releaseShared(old, this);
        }
        instances.insert(it.key(), instance);
        // Connected after load, so filling the instance causes no rebuild; the single call after
        // the loop covers all of them.
        connect(instance.data(), &Category::Instance::changed, this,
                &CoreModel::CategoryInstanceChange);
    }

    CategoryInstanceChange();
}

void CoreModel::CategoryInstanceChange()
{
    // restoreHeldStacks compares this count with the one noted by holdStacks to learn whether a
    // rebuild happened in between.
    ++rebuilds_;
    // The lists are rebuilt from nothing, since entries may point to objects that are already gone
    // and must not be read.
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
    // The instance's track, whose live clip gives its own cursor.
    const TrackBuffer* track = nullptr;
    // Stops at the first track found; an instance without one passes a null track to cursorFor.
    for (auto it = instance->buffers.cbegin(); it != instance->buffers.cend() && !track; ++it)
        track = qobject_cast<TrackBuffer*>(it.value());
    // One graph per time cursor toggle. Its first task sets the cursor and the node tree hangs
    // below it, so the toggle is up to date before a node runs.
    for (auto it = instance->toggles.cbegin(); it != instance->toggles.cend(); ++it) {
        auto* toggle = qobject_cast<TimeCursorToggle*>(it.value());
        if (!toggle)
            continue;
        auto* node = qobject_cast<Functor*>(toggle->parent());
        auto graph = std::make_shared<TaskGraph>();
        // The cursor is read when the task runs: the graph is built once and
        // run for every later cursor. The timeline is not written while the
        // graphs run (the GUI thread waits for them).
        TaskGraph::Task cursorTask = graph->emplace(
            [this, toggle, track] { toggle->setTimeCursor(timeline->cursorFor(track, cursor)); });
        if (node) {
            // Carries the chain of nodes from the root to the current one through the recursion.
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

    // Comes after the instance's own buffers, so a parent's tracks stand before those of its
    // sub-instances in the timeline.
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
    // The task keeps a raw node pointer, so the graph must be dropped or rebuilt before the node
    // dies. With A leading to B and C, and both to D, the graph gets two tasks for D, one after B
    // and one after C, while the order of B and C stays open.
    TaskGraph::Task task = graph.emplace([node] { node->run(); });
    predecessor.precede(task);
    path.append(node);
    const QList<Functor*> successors = node->successors();
    for (Functor* successor : successors)
        if (successor)
            addTaskTree(graph, task, successor, path);
    // path lists ancestors only. Left in, D from the branch through B would trip the check when
    // reached again through C.
    path.removeLast();
}

void CoreModel::onTimelineCursorChange(Time t)
{
    // Setting the same time again runs nothing; a repaint at an unchanged cursor comes through the
    // redraw handler.
    if (t == cursor)
        return;
    // Stored even when the run is put off, so the later run reads the newest position.
    cursor = t;
    if (timeline->skipExecution()) {
        const Time now = wallNow();
        const Duration since = now - lastExecution;
        if (since < kExecutionGate) {
            // Dropped for now; the newest dropped cursor runs once the gate
            // opens, so the view never rests on an older position.
            cursorDropped_ = true;
            // With the last run 100 ms ago, 150 ms remain and the timer gets 151. The extra
            // millisecond makes up for the cast rounding down, which could otherwise fire the
            // timer before the gate opens.
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(kExecutionGate - since).count() + 1;
            // A running timer is left alone: restarting it at each move would put the run off for
            // as long as the cursor keeps moving.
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
    // An ordinary run in the meantime has already shown the newest cursor and cleared the flag.
    if (!cursorDropped_)
        return;
    // Counts as a gated run, so the next cursor move waits its full 250 ms from here.
    if (timeline->skipExecution())
        lastExecution = wallNow();
    runGraphs();
}

void CoreModel::runGraphs()
{
    // This run reads the current cursor, so a put-off one has nothing left to do.
    cursorDropped_ = false;
    droppedCursorTimer_.stop();
    Executor& executor = global_executor();
    for (const auto& graph : taskflows)
        executor.run(*graph);
    // The graphs are started together and this call blocks until they are done. The tasks read
    // cursor and timeline without a lock, which holds up only because this thread waits here.
    executor.wait_for_all();
    updateFps();
}

void CoreModel::updateFps()
{
    ++frameCount;
    const Time now = wallNow();
    // Reports the raw number of runs since the last report, not divided by the time passed: 30
    // runs in 1.2 s show as 30. Without runs nothing calls this, so the last number stays.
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

// Adds one live source; onFinish takes it off again when called with live set.
void CoreModel::setLiving()
{
    timeline->changeLiveSources(1);
    timeline->setLiving(true);
    timeline->setPlaying(true);
}

void CoreModel::onFinish(QThread* thread, bool live)
{
    if (live)
        timeline->changeLiveSources(-1);
    emit timeline->livingChanged();
    // A null thread updates the live state alone, as there is nothing to remove or delete.
    if (!thread)
        return;
    // The entry goes before the thread is deleted, because other methods read the thread of each
    // entry in this list.
    for (int i = 0; i < sourceThreads_.size(); ++i) {
        if (sourceThreads_[i].thread == thread) {
            sourceThreads_.removeAt(i);
            break;
        }
    }
    // finished is emitted from the thread's last steps: let it end fully.
    if (thread->wait(kStopWaitLimitMs))
        thread->deleteLater();
    else
        qWarning() << "CoreModel: a finished source thread did not end; not deleted";
}

int CoreModel::startedSourceThreads() const
{
    int n = 0;
    for (const SourceThread& entry : sourceThreads_)
        n += !entry.thread->isFinished();
    return n;
}

bool CoreModel::waitForStop(const QList<QThread*>& threads, bool countSemaphore)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // The semaphore is used as a counter: a source thread releases a permit when it starts and
        // takes one back when it ends, so the available permits are the sources still running.
        bool running = countSemaphore && runningSources.available() > 0;
        for (QThread* thread : threads)
            running = running || !thread->isFinished();
        if (!running)
            return true;
        // Tested after the state, so a stop seen in the last step still counts. The calling thread
        // sleeps between the tests and handles no events meanwhile.
        if (timer.elapsed() >= kStopWaitLimitMs)
            return false;
        QThread::msleep(kStopStepMs);
    }
}

bool CoreModel::stopSourcesAndWait()
{
    // A thread started by this controller counts from its start, before it
    // reaches its first step and enters the semaphore.
    QList<QThread*> started;
    for (const SourceThread& entry : sourceThreads_)
        if (!entry.thread->isFinished())
            started.append(entry.thread);
    // Returns before the signal is sent when nothing runs, so repeated calls cost little.
    if (runningSources.available() <= 0 && started.isEmpty())
        return true;
    // startFileSourceThread connects this signal to the stop slot of the source it starts.
    emit stopAllSource();
    if (waitForStop(started, true))
        return true;
    qWarning() << "clear:" << runningSources.available()
               << "source thread(s) did not stop in time; their stacks end with them";
    return false;
}

void CoreModel::openFileTimerStart()
{
    // Starting a waiting timer restarts it, so several requests within one event open one dialog.
    openFileTimer->start();
}

void CoreModel::listenNetTimerStart()
{
    listenNetTimer->start();
}

QList<InputFileToggle*> CoreModel::inputFileToggles()
{
    QList<InputFileToggle*> result;
    const auto& instances = Category::Instance::category_instances();
    for (auto it = instances.cbegin(); it != instances.cend(); ++it) {
        if (!it.value())
            continue;
        // Looks at the toggles of the top instances only; those in loaded stacks are not offered
        // for new files.
        const auto& toggles = it.value()->toggles;
        for (auto t = toggles.cbegin(); t != toggles.cend(); ++t)
            if (auto* toggle = qobject_cast<InputFileToggle*>(t.value()))
                result.append(toggle);
    }
    return result;
}

QString CoreModel::openFileFilter(const QList<InputFileToggle*>& toggles)
{
    QString filter;
    // One group per toggle, in Qt's name filter form: a toggle with ply and pcd followed by one
    // with las gives "(*.ply *.pcd );;(*.las )".
    for (InputFileToggle* toggle : toggles) {
        if (!filter.isEmpty())
            filter += QStringLiteral(";;");
        filter += QLatin1Char('(');
        const QList<QString> exts = toggle->exts();
        for (const QString& ext : exts)
            filter += QStringLiteral("*.") + ext + QLatin1Char(' ');
        filter += QLatin1Char(')');
    }
    return filter;
}

QList<InputFileToggle*> CoreModel::matchingToggles(const QList<InputFileToggle*>& toggles,
                                                   const QString& path, bool isDir)
{
    QList<InputFileToggle*> result;
    int longest = 0;
    // A folder goes to the toggles of the files it holds (a folder of PLY
    // frames to the one taking "ply"); one holding none of them matches
    // every extension.
    QStringList files;
    if (isDir)
        files = QDir(path).entryList(QDir::Files | QDir::NoDotAndDotDot);
    const auto heldInFolder = [&files](const QString& ext) {
        for (const QString& f : files)
            if (f.endsWith(ext, Qt::CaseSensitive))
                return true;
        return false;
    };
    // True once one toggle's extension is found in the folder; from then on, extensions not found
    // there are skipped.
    bool byContent = false;
    if (isDir)
        for (InputFileToggle* toggle : toggles)
            for (const QString& ext : toggle->exts())
                byContent = byContent || heldInFolder(ext);
    for (InputFileToggle* toggle : toggles) {
        const QList<QString> exts = toggle->exts();
        for (const QString& ext : exts) {
            if (!isDir && !path.endsWith(ext, Qt::CaseSensitive))
                continue;
            if (byContent && !heldInFolder(ext))
                continue;
            // The longest matching extension wins: for "scan.b.ply", "b.ply" with 5 characters
            // beats "ply" with 3. Equal lengths are all kept, so a toggle can be listed twice when
            // a folder matches two of its extensions; openFile merges such entries by class name.
            if (ext.size() > longest) {
                longest = ext.size();
                result.clear();
                result.append(toggle);
            } else if (ext.size() == longest) {
                result.append(toggle);
            }
        }
    }
    return result;
}

// Fewer dots first, then alphabetical: b.ply, ply, a.ply becomes ply, a.ply, b.ply.
// onNetListenAction orders extensions with it too and takes the first, so a change here also
// changes that default.
QStringList CoreModel::chooserOrder(QStringList classNames)
{
    std::stable_sort(classNames.begin(), classNames.end(), [](const QString& a, const QString& b) {
        const int da = a.count(QLatin1Char('.'));
        const int db = b.count(QLatin1Char('.'));
        return da != db ? da < db : a < b;
    });
    return classNames;
}

void CoreModel::onFileOpenAction(bool)
{
    const QString filter = openFileFilter(inputFileToggles());
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const QString lastPath = settings.value(QStringLiteral("LastFilePath")).toString();
    // Handlers set in dialogs_ take the place of the built-in dialogs here and in the other
    // prompts.
    const QStringList files = dialogs_.openFiles ? dialogs_.openFiles(filter, lastPath)
                                                 : runOpenFileDialog(filter, lastPath);
    for (const QString& file : files) {
        qDebug() << file;
        openFile(file);
        // Saved for each file whether or not it could be opened, so the last one chosen is where
        // the next dialog starts.
        settings.setValue(QStringLiteral("LastFilePath"), file);
    }
    settings.sync();
}

QStringList CoreModel::runOpenFileDialog(const QString& filter, const QString& lastPath) const
{
    // A parent that is not a widget gives null here, and the dialog then opens without an owner
    // window.
    QFileDialog dialog(qobject_cast<QWidget*>(parent()));
    const QPalette palette = QApplication::palette();
    dialog.setStyleSheet(QStringLiteral("background-color:") + palette.color(QPalette::Window).name() +
                         QStringLiteral(";selection-background-color:") +
                         palette.color(QPalette::Highlight).name() +
                         QStringLiteral(";alternate-background-color:") +
                         palette.color(QPalette::Highlight).name() + QStringLiteral(";"));
    dialog.setNameFilter(filter);
    // Native dialogs ignore Qt style sheets, so the colours above need Qt's own dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setDirectory(openFileStartFolder(lastPath));
    if (!lastPath.isEmpty())
        dialog.selectFile(lastPath);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString CoreModel::openFileStartFolder(const QString& lastPath)
{
    const QFileInfo last(lastPath);
    // Only the folder must still exist: a deleted file in an existing folder still opens the
    // dialog there.
    if (!lastPath.isEmpty() && last.absoluteDir().exists())
        return last.absolutePath();
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString CoreModel::runChooser(const QStringList& classNames) const
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Please specify the handling functor!"), &dialog));
    auto* combo = new QComboBox(&dialog);
    combo->addItems(classNames);
    layout->addWidget(combo);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    for (QWidget* w : {static_cast<QWidget*>(combo), static_cast<QWidget*>(ok),
                       static_cast<QWidget*>(cancel)})
        w->setStyleSheet(windowStyle());
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // Empty when there was nothing to choose from, which callers treat like a cancel.
    return combo->currentText();
}

void CoreModel::openFile(const QString& path)
{
    const bool isDir = QFileInfo(path).isDir();
    const QList<InputFileToggle*> candidates = matchingToggles(inputFileToggles(), path, isDir);
    // A path that no toggle takes is dropped without a message.
    if (candidates.isEmpty())
        return;

    // A guarded pointer, because the chooser runs an event loop in which the toggle may be
    // destroyed; it is tested again before use.
    QPointer<InputFileToggle> toggle = candidates.first();
    if (candidates.size() > 1) {
        // A later candidate of the same node class replaces an earlier one.
        QMap<QString, InputFileToggle*> byClass;
        for (InputFileToggle* candidate : candidates) {
            const QString name = candidate->parent()
                                     ? QString::fromLatin1(candidate->parent()->metaObject()->className())
                                     : QString();
            qDebug() << name;
            byClass.insert(name, candidate);
        }
        const QStringList names = chooserOrder(byClass.keys());
        const QString chosen = dialogs_.chooseFunctor ? dialogs_.chooseFunctor(names) : runChooser(names);
        if (chosen.isEmpty() || !byClass.contains(chosen))
            return;
        toggle = byClass.value(chosen);
    }

    if (!toggle)
        return;
    // The loaded stacks go only once the new file was taken.
    if (singleSourceMode)
        holdStacks();

    QSharedPointer<FileSource> source = toggle->newFileSource();
    source->playing = timeline->playingFlag();
    source->path = path;
    source->isDir = isDir;

    // The probe, on this thread: a node that accepts the file takes the
    // source over and becomes its parent.
    QSharedPointer<Functor> node;
    QSharedPointer<Category::Instance> owner;
    const auto& instances = Category::Instance::category_instances();
    // The shared references found here keep the node and its instance alive while the probe runs,
    // even if the instance tree changes under it.
    for (const auto& instance : instances)
        if (findShared(instance, toggle->parent(), node, owner))
            break;
    // A node found in an instance runs through its shared reference; one that belongs to no
    // instance runs through the plain pointer.
    if (node)
        node->run();
    else if (auto* plain = qobject_cast<Functor*>(toggle->parent()))
        plain->run();

    // A source that still has the toggle as parent was claimed by no node. A toggle that vanished
    // during the probe counts as a refusal too.
    if (!toggle || source->parent() == toggle.data()) {
        // Done before the message box, whose event loop can repaint the scene and should find the
        // earlier stacks back in place.
        restoreHeldStacks();
        showMessageBox(QStringLiteral("Invalid file! Unable to parse file: ") + source->path);
        return;
    }
    // The order matters: dropHeldStacks stops all running sources, so the new thread may start
    // only afterwards or it would be stopped with them.
    dropHeldStacks();
    startFileSourceThread(source);
}

void CoreModel::holdStacks()
{
    // Puts back stacks that an earlier attempt left held, so they are not mixed up with the ones
    // taken now.
    restoreHeldStacks();
    for (const auto& top : startupInstances()) {
        if (!top || top->subCategories.isEmpty())
            continue;
        // Moves the stacks aside without emitting changed: the graphs still point to them, and
        // held_ keeps them alive until they are dropped or restored.
        held_.append({top, std::move(top->subCategories)});
        top->subCategories.clear();
    }
    heldAtRebuild_ = rebuilds_;
}

void CoreModel::dropHeldStacks()
{
    if (held_.isEmpty())
        return;
    // Sources may still be running in the held stacks, so they get their chance to stop before the
    // references go.
    stopSourcesAndWait();
    // Moved to a local first, so a nested call triggered by the destruction finds nothing held and
    // returns.
    QList<HeldStacks> doomed = std::move(held_);
    held_.clear();
    for (HeldStacks& entry : doomed) {
        // The shared pointers own the stacks; the Qt parent is taken away so that it does not
        // delete them a second time.
        for (auto& stack : entry.stacks)
            if (stack)
                stack->setParent(nullptr);
        entry.stacks.clear();
        // Emitted once the old stacks are released, so the rebuild lists only what is left and
        // drops the graphs that pointed to them.
        if (entry.top)
            emit entry.top->changed();
    }
}

void CoreModel::restoreHeldStacks()
{
    if (held_.isEmpty())
        return;
    QList<HeldStacks> back = std::move(held_);
    held_.clear();
    for (HeldStacks& entry : back) {
        if (!entry.top)
            continue;
        // What the refused probe made under the top goes.
        auto made = std::move(entry.top->subCategories);
        // Detached from the Qt parent for the same reason as in dropHeldStacks.
        for (auto& stack : made)
            if (stack)
                stack->setParent(nullptr);
        made.clear();
        entry.top->subCategories = std::move(entry.stacks);
    }
    // A rebuild during the probe left the held stacks out of the graphs.
    if (rebuilds_ != heldAtRebuild_)
        CategoryInstanceChange();
}

bool CoreModel::findNode(const QObject* node, QSharedPointer<Functor>& functor,
                         QSharedPointer<Category::Instance>& owner) const
{
    const auto& instances = Category::Instance::category_instances();
    for (const auto& instance : instances)
        if (findShared(instance, node, functor, owner))
            return true;
    return false;
}

std::string CoreModel::cleanIPAddress(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    QStringList numbers;
    for (const QString& part : parts) {
        bool ok = false;
        // Fails for an empty part, as in "10..1", and for a number too large for the type.
        const long long value = part.toLongLong(&ok, 10);
        // Only decimal digits: no sign, no blanks.
        const bool digits = ok && std::all_of(part.cbegin(), part.cend(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        if (!digits) {
            showMessageBox(QStringLiteral("Invalid input for IP!"));
            return {};
        }
        numbers.append(QString::number(value));
    }
    return numbers.join(QLatin1Char('.')).toStdString();
}

void CoreModel::onNetListenAction(bool)
{
    QStringList productModels;
    QMap<QString, std::uint16_t> ports;
    QMap<QString, NetSource::TransferProtocol> protocols;
    QMap<QString, QString> hosts;
    QList<InputNetToggle*> toggles;
    const auto& instances = Category::Instance::category_instances();
    for (auto it = instances.cbegin(); it != instances.cend(); ++it) {
        if (!it.value())
            continue;
        for (auto t = it.value()->toggles.cbegin(); t != it.value()->toggles.cend(); ++t) {
            auto* toggle = qobject_cast<InputNetToggle*>(t.value());
            if (!toggle)
                continue;
            productModels.append(toggle->productModelName());
            const QList<QString> exts = toggle->exts();
            for (const QString& ext : exts) {
                // Toggles that share an extension overwrite each other, so the defaults of the
                // last one count.
                ports.insert(ext, toggle->defaultPort());
                protocols.insert(ext, toggle->defaultProtocol());
                hosts.insert(ext, toggle->defaultHostAddress());
            }
            toggles.append(toggle);
        }
    }
    const QStringList extensions = chooserOrder(ports.keys());
    // Only the first extension in chooser order is used from here on, for the default values as
    // well as for the choice of toggle.
    const QString ext = extensions.isEmpty() ? QString() : extensions.first();
    const QString recordDir =
        QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    const QString protocol = protocols.value(ext, NetSource::UDP) == NetSource::UDP ? QStringLiteral("UDP")
                                                                                   : QStringLiteral("TCP");

    ListenFields f;
    // Values from the last accepted dialog win over the toggle's defaults.
    if (lastListenFields) {
        f = *lastListenFields;
    } else {
        f.host = hosts.value(ext);
        f.udpPort = ports.value(ext, 0);
        f.faultPort = f.udpPort;
        f.dorvoPort = 9347;
    }
    f.productModels = productModels;
    // These three offer the stored value, or an example when none is stored; they take effect only
    // if their box is checked.
    f.multicast = multicastAddress.empty() ? QStringLiteral("239.0.0.1") : QString::fromStdString(multicastAddress);
    f.someIp = someIpSource.empty() ? QStringLiteral("10.23.1.111") : QString::fromStdString(someIpSource);
    f.serial = serialPort.empty() ? QStringLiteral("/dev/ttyUSB0") : QString::fromStdString(serialPort);
    // A cancelled dialog changes and checks nothing.
    if (!(dialogs_.listen ? dialogs_.listen(f) : runListenDialog(f)))
        return;

    ListenRequest r;
    // "Any" is a word of the dialog and not an address that QHostAddress could parse, so it is
    // handled before the parser.
    if (f.host == QStringLiteral("Any")) {
        r.host = QHostAddress(QHostAddress::Any);
    } else if (!r.host.setAddress(f.host)) {
        showMessageBox(QStringLiteral("Can't parse hostaddress from hostname: ") + f.host);
        return;
    }
    // Clamped before narrowing: 70000 becomes 65535, where a bare cast would wrap to 4464.
    r.udpPort = std::uint16_t(std::clamp(f.udpPort, 0, 65535));
    r.dorvoPort = std::uint16_t(std::clamp(f.dorvoPort, 0, 65535));
    r.faultPort = std::uint16_t(std::clamp(f.faultPort, 0, 65535));
    r.baudRate = f.baudRate;
    qDebug() << "dorvo port is" << r.dorvoPort;
    qDebug() << "baud rate is" << r.baudRate;
    multicastAddress = f.multicastChecked ? cleanIPAddress(f.multicast) : std::string();
    // Serial wins over the network protocol: mode 2 is serial, 1 a protocol other than UDP, and 0
    // UDP. Leaving the box unchecked also forgets the stored port.
    if (f.serialChecked) {
        serialPort = f.serial.toStdString();
        r.transferMode = 2;
    } else {
        serialPort.clear();
        r.transferMode = protocol != QStringLiteral("UDP") ? 1 : 0;
    }
    someIpSource = f.someIpChecked ? cleanIPAddress(f.someIp) : std::string();
    addressFamily = f.ipv6 ? 10 : 2;
    lastListenFields = f;
    // An address that was refused turns its box off for the next dialog, although the other fields
    // are kept.
    lastListenFields->multicastChecked = f.multicastChecked && !multicastAddress.empty();
    lastListenFields->someIpChecked = f.someIpChecked && !someIpSource.empty();

    QList<InputNetToggle*> candidates;
    for (InputNetToggle* toggle : toggles)
        if (toggle->isSupportedExt(ext))
            candidates.append(toggle);
    if (candidates.isEmpty())
        return;
    qDebug() << "--DEBUG: matched_toggle =" << candidates << ", and it's parent is"
             << candidates.first()->parent();
    QPointer<InputNetToggle> toggle = candidates.first();
    if (candidates.size() > 1) {
        QMap<QString, InputNetToggle*> byClass;
        // As with files, candidates of one node class share an entry and the later one replaces
        // the earlier.
        for (InputNetToggle* candidate : candidates)
            byClass.insert(candidate->parent()
                               ? QString::fromLatin1(candidate->parent()->metaObject()->className())
                               : QString(),
                           candidate);
        const QStringList names = chooserOrder(byClass.keys());
        const QString chosen = dialogs_.chooseFunctor ? dialogs_.chooseFunctor(names) : runChooser(names);
        if (chosen.isEmpty() || !byClass.contains(chosen))
            return;
        toggle = byClass.value(chosen);
    }
    if (!toggle)
        return;

    r.toggle = toggle;
    r.extension = ext;
    r.recordDir = recordDir;
    r.multicastAddress = multicastAddress;
    r.someIpSource = someIpSource;
    r.serialPort = serialPort;
    r.addressFamily = addressFamily;
    // The loaded stacks go only once a sensor's stream was taken.
    if (singleSourceMode)
        holdStacks();
    listen(r);
    // Returns at once when nothing is held any more; otherwise the earlier stacks come back.
    restoreHeldStacks();
}

void CoreModel::startFileSourceThread(const QSharedPointer<FileSource>& source)
{
    // The node that claimed the source in the probe. Without one, the thread below starts, runs
    // nothing and ends.
    QObject* claimer = source->parent();
    QSharedPointer<Functor> node;
    QSharedPointer<Category::Instance> stack;
    findNode(claimer, node, stack);
    if (claimer && !node && qobject_cast<Functor*>(claimer))
        qWarning() << "openFile: the node that took" << source->path
                   << "belongs to no instance; it is not run";

    // Never two threads on one node: an earlier source that the node still
    // runs is stopped, and its thread waited for, before the new one starts.
    QList<QThread*> sameNode;
    for (const SourceThread& entry : sourceThreads_) {
        // The first test keeps out entries whose node is gone or never existed, which would
        // otherwise equal a null claimer.
        if (entry.node && entry.node == claimer && !entry.thread->isFinished()) {
            if (entry.source)
                entry.source->stop();
            sameNode.append(entry.thread);
        }
    }
    // The semaphore is left out of this wait, because sources on other nodes may go on running.
    if (!sameNode.isEmpty() && !waitForStop(sameNode, false)) {
        qWarning() << "openFile: the earlier source of the node did not stop in time;"
                   << source->path << "is not scanned";
        // Nothing will run it: whoever waits for it to stop need not wait.
        source->stop();
        source->setStopped(true);
        return;
    }

    // Shared with the thread, so one that outlives this controller can still take its permit back.
    std::shared_ptr<QSemaphore> semaphore = runningSourcesShare_;
    // The lambda holds its own references to source, node and stack, which keep them alive while
    // it runs. It is mutable so that it can let go of node and stack before its end.
    QThread* thread = QThread::create([source, node, stack, semaphore]() mutable {
        source->setStopped(false);
        semaphore->release();
        if (node)
            node->run();
        // The node and its stack go before the thread reports its end, so
        // that an instance tree removed meanwhile is freed (on its own
        // thread) now rather than with the thread object.
        node.reset();
        stack.reset();
        // Takes back the permit released at the start, so the count falls before the source
        // reports that it stopped.
        semaphore->acquire();
        source->setStopped(true);
    });
    // A file scan is no live source: the timeline keeps its play button.
    connect(thread, &QThread::finished, this, [this, thread] { onFinish(thread, false); });
    connect(this, &CoreModel::stopAllSource, source.data(), &Source::stop);
    // Listed before the start, so a stop request that comes right after still finds the thread.
    sourceThreads_.append({thread, QPointer<QObject>(claimer), source});
    emit timeline->livingChanged();
    thread->start(QThread::InheritPriority);
}

QList<QSharedPointer<Category::Instance>> CoreModel::startupInstances()
{
    QList<QSharedPointer<Category::Instance>> result;
    const auto& instances = Category::Instance::category_instances();
    const QStringList names = Registration::categories.keys();
    for (const QString& name : names) {
        const auto category = Registration::categories.value(name);
        // The entry is null when a category marked init has no instance in the map, so callers
        // test for it.
        if (category && category->init)
            result.append(instances.value(name));
    }
    return result;
}

void CoreModel::clear()
{
    for (const auto& instance : startupInstances()) {
        // Stops the sources before each instance is cleared; once nothing runs, this returns
        // immediately.
        stopSourcesAndWait();
        if (instance)
            instance->clearSubCategories();
    }
}

void CoreModel::showMessageBox(const QString& text)
{
    // A message handler replaces the box, so nothing blocks here; otherwise exec holds the caller
    // until the box is closed.
    if (dialogs_.message) {
        dialogs_.message(text);
        return;
    }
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
    // Set explicitly, so the tags in aboutText are rendered without relying on Qt to detect them.
    box.setTextFormat(Qt::RichText);
    box.setText(aboutText());
    box.exec();
}

} // namespace zelto::nimbulo
