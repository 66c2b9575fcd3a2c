#pragma once

#include "default/default_export.h"
#include "default/dorvo_protocol.h"

#include <Core/functor.h>
#include <Core/miscellany.h>

#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

class QThread;

namespace zelto::nimbulo {

class NetSource;

// The engine of the corrections retriever: performs the exchange on a
// thread of its own (asynchronous) or inline on the caller's thread.
// Exchanges are serialised: a start while one runs waits for it.
class NIMBULO_DEFAULT_EXPORT RetrieverInt : public QObject {
    Q_OBJECT

public:
    explicit RetrieverInt(DorvoCallback callback, QObject* parent = nullptr);
    ~RetrieverInt() override;

    void start();
    void reStart();
    // A restart that never blocks the caller and never runs the exchange on
    // the caller's thread: the exchange is queued to the engine thread.
    void reStartQueued();
    void getCorrections();
    void setDorvoConnectionError(int code);

    // True when the calling thread is the one running the current exchange.
    bool inExchangeOnThisThread() const;

    std::atomic<bool> succeeded_{false};
    std::atomic<NetSource*> net_source_{nullptr};
    std::atomic<int> connection_mode_{0};
    std::atomic<int> connection_error_{dorvo::kNoError};
    std::atomic<bool> thread_running_{false};
    std::atomic<bool> stop_requested_{false};
    // Unset by the stacks until they configure a run: a restart before that
    // (a mode reset on a receive path) runs on the engine thread with the
    // shortest payload deadline any stack uses.
    std::atomic<bool> asynchronous_{true};
    std::atomic<std::chrono::nanoseconds::rep> get_corrections_timeout_{
        std::chrono::nanoseconds(std::chrono::milliseconds(2000)).count()};

    void setCallback(DorvoCallback callback);
    void setPaths(const QString* privateKey, const QString* clientCrt, const QString* caCrt);
    QString privateKeyPath() const;
    QString clientCrtPath() const;
    QString caCrtPath() const;

signals:
    void dorvoConnectionErrorChanged(int code);

private:
    bool checkStart();
    void startChecked(bool forceThread);
    // One connection attempt; reports its failure, sets succeeded_ on success.
    void attempt(const QString& address, std::uint16_t port, const dorvo::Waits& waits);
    bool consume(char* data, std::size_t length);

    std::shared_ptr<QThread> thread_;

    // Guards the callback and every call of it; recursive because a consumer
    // may ask for a restart, which checks the callback.
    mutable std::recursive_mutex callback_mutex_;
    DorvoCallback callback_;
    mutable std::mutex members_mutex_; // guards the paths and the peer
    QString private_key_path_, client_crt_path_, ca_crt_path_;
    // The peer, copied from the stream source by each start on the caller's
    // thread: a queued exchange never reads a source that may be gone.
    QString address_;
    std::uint16_t port_ = 0;

    std::mutex exchange_mutex_;
    std::atomic<std::thread::id> exchange_thread_{};
};

// The corrections retriever that the stacks hold and QML reaches through each
// frame render buffer: connection settings, throttled runs, the last error.
class NIMBULO_DEFAULT_EXPORT CorrectionsRetriever : public Functor {
    Q_OBJECT
    Q_PROPERTY(int dorvoConnectionMode READ dorvoConnectionMode WRITE setDorvoConnectionMode NOTIFY
                   dorvoConnectionModeChanged)
    Q_PROPERTY(int dorvoConnectionError READ dorvoConnectionError WRITE setDorvoConnectionError NOTIFY
                   dorvoConnectionErrorChanged)

public:
    Q_INVOKABLE explicit CorrectionsRetriever(zelto::nimbulo::DorvoCallback callback,
                                              QObject* parent = nullptr);
    Q_INVOKABLE explicit CorrectionsRetriever(QObject* parent = nullptr);
    ~CorrectionsRetriever() override;

    void operator()() override;

    void setNetSource(NetSource* source);
    void setCallback(DorvoCallback callback);
    void setAsynchronous(bool asynchronous);
    void setGetCorrectionsTimeout(std::chrono::nanoseconds timeout);
    bool hasSucceeded() const;

    int dorvoConnectionMode() const;
    void setDorvoConnectionMode(int mode);
    int dorvoConnectionError() const;

    // The engine, for tests that observe its state.
    RetrieverInt* engine() const { return retriever_int_.get(); }

signals:
    void dorvoConnectionModeChanged();
    void dorvoConnectionErrorChanged(int code);

public slots:
    void setDorvoConnectionError(int code);

public:
    Q_INVOKABLE void setRSAKeyPath(const QUrl& url);
    Q_INVOKABLE void setClientCrtPath(const QUrl& url);
    Q_INVOKABLE void setCACrtPath(const QUrl& url);
    Q_INVOKABLE void clear();

private:
    void restartEngine();
    bool restartRuleHolds() const;

    std::atomic<bool> started_{false};
    Time last_call_{};
    std::shared_ptr<RetrieverInt> retriever_int_;
};

} // namespace zelto::nimbulo
