#pragma once
// One running toolbar per data folder: the first start holds a lock file there and listens on a local
// socket; a later start asks it to bring its toolbar forward, then ends. `ombrix --toggle` and
// `--hide` ask it through the same socket. One request line, one answer line "ok" once it has acted.
#include <QObject>
#include <filesystem>
#include <memory>

#include "app/command_line.h"
#include "core/result.h"

class QLocalServer;
class QLockFile;

namespace ombrix {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    ~SingleInstance() override;

    // Claims the lock in `data_dir`. Answers the claim while this process is the one instance, or
    // nullptr once the running one has been asked to show its toolbar (`show_running`; otherwise it is
    // only asked whether it lives). A running one that never answers is a failure. Without a data folder
    // there is nothing to share, and the claim holds no lock.
    static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& data_dir, bool show_running);

    // Asks the instance running with `data_dir` to act, without becoming one. Answers true once it has
    // acted, false when none runs; a running one that never answers is a failure.
    static Result<bool> ask_running(const std::filesystem::path& data_dir, InstanceAction action);

    // Ends the claim at once: a later start then becomes the instance.
    void release();

signals:
    // Another start asked for this; the answer goes back once the connected slots have run.
    void action_requested(InstanceAction action);

private:
    SingleInstance() = default;
    void listen(const QString& socket_path);
    void answer_waiting_client();

    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace ombrix
