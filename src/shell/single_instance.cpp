#include "shell/single_instance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <chrono>
#include <optional>

#include "core/files/file_ops.h"

namespace ombrix {

namespace {

using namespace std::chrono_literals;

constexpr auto kAnswerWait = 5000ms;
constexpr const char* kShow = "show\n";
constexpr const char* kToggle = "toggle\n";
constexpr const char* kHide = "hide\n";
constexpr const char* kPing = "ping\n";
constexpr const char* kAnswer = "ok\n";

const char* request_line(InstanceAction action) {
    switch (action) {
        case InstanceAction::show:
            return kShow;
        case InstanceAction::toggle:
            return kToggle;
        case InstanceAction::hide:
            return kHide;
    }
    return kPing;
}

std::optional<InstanceAction> action_of(const QByteArray& line) {
    if (line == kShow) return InstanceAction::show;
    if (line == kToggle) return InstanceAction::toggle;
    if (line == kHide) return InstanceAction::hide;
    return std::nullopt;
}

QString lock_path(const std::filesystem::path& data_dir) { return QString::fromStdString((data_dir / "instance.lock").string()); }

// Sockets belong in the session's runtime folder; a socket path is limited to about 100 bytes, so the
// data folder is named there by a hash. Without a runtime folder (macOS) the socket sits in the data folder.
QString socket_path(const std::filesystem::path& data_dir) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const auto hash = QCryptographicHash::hash(QByteArray::fromStdString(data_dir.string()), QCryptographicHash::Sha256);
        return runtime + "/ombrix-" + QString::fromLatin1(hash.toHex().left(16)) + ".socket";
    }
    return QString::fromStdString((data_dir / "instance.socket").string());
}

// Sends the request to the running instance and waits for its answer.
bool hand_over(const QString& path, const char* request) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(1000)) return false;
    socket.write(request);
    if (!socket.waitForBytesWritten(1000)) return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(static_cast<int>(kAnswerWait.count()))) return false;
    }
    return socket.readLine() == kAnswer;
}

}  // namespace

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
    if (server_ != nullptr) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    if (lock_) lock_->unlock();
    lock_.reset();
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::filesystem::path& data_dir, bool show_running) {
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    if (data_dir.empty() || files::ensure_private_folder(data_dir)) return instance;

    const QString path = socket_path(data_dir);
    auto lock = std::make_unique<QLockFile>(lock_path(data_dir));
    // The lock lasts as long as the app, however long that is; a lock left by a process that has
    // died is still taken over, since its process is gone.
    lock->setStaleLockTime(0);
    // The running one may hold the lock and not listen yet, or be ending: ask again for a while.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    for (;;) {
        if (lock->tryLock(0)) {
            // The lock file is made under the umask; like every file of the data folder it is private.
            std::error_code ignored;
            std::filesystem::permissions(data_dir / "instance.lock", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::replace | std::filesystem::perm_options::nofollow, ignored);
            instance->lock_ = std::move(lock);
            instance->listen(path);
            return instance;
        }
        if (lock->error() != QLockFile::LockFailedError) return instance;  // no lock to be had here: run alone
        if (hand_over(path, show_running ? kShow : kPing)) return std::unique_ptr<SingleInstance>();
        if (std::chrono::steady_clock::now() > deadline) break;
        QThread::msleep(100);
    }
    qint64 pid = 0;
    lock->getLockInfo(&pid, nullptr, nullptr);
    return fail("Ombrix is already running (process " + std::to_string(pid) + ") but does not answer");
}

Result<bool> SingleInstance::ask_running(const std::filesystem::path& data_dir, InstanceAction action) {
    std::error_code missing;
    if (data_dir.empty() || !std::filesystem::is_directory(data_dir, missing)) return false;
    const QString path = socket_path(data_dir);
    QLockFile lock(lock_path(data_dir));
    lock.setStaleLockTime(0);
    // As in claim: the running one may hold the lock and not listen yet.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    for (;;) {
        // Free to take: nothing runs. Let go at once, so that a start now is not held up.
        if (lock.tryLock(0)) {
            lock.unlock();
            return false;
        }
        if (lock.error() != QLockFile::LockFailedError) return false;
        if (hand_over(path, request_line(action))) return true;
        if (std::chrono::steady_clock::now() > deadline) break;
        QThread::msleep(100);
    }
    qint64 pid = 0;
    lock.getLockInfo(&pid, nullptr, nullptr);
    return fail("Ombrix is running (process " + std::to_string(pid) + ") but does not answer");
}

void SingleInstance::listen(const QString& path) {
    // Only this process holds the lock, so a socket file still there was left by one that died.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) return;  // later starts then wait, then say the running one does not answer
    QObject::connect(server_, &QLocalServer::newConnection, this, [this] { answer_waiting_client(); });
}

void SingleInstance::answer_waiting_client() {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
        QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        QObject::connect(client, &QLocalSocket::readyRead, this, [this, client] {
            if (!client->canReadLine()) return;
            // "ping" only asks whether this instance lives.
            if (const auto action = action_of(client->readLine())) emit action_requested(*action);
            client->write(kAnswer);
            client->disconnectFromServer();
        });
    }
}

}  // namespace ombrix
