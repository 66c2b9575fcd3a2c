#pragma once

#include "timeline.h"

#include <Core/buffer.h>
#include <Core/category.h>
#include <Core/miscellany.h>

#include <QList>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

class QThread;

namespace zelto::nimbulo {

class Functor;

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

    QList<RenderBuffer*> renderBuffers;
    Timeline* timeline = nullptr;
    Time cursor{};
    std::vector<std::shared_ptr<TaskGraph>> taskflows;
    Time lastExecution{};
    Time fpsTime{};
    std::int32_t frameCount = 0;
    bool singleSourceMode = true;
    // Its available count is the number of running source threads.
    QSemaphore runningSources{0};

    // How long clearing waits for stopped source threads to end. A thread
    // keeps a share of the node it runs, so the stacks can go after that.
    static constexpr int kStopWaitLimitMs = 5000;

signals:
    void changed();
    void stopAllSource();

public slots:
    void CategoryInstanceChange();
    void onTimelineCursorChange(zelto::Time t);
    void showMessageBox(const QString& text);
    void onAboutAction(bool checked = false);
    void onFinish(QThread* thread);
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

    // A cursor that the 250 ms gate dropped, run once the gate opens.
    QTimer droppedCursorTimer_;
    bool cursorDropped_ = false;
};

} // namespace zelto::nimbulo

Q_DECLARE_METATYPE(QList<zelto::nimbulo::RenderBuffer*>)
