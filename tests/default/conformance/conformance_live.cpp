/*
 * Runs the program's model in the build tree and feeds it a UDP stream on loopback. The
 * constructor moves the process into the build directory and starts the model with dialogs that
 * answer at once; listenUdp finds the stream loader among the category's functors and has the
 * model listen through it; the destructor takes this down again. If the directory change fails no
 * model is made, so started() must hold before listenUdp, setRecording or setPlaying is called.
 */
#include "conformance_live.h"

#include "app_fixtures.h"
#include "common/test_env.h"
#include "conformance_support.h"
#include "coremodel.h"
#include "reception.h"

#include <default/data_paths.h>
#include <default/default_pcap_net_loader.h>

#include <Core/toggle.h>

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QSettings>

#include <gtest/gtest.h>

namespace conformance {

using namespace zelto::nimbulo;

namespace {

Category::Instance* top()
{
    return Category::Instance::category_instances().value("DefaultPcapCategory").data();
}

} // namespace

LiveProgram::LiveProgram() : previous_(QDir::currentPath())
{
    // The program's folder + "/../": json/ and lib/ of the build tree.
    if (!QDir::setCurrent(::nimbulo::test::buildDir())) {
        ADD_FAILURE() << "no build tree at " << qPrintable(::nimbulo::test::buildDir());
        return;
    }
    model_ = std::make_unique<CoreModel>();
    CoreModelDialogs dialogs;
    dialogs.message = [this](const QString& text) { messages.append(text); };
    dialogs.chooseFunctor = [](const QStringList&) { return QString(); };
    model_->setDialogs(dialogs);
    model_->init();
}

LiveProgram::~LiveProgram()
{
    // The model is cleared but kept until no source is live and no source thread remains, since
    // the wait itself reads it. A timeout is an EXPECT, so the rest of the teardown still runs.
    if (model_) {
        model_->clear();
        const bool ended = spinUntil([this] {
            return model_->timeline->liveSources() == 0 && model_->startedSourceThreads() == 0;
        });
        EXPECT_TRUE(ended) << "the source threads ended after the stream was cleared";
        model_.reset();
    }
    // No event loop is running here, so objects given to deleteLater are deleted by sending their
    // posted events by hand.
    apptest::clearInstances();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QSettings(settingsFilePath(), QSettings::IniFormat).clear();
    QDir::setCurrent(previous_);
}

void LiveProgram::listenUdp(std::uint16_t port, const QString& recordDir,
                            void (*prepare)(DetectingLoaderBase*))
{
    // A failed ASSERT returns from this method only; the calling test goes on and must check what
    // it needs, such as stack().
    Category::Instance* t = top();
    ASSERT_TRUE(t) << "json/default.json starts the auto-detecting loaders";
    DefaultPcapNetLoader* probe = nullptr;
    for (const auto& f : t->functors)
        if (auto* l = qobject_cast<DefaultPcapNetLoader*>(f.data()))
            probe = l;
    ASSERT_TRUE(probe);
    if (prepare)
        prepare(probe);
    ListenRequest r;
    r.toggle = probe->inputNetToggle();
    r.extension = QStringLiteral("pcap");
    r.recordDir = recordDir;
    r.transferMode = 0;
    r.host = QHostAddress(QStringLiteral("127.0.0.1"));
    r.udpPort = port;
    r.faultPort = port;
    r.dorvoPort = 0;
    model_->listen(r);
}

void LiveProgram::setRecording(bool on)
{
    model_->timeline->setRecording(on);
}

void LiveProgram::setPlaying(bool on)
{
    model_->timeline->setPlaying(on);
}

// Null when the category has no start-up instance or holds no stack under the key.
Category::Instance* LiveProgram::stack(const QString& key) const
{
    Category::Instance* t = top();
    return t ? t->subCategories.value(key).data() : nullptr;
}

} // namespace conformance
