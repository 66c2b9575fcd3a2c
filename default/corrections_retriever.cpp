/*
 * Requests the corrections from a sensor over plain TCP or TLS and passes the reply to a callback,
 * in up to three attempts per run. CorrectionsRetriever is the front: it keeps the connection
 * settings in the INI file, throttles calls and turns changed settings into restarts. RetrieverInt
 * is the engine: checkStart() copies the peer on the caller's thread, then getCorrections() runs
 * on the engine thread or inline. The two share the engine's atomics, such as succeeded_ and
 * stop_requested_. A callback and a net source must be set before a start, or checkStart() refuses
 * it.
 */
#include "default/corrections_retriever.h"

#include <Core/source.h>

#include <QDebug>
#include <QFile>
#include <QNetworkProxy>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

namespace zelto::nimbulo {

namespace {

// These keys are the format of the saved settings: renaming one makes values already stored under
// the old name unreachable.
const QString kModeKey = QStringLiteral("DorvoConnectionMode");
const QString kPrivateKeyKey = QStringLiteral("PrivateKeyPath");
const QString kClientCrtKey = QStringLiteral("ClientCrtPath");
const QString kCaCrtKey = QStringLiteral("CACrtPath");

// The local QSettings writes its change out when it is destroyed at the return.
void writeSetting(const QString& key, const QVariant& value)
{
    QSettings settings(dorvo::settingsPath(), QSettings::IniFormat);
    settings.setValue(key, value);
}

// Marks the calling thread as the one running the exchange, for the
// re-entrancy check of a restart asked for from inside the exchange.
class ExchangeOwner {
public:
    explicit ExchangeOwner(std::atomic<std::thread::id>& owner) : owner_(owner)
    {
        owner_.store(std::this_thread::get_id());
    }
    // A default thread id equals that of no running thread, so inExchangeOnThisThread() is false
    // everywhere once the exchange is over.
    ~ExchangeOwner() { owner_.store(std::thread::id()); }

private:
    std::atomic<std::thread::id>& owner_;
};

} // namespace

// ---------------------------------------------------------------------------
// RetrieverInt

RetrieverInt::RetrieverInt(DorvoCallback callback, QObject* parent)
    : QObject(parent), thread_(std::make_shared<QThread>()), callback_(std::move(callback))
{
    // From here on queued calls to this object run on the engine thread. Qt refuses to move an
    // object that has a parent, so the engine must be created without one.
    moveToThread(thread_.get());
    // Each start of the thread posts one getCorrections() to its event loop.
    connect(thread_.get(), &QThread::started, this, &RetrieverInt::getCorrections, Qt::QueuedConnection);
}

// The order matters: the stop request first makes a running exchange give up, quit() then ends the
// event loop, and wait() joins the thread before the members go away. A getCorrections() still to
// be run returns at its first check.
RetrieverInt::~RetrieverInt()
{
    stop_requested_.store(true);
    thread_->quit();
    thread_->wait();
    // A synchronous exchange elsewhere is waited for as well.
    std::lock_guard<std::mutex> lock(exchange_mutex_);
}

void RetrieverInt::setCallback(DorvoCallback callback)
{
    // Waits while consume() is inside the old callback, so a callback is not replaced during its
    // own call.
    std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
    callback_ = std::move(callback);
}

// A null pointer leaves that path as it is, which lets a caller change one path alone; a pointer
// to an empty string clears it.
void RetrieverInt::setPaths(const QString* privateKey, const QString* clientCrt, const QString* caCrt)
{
    std::lock_guard<std::mutex> lock(members_mutex_);
    if (privateKey)
        private_key_path_ = *privateKey;
    if (clientCrt)
        client_crt_path_ = *clientCrt;
    if (caCrt)
        ca_crt_path_ = *caCrt;
}

// Returns a copy taken under the lock, which stays valid when another thread calls setPaths()
// afterwards. The next two getters work the same way.
QString RetrieverInt::privateKeyPath() const
{
    std::lock_guard<std::mutex> lock(members_mutex_);
    return private_key_path_;
}

QString RetrieverInt::clientCrtPath() const
{
    std::lock_guard<std::mutex> lock(members_mutex_);
    return client_crt_path_;
}

QString RetrieverInt::caCrtPath() const
{
    std::lock_guard<std::mutex> lock(members_mutex_);
    return ca_crt_path_;
}

bool RetrieverInt::inExchangeOnThisThread() const
{
    return exchange_thread_.load() == std::this_thread::get_id();
}

// Decides on the caller's thread whether a run can start and takes a copy of the peer for it. On a
// false return address_ and port_ keep the values of the last good start.
bool RetrieverInt::checkStart()
{
    bool hasCallback = false;
    {
        // consume() holds this lock during the callback, so a start from another thread waits here
        // until the callback returns.
        std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
        hasCallback = bool(callback_);
    }
    if (!hasCallback) {
        qDebug() << "Internal Error: callback_ invalid!";
        return false;
    }
    NetSource* source = net_source_.load();
    if (!source) {
        qDebug() << "Internal Error: net_source_ invalid!";
        return false;
    }
    // Port 0 stands for no peer to connect to, and getCorrections() treats it the same way.
    if (source->dorvoPort == 0) {
        qDebug() << "dorvo Error: skip!";
        thread_running_.store(false);
        return false;
    }
    std::lock_guard<std::mutex> lock(members_mutex_);
    address_ = source->sensorAddress;
    port_ = source->dorvoPort;
    return true;
}

// Expects a checkStart() that returned true. In the threaded case the exchange follows from the
// started signal connected in the constructor; otherwise it runs right here and blocks the caller
// until its attempts are over.
void RetrieverInt::startChecked(bool forceThread)
{
    if (forceThread || asynchronous_.load()) {
        if (!thread_->isRunning())
            thread_->start(QThread::InheritPriority);
    } else {
        getCorrections();
    }
}

void RetrieverInt::start()
{
    if (!checkStart())
        return;
    startChecked(false);
    qDebug() << QThread::currentThread() << "start" << "CorrectionsRetriever";
}

// Joins the engine thread first, because only a finished thread can be started again and emit
// started. The caller is blocked until an exchange running there has ended.
void RetrieverInt::reStart()
{
    thread_->quit();
    thread_->wait();
    if (!checkStart())
        return;
    startChecked(false);
    qDebug() << QThread::currentThread() << "reStart" << "CorrectionsRetriever";
}

void RetrieverInt::reStartQueued()
{
    // The check runs before anything is queued, so the peer is copied while the caller still has a
    // valid source.
    if (stop_requested_.load() || !checkStart())
        return;
    // A running engine thread takes the exchange after the current one; an
    // idle one is started, and its start runs the exchange.
    if (thread_->isRunning())
        QMetaObject::invokeMethod(this, [this] { getCorrections(); }, Qt::QueuedConnection);
    else
        thread_->start(QThread::InheritPriority);
    qDebug() << QThread::currentThread() << "reStart" << "CorrectionsRetriever";
}

// Only emits the code; storing it in connection_error_ is left to the connected slot of
// CorrectionsRetriever.
void RetrieverInt::setDorvoConnectionError(int code)
{
    qDebug() << QThread::currentThread() << "setDorvoConnectionError" << code;
    emit dorvoConnectionErrorChanged(code);
}

// Holds the lock for the whole call, not just for reading the callback. With no callback set it
// returns false.
bool RetrieverInt::consume(char* data, std::size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
    return callback_ && callback_(data, length);
}

// Runs one exchange with its attempts on whichever thread calls it. exchange_mutex_ lets one
// exchange run at a time, and the peer comes from the copy made by checkStart().
void RetrieverInt::getCorrections()
{
    if (stop_requested_.load())
        return;
    std::lock_guard<std::mutex> exchangeLock(exchange_mutex_);
    // Checked again because the wait for the lock can be long, and the destructor may have asked
    // for a stop meanwhile.
    if (stop_requested_.load())
        return;
    // Declared after the lock and so destroyed before it is released: clearing the owner cannot
    // wipe the id of the next exchange.
    ExchangeOwner owner(exchange_thread_);
    thread_running_.store(true);

    QString address;
    std::uint16_t port = 0;
    {
        // The lock covers only the copy, so the path getters and setters are not held up by
        // network waits.
        std::lock_guard<std::mutex> lock(members_mutex_);
        address = address_;
        port = port_;
    }
    if (port == 0) { // never started through a checked start
        thread_running_.store(false);
        return;
    }
    qDebug() << QThread::currentThread() << "getCorrections" << "from remote ip=" << address
             << "dorvo port=" << port;

    // Read once, so all attempts of this run use the same timings.
    const dorvo::Waits waits = dorvo::Waits::current();
    int count = 0;
    // Gives at most three attempts: count is 0, 1 and 2 on entry, with a pause after the first and
    // the second. After the third it is 3, and the run ends without a pause. If succeeded_ is
    // already true on entry, no attempt is made.
    while (!succeeded_.load() && count <= 2) {
        qDebug() << "retrieve_count: " << count;
        attempt(address, port, waits);
        ++count;
        if (succeeded_.load())
            break;
        if (count > 2) {
            emit dorvoConnectionErrorChanged(connection_error_.load());
        } else if (!dorvo::pause(waits, stop_requested_)) {
            // A pause that returns false ends the run without a further report.
            break;
        }
    }
    thread_running_.store(false);
}

// Mode 0 connects in plain TCP, mode 1 over TLS with a CA file, and mode 2 adds a client
// certificate and its key. Any other mode returns without connecting or reporting. A stop request
// also leaves silently, since a shutdown is not a connection error.
void RetrieverInt::attempt(const QString& address, std::uint16_t port, const dorvo::Waits& waits)
{
    // Read once, so a mode changed by another thread takes effect at the next attempt and not
    // halfway through this one.
    const int mode = connection_mode_.load();
    // Goes through consume() rather than copying callback_, so the reply reaches the callback that
    // is set when the data arrives.
    const DorvoCallback consumer = [this](char* data, std::size_t length) { return consume(data, length); };
    const std::chrono::nanoseconds timeout(get_corrections_timeout_.load());
    // The cast drops fractions of a millisecond: 2,000,000,000 ns gives 2000, and 999,999 ns gives
    // 0.
    const qint64 timeoutMs = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();

    if (mode == 0) {
        QTcpSocket socket;
        // Connects directly, whatever proxy the application has set as its default.
        socket.setProxy(QNetworkProxy::NoProxy);
        int error = 0;
        QString errorText;
        if (!dorvo::connectWithin(socket, address, port, waits.socketWaitMs, &stop_requested_, false, error,
                                  errorText)) {
            if (stop_requested_.load())
                return;
            qDebug() << "DORVO connect error:" << QAbstractSocket::SocketError(error) << errorText;
            // Socket errors and the dorvo codes travel through the same signal and property.
            setDorvoConnectionError(error);
            return;
        }
        const int code = dorvo::exchange(socket, dorvo::kGetCorrections, timeoutMs, waits.plainChunkMs,
                                         waits, "DORVO write error:", consumer, &stop_requested_);
        if (stop_requested_.load())
            return;
        if (code == dorvo::kNoError) {
            qDebug() << " corrections retrieve success";
            // This flag is what ends the loop in getCorrections().
            succeeded_.store(true);
        } else {
            setDorvoConnectionError(code);
        }
        return;
    }
    if (mode != 1 && mode != 2)
        return;

    qDebug() << "SSL Version:" << QSslSocket::sslLibraryBuildVersionString();
    QSslSocket socket;
    // Starts from the configuration the socket already has, so the CA file adds to its
    // certificates and does not replace them.
    QSslConfiguration config = socket.sslConfiguration();
    const QString caPath = caCrtPath();
    // Missing files are found before connecting, which gives each of them an error code of its own
    // instead of a general handshake failure.
    if (!QFile::exists(caPath)) {
        qDebug() << "CA certificate not exist!";
        setDorvoConnectionError(dorvo::kCaMissing);
        return;
    }
    config.addCaCertificates(QSslCertificate::fromPath(caPath, QSsl::Pem));
    if (mode == 2) {
        const QString crtPath = clientCrtPath();
        if (!QFile::exists(crtPath)) {
            qDebug() << "Client certificate not exist!";
            setDorvoConnectionError(dorvo::kClientCrtMissing);
            return;
        }
        // Only the first certificate in the file is used. A file without a readable one gives an
        // empty list, and the connection then goes on without a client certificate.
        const QList<QSslCertificate> local = QSslCertificate::fromPath(crtPath, QSsl::Pem);
        if (!local.isEmpty())
            config.setLocalCertificate(local.first());
        const QString keyPath = privateKeyPath();
        if (!QFile::exists(keyPath)) {
            qDebug() << "Private key not exist!";
            setDorvoConnectionError(dorvo::kPrivateKeyMissing);
            return;
        }
        // The key's content is never logged; an unreadable key makes the
        // handshake fail and is reported with its socket error.
        QFile keyFile(keyPath);
        // Only an RSA key in PEM form is read here.
        if (keyFile.open(QIODevice::ReadOnly))
            config.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, QByteArray()));
    }
    // Has to be set before connecting, because the handshake uses the configuration the socket
    // holds at that time.
    socket.setSslConfiguration(config);
    // The peer's name is checked against the address the stream came from.
    socket.setPeerVerifyName(address);
    int error = 0;
    QString errorText;
    if (!dorvo::connectWithin(socket, address, port, waits.socketWaitMs, &stop_requested_, true, error,
                              errorText)) {
        if (stop_requested_.load())
            return;
        qDebug() << "DORVOS connect error:" << QAbstractSocket::SocketError(error) << errorText;
        setDorvoConnectionError(error);
        return;
    }
    // A large calibration needs more than the minimum over TLS as well.
    const qint64 payloadMs = std::max<qint64>(waits.minPayloadMs, timeoutMs);
    // payloadMs is the larger of the two limits: with a minimum of 5000, a timeout of 2000 gives
    // 5000 and one of 20000 gives 20000.
    const int code = dorvo::exchange(socket, dorvo::kGetCorrections, payloadMs, waits.tlsChunkMs, waits,
                                     "DORVOS write Error:", consumer, &stop_requested_);
    if (stop_requested_.load())
        return;
    if (code == dorvo::kNoError) {
        qDebug() << " corrections retrieve success";
        succeeded_.store(true);
    } else {
        setDorvoConnectionError(code);
    }
}

