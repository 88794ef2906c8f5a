#pragma once
// One running toolbar per data folder: the first start holds a lock file there and listens on a local
// socket; a later start asks it to bring its toolbar forward, then ends.
#include <QObject>
#include <filesystem>
#include <memory>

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

    // Ends the claim at once: a later start then becomes the instance.
    void release();

signals:
    // Another start asked for the toolbar.
    void show_requested();

private:
    SingleInstance() = default;
    void listen(const QString& socket_path);
    void answer_waiting_client();

    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace ombrix
