#pragma once

#include "listendialog.h"
#include "reception.h"
#include "timeline.h"

#include <Core/buffer.h>
#include <Core/category.h>
#include <Core/miscellany.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

class QThread;

namespace zelto::nimbulo {

class FileSource;
class NetSource;
class Functor;
class InputFileToggle;

// The controller's modal dialogs. An empty entry uses Qt's own dialog; tests
// and scripted runs put theirs in, so that nothing waits for a human.
struct CoreModelDialogs {
    // Shows the text; returns once it was acknowledged.
    std::function<void(const QString& text)> message;
    // Offers the class names in the given order; returns the chosen one, or
    // an empty text when the choice was cancelled.
    std::function<QString(const QStringList& classNames)> chooseFunctor;
    // Lets the user pick existing files under the name filter (entries
    // separated by ";;"), starting at the last path; empty when cancelled.
    std::function<QStringList(const QString& filter, const QString& lastPath)> openFiles;
    // The Listen for Data dialog: edits the fields (they hold its state
    // afterwards, also when cancelled); true when confirmed.
    std::function<bool(ListenFields& fields)> listen;
};

// The program's controller: reads the category files, keeps one task graph
// per time-cursor toggle of the live instances and runs them all whenever
// the timeline cursor moves; collects the tracks for the timeline and the
// render buffers for the scenes; counts and stops the source threads.
// GUI thread only, apart from the semaphore that source threads touch.
class CoreModel : public QObject {
    Q_OBJECT

public:
    explicit CoreModel(QObject* parent = nullptr);
    ~CoreModel() override;

    // Reads "./json/" and creates the start-up instances; called once.
    void init();

    // The About box's rich text.
    static QString aboutText();

    // Opens a file or folder with the input file toggle that handles it.
    void openFile(const QString& path);

    void setDialogs(CoreModelDialogs dialogs) { dialogs_ = std::move(dialogs); }
    const CoreModelDialogs& dialogs() const { return dialogs_; }

    // The input file toggles of the top-level instances (instances by name,
    // toggles by key).
    static QList<InputFileToggle*> inputFileToggles();
    // The Open File filter: one "(*.ext *.ext )" entry per toggle, ";;" between.
    static QString openFileFilter(const QList<InputFileToggle*>& toggles);
    // The toggles that handle a path: the longest extension that the path ends
    // with (case-sensitive, a plain suffix) wins; a folder matches every
    // extension. One entry per matching extension of that length.
    static QList<InputFileToggle*> matchingToggles(const QList<InputFileToggle*>& toggles,
                                                   const QString& path, bool isDir);
    // The chooser's order: fewer "." first, then plain text order.
    static QStringList chooserOrder(QStringList classNames);

    QList<RenderBuffer*> renderBuffers;
    Timeline* timeline = nullptr;
    Time cursor{};
    std::vector<std::shared_ptr<TaskGraph>> taskflows;
    Time lastExecution{};
    Time fpsTime{};
    std::int32_t frameCount = 0;
    bool singleSourceMode = true;

    // The Listen for Data dialog's address fields, kept for its next opening.
    std::string multicastAddress;
    std::string someIpSource;
    std::string serialPort;
    int addressFamily = 2;
    // What the last confirmed Listen for Data dialog held: its next opening
    // shows it again.
    std::optional<ListenFields> lastListenFields;

    // The dotted numbers of an address with leading zeros removed; empty
    // (after the message box) when a part is not a decimal number.
    std::string cleanIPAddress(const QString& text);

    // Opens the stream that the request describes, probes it on this thread
    // and, once a stream loader took it, starts its source threads.
    void listen(const ListenRequest& request);

private:
    // Shared with the source threads, so that one that outlives its bounded
    // wait never touches a freed semaphore.
    std::shared_ptr<QSemaphore> runningSourcesShare_ = std::make_shared<QSemaphore>(0);

public:
    // Its available count is the number of running source threads.
    QSemaphore& runningSources = *runningSourcesShare_;
    QSharedPointer<QTimer> openFileTimer;
    QSharedPointer<QTimer> listenNetTimer;

    // How long clearing waits for stopped source threads to end. A thread
    // keeps a share of the node it runs and of that node's stack, so the
    // stacks can go after that.
    static constexpr int kStopWaitLimitMs = 5000;