// ---------------------------------------------------------------------------
// CorrectionsRetriever

CorrectionsRetriever::CorrectionsRetriever(DorvoCallback callback, QObject* parent)
    : Functor(parent), retriever_int_(std::make_shared<RetrieverInt>(std::move(callback)))
{
    // Loads the saved settings straight into the engine, not through the public setters, which
    // would write them back and could start an exchange. A key that is absent leaves the default,
    // such as mode 0.
    QSettings settings(dorvo::settingsPath(), QSettings::IniFormat);
    if (settings.contains(kModeKey))
        retriever_int_->connection_mode_.store(settings.value(kModeKey).toInt());
    if (settings.contains(kPrivateKeyKey)) {
        const QString path = settings.value(kPrivateKeyKey).toString();
        retriever_int_->setPaths(&path, nullptr, nullptr);
    }
    if (settings.contains(kClientCrtKey)) {
        const QString path = settings.value(kClientCrtKey).toString();
        retriever_int_->setPaths(nullptr, &path, nullptr);
    }
    if (settings.contains(kCaCrtKey)) {
        const QString path = settings.value(kCaCrtKey).toString();
        retriever_int_->setPaths(nullptr, nullptr, &path);
    }
    // Carries errors raised by the engine to the slot that stores them and passes them on.
    connect(retriever_int_.get(), &RetrieverInt::dorvoConnectionErrorChanged, this,
            &CorrectionsRetriever::setDorvoConnectionError);
}

