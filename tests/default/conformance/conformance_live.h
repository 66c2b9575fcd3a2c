#pragma once
// The program's controller with the real plug-in and category files, in the
// build tree laid out as installed: it listens for streams as the Listen
// for Data dialog asks it to.

#include <Core/category.h>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace zelto::nimbulo {
class CoreModel;
class DetectingLoaderBase;
}

namespace conformance {

class LiveProgram {
public:
    LiveProgram();
    // Ends the source threads, drops the stacks (their recordings close) and
    // the start-up instances.
    ~LiveProgram();
    LiveProgram(const LiveProgram&) = delete;
    LiveProgram& operator=(const LiveProgram&) = delete;

    // UDP on 127.0.0.1:port through the auto-detecting stream loader: no
    // fault-message port, no corrections retrieval; recordings go to
    // `recordDir` while the timeline records.
    // `prepare` sees the auto-detecting stream loader before it listens.
    void listenUdp(std::uint16_t port, const QString& recordDir,
                   void (*prepare)(zelto::nimbulo::DetectingLoaderBase*) = nullptr);

    bool started() const { return bool(model_); }
    // The timeline's switches.
    void setRecording(bool on);
    void setPlaying(bool on);

    // A stack under the start-up instance of the auto-detecting loaders.
    zelto::nimbulo::Category::Instance* stack(const QString& key) const;

    // Message boxes the program showed.
    QStringList messages;

private:
    std::unique_ptr<zelto::nimbulo::CoreModel> model_;
    QString previous_;
};

} // namespace conformance