    // Source threads started and not yet finished (also those that have not
    // reached their first step).
    int startedSourceThreads() const;

    Q_INVOKABLE void openFileTimerStart();
    Q_INVOKABLE void listenNetTimerStart();

signals:
    void changed();
    void stopAllSource();

public slots:
    void CategoryInstanceChange();
    void onFileOpenAction(bool checked = false);
    void onNetListenAction(bool checked = false);
    void onTimelineCursorChange(zelto::Time t);
    void showMessageBox(const QString& text);
    void onAboutAction(bool checked = false);
    // A stream's thread ended (`live`: it counted as a live source).
    void onFinish(QThread* thread, bool live = true);
    void setLiving();
    void onShowControlPanel(bool show);
    void updateFps();
    void clear();

private:
    void runGraphs();
    void runDroppedCursor();
    void addInstanceGraphs(Category::Instance* instance);
    void addTaskTree(TaskGraph& graph, TaskGraph::Task predecessor, Functor* node,
                     QList<Functor*>& path);
    bool stopSourcesAndWait();
    bool waitForStop(const QList<QThread*>& threads, bool countSemaphore);
    void startFileSourceThread(const QSharedPointer<FileSource>& source);
    bool findNode(const QObject* node, QSharedPointer<Functor>& functor,
                  QSharedPointer<Category::Instance>& owner) const;
    // Stops the sources of the threads that run `node` and waits (bounded)
    // for those threads; false when one did not end in time.
    bool stopThreadsOfNode(const QObject* node);
    bool stopUdpStreamsOn(std::uint16_t port, std::uint16_t faultPort);
    // Starts one source thread of a stream: `body` runs between the
    // semaphore steps; `bodies` counts the stream's threads still to end,
    // the last one reports the source stopped.
    void startStreamThread(const QSharedPointer<NetSource>& source, QSharedPointer<Functor> node,
                           QSharedPointer<Category::Instance> stack,
                           std::function<void(NetSource&, Functor*)> body,
                           std::shared_ptr<std::atomic<int>> bodies, bool timeCritical,
                           QObject* moveAlong = nullptr);
    void listenUdp(const ListenRequest& r, const QSharedPointer<NetSource>& source,
                   const QSharedPointer<Functor>& probe, QObject* toggle);
    void listenTcp(const ListenRequest& r, const QSharedPointer<NetSource>& source,
                   const QSharedPointer<Functor>& probe, QObject* toggle);
    void listenSerial(const ListenRequest& r, const QSharedPointer<NetSource>& source,
                      const QSharedPointer<Functor>& probe, QObject* toggle);
    QString runChooser(const QStringList& classNames) const;
    QStringList runOpenFileDialog(const QString& filter, const QString& lastPath) const;

public:
    // The folder Open File starts in: the last file's, else the user's
    // documents folder (the working directory is the program's own).
    static QString openFileStartFolder(const QString& lastPath);

private:

    struct SourceThread {
        QThread* thread = nullptr;
        QPointer<QObject> node; // what the thread runs
        QSharedPointer<Source> source;
    };
    QList<SourceThread> sourceThreads_;
    CoreModelDialogs dialogs_;

    // Single-source mode replaces the loaded stacks only once a new source
    // was taken: while it is probed they are held out of their top
    // instances (so it gets stacks of its own), then dropped when it was
    // taken and put back when it was refused.
    struct HeldStacks {
        QSharedPointer<Category::Instance> top;
        QMap<QString, QSharedPointer<Category::Instance>> stacks;
    };
    // The top instances of the start-up categories in name order (null
    // where none was made).
    static QList<QSharedPointer<Category::Instance>> startupInstances();
    void holdStacks();
    // Stops every running source and removes the held stacks.
    void dropHeldStacks();
    // Puts the held stacks back, in place of any the refused probe made.
    void restoreHeldStacks();
    QList<HeldStacks> held_;
    int rebuilds_ = 0;
    int heldAtRebuild_ = 0;

    // A cursor that the 250 ms gate dropped, run once the gate opens.
    QTimer droppedCursorTimer_;
    bool cursorDropped_ = false;
};

} // namespace zelto::nimbulo

Q_DECLARE_METATYPE(QList<zelto::nimbulo::RenderBuffer*>)