CorrectionsRetriever::CorrectionsRetriever(QObject* parent)
    : Functor(parent), retriever_int_(std::make_shared<RetrieverInt>(DorvoCallback()))
{
}

CorrectionsRetriever::~CorrectionsRetriever()
{
    // Set before the engine is released, so that a running exchange is already giving up when the
    // engine's destructor waits for it.
    retriever_int_->stop_requested_.store(true);
    if (retriever_int_->thread_running_.load())
        qDebug() << "CorrectionsRetriever destruct waiting for thread_running_:"
                 << retriever_int_->thread_running_.load();
    // The engine's destructor waits for its thread; the stop request ends a
    // pause between attempts at once.
    retriever_int_.reset();
}

// Starts a run for the first call of a burst. The gap is measured from the previous call, not from
// the last run: with a throttle of 1000 ms, calls at 0, 300 and 1200 ms re-arm only once, because
// 1200 - 300 is 900. The first call ever compares with the clock's epoch and so passes.
void CorrectionsRetriever::operator()()
{
    const Time now = std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
    if (now - last_call_ > std::chrono::milliseconds(dorvo::Waits::current().throttleMs)) {
        started_.store(false);
        retriever_int_->succeeded_.store(false);
    }
    last_call_ = now;
    // Tests and sets in one step, so later calls of the same burst find true and do nothing.
    if (!started_.exchange(true))
        retriever_int_->start();
}

// Keeps the bare pointer and takes no ownership. checkStart() reads through it, so the source must
// be alive whenever a start or restart is made.
void CorrectionsRetriever::setNetSource(NetSource* source)
{
    retriever_int_->net_source_.store(source);
}

void CorrectionsRetriever::setCallback(DorvoCallback callback)
{
    retriever_int_->setCallback(std::move(callback));
}

void CorrectionsRetriever::setAsynchronous(bool asynchronous)
{
    qDebug() << QThread::currentThread() << "setAsynchronous" << asynchronous;
    retriever_int_->asynchronous_.store(asynchronous);
}

void CorrectionsRetriever::setGetCorrectionsTimeout(std::chrono::nanoseconds timeout)
{
    retriever_int_->get_corrections_timeout_.store(timeout.count());
}

bool CorrectionsRetriever::hasSucceeded() const
{
    return retriever_int_->succeeded_.load();
}

int CorrectionsRetriever::dorvoConnectionMode() const
{
    return retriever_int_->connection_mode_.load();
}

int CorrectionsRetriever::dorvoConnectionError() const
{
    return retriever_int_->connection_error_.load();
}

// Stores before emitting, so a handler that reads the property sees the new code. A negative code
// is stored without a signal.
void CorrectionsRetriever::setDorvoConnectionError(int code)
{
    retriever_int_->connection_error_.store(code);
    if (code >= 0)
        emit dorvoConnectionErrorChanged(code);
}

// Tells whether the files the TLS mode needs are all chosen: three paths for mode 2, the CA alone
// for mode 1. Mode 0 gives false, so choosing a file in plain mode restarts nothing;
// setDorvoConnectionMode() handles mode 0 itself.
bool CorrectionsRetriever::restartRuleHolds() const
{
    const int mode = retriever_int_->connection_mode_.load();
    if (mode == 2)
        return !retriever_int_->clientCrtPath().isEmpty() && !retriever_int_->privateKeyPath().isEmpty() &&
               !retriever_int_->caCrtPath().isEmpty();
    if (mode == 1)
        return !retriever_int_->caCrtPath().isEmpty();
    return false;
}

void CorrectionsRetriever::restartEngine()
{
    // Lets the next operator() call start a run even within the throttle time.
    started_.store(false);
    // Receive paths reset the mode with their packets: their restart must
    // neither block them nor run the exchange on them. The same holds for a
    // restart asked for from inside an exchange (a consumer or an error
    // handler), which would otherwise wait for itself.
    if (QThread::currentThread() != thread() || retriever_int_->inExchangeOnThisThread())
        retriever_int_->reStartQueued();
    else
        retriever_int_->reStart();
}

void CorrectionsRetriever::setDorvoConnectionMode(int mode)
{
    // Setting the mode it already has costs one atomic exchange: no file write, no restart, no
    // signal.
    if (retriever_int_->connection_mode_.exchange(mode) == mode)
        return;
    writeSetting(kModeKey, mode);
    qDebug() << "dorvo connection mode: " << mode;
    if (mode == 0 || restartRuleHolds())
        restartEngine();
    emit dorvoConnectionModeChanged();
}

// Ignores a URL that is not a local file, for which toLocalFile() is empty, and a file that does
// not exist. The path is stored before the rule is checked, because the rule reads it back. Only
// the path is saved, not the key.
void CorrectionsRetriever::setRSAKeyPath(const QUrl& url)
{
    const QString path = url.toLocalFile();
    if (path.isEmpty() || !QFile::exists(path))
        return;
    retriever_int_->setPaths(&path, nullptr, nullptr);
    writeSetting(kPrivateKeyKey, path);
    qDebug() << "dorvos private key path: " << path;
    if (restartRuleHolds())
        restartEngine();
}

// In mode 2, with the key and CA paths already set, this choice completes the set and starts the
// exchange.
void CorrectionsRetriever::setClientCrtPath(const QUrl& url)
{
    const QString path = url.toLocalFile();
    if (path.isEmpty() || !QFile::exists(path))
        return;
    retriever_int_->setPaths(nullptr, &path, nullptr);
    writeSetting(kClientCrtKey, path);
    qDebug() << "dorvos client crt path: " << path;
    if (restartRuleHolds())
        restartEngine();
}

// In mode 1 this is the one path the restart rule asks for.
void CorrectionsRetriever::setCACrtPath(const QUrl& url)
{
    const QString path = url.toLocalFile();
    if (path.isEmpty() || !QFile::exists(path))
        return;
    retriever_int_->setPaths(nullptr, nullptr, &path);
    writeSetting(kCaCrtKey, path);
    qDebug() << "dorvos CA crt path: " << path;
    if (restartRuleHolds())
        restartEngine();
}

// Sets the mode directly, because setDorvoConnectionMode() would write the mode key again and
// restart the engine. Removing the keys makes the next construction fall back to the defaults.
void CorrectionsRetriever::clear()
{
    retriever_int_->connection_mode_.store(0);
    emit dorvoConnectionModeChanged();
    const QString empty;
    retriever_int_->setPaths(&empty, &empty, &empty);
    QSettings settings(dorvo::settingsPath(), QSettings::IniFormat);
    settings.remove(kCaCrtKey);
    settings.remove(kClientCrtKey);
    settings.remove(kPrivateKeyKey);
    settings.remove(kModeKey);
}

} // namespace zelto::nimbulo
