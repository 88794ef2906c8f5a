/*
 * Turns QtKeychain's asynchronous write, read and delete jobs into blocking calls of a credential
 * store. Each public method first checks its service and account with check_attributes, then hands
 * run() a factory that builds the job. run() posts the factory to the single keychain thread,
 * where the job starts and its finished signal fills a JobOutcome through a shared promise. The
 * calling thread waits on that promise for at most timeout_, and to_credential_error turns a
 * nonzero job error into a CredentialError.
 */
#include "platform/keychain_store.h"

#include <QMetaObject>
#include <QThread>
#include <QStringDecoder>
#include <future>
#include <memory>
#include <qt6keychain/keychain.h>

namespace ombrix {

namespace {

// The error code's own words, for a job that reported none.
std::string describe(QKeychain::Error error) {
    switch (error) {
        case QKeychain::EntryNotFound: return "No matching entry found";
        case QKeychain::CouldNotDeleteEntry: return "Could not delete entry";
        case QKeychain::AccessDeniedByUser: return "Access denied by user";
        case QKeychain::AccessDenied: return "Access denied";
        case QKeychain::NoBackendAvailable: return "No keychain service available";
        case QKeychain::NotImplemented: return "Not implemented on this platform";
        default: return "Unknown error";
    }
}

// Sorts a job's error code into the store's error kinds. EntryNotFound becomes NotFound, carrying
// the message store_failure builds for the detail. AccessDenied, NoBackendAvailable and
// NotImplemented become store_unavailable, and every other code, AccessDeniedByUser included,
// becomes store_failure. For example, EntryNotFound with an empty error string carries the detail
// "No matching entry found".
CredentialError to_credential_error(int code, const std::string& error_string) {
    const auto error = static_cast<QKeychain::Error>(code);
    const std::string detail = error_string.empty() ? describe(error) : error_string;
    switch (error) {
        case QKeychain::EntryNotFound: return {CredentialErrorKind::NotFound, store_failure(detail).message};
        case QKeychain::AccessDenied:
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented: return store_unavailable(detail);
        default: return store_failure(detail);
    }
}

// QtKeychain's job queue is not thread-safe, and its Linux backend binds its bus connection to the thread
// that first used it (a job started after that thread ended never finishes). So every job of the
// process, whichever store and thread asks for it, is created, started and finished on this one
// thread, which lives as long as the process.
QObject* keychain_thread() {
    // A function-local static is initialised once, even when several threads call here first. The
    // thread and its anchor object are never freed, and jobs are posted to the anchor so that they
    // run on its thread.
    static QObject* const anchor = [] {
        auto* thread = new QThread;
        thread->setObjectName("ombrix-keychain");
        auto* object = new QObject;
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    return anchor;
}

// True when the whole byte string decodes as UTF-8; any invalid sequence sets the decoder's error
// flag.
bool is_utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(bytes);
    return !decoder.hasError();
}

}  // namespace

KeychainCredentialStore::KeychainCredentialStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

// Blocks the calling thread until the posted job finishes or timeout_ passes, whichever comes
// first.
CredentialResult<KeychainCredentialStore::JobOutcome> KeychainCredentialStore::run(JobFactory make_job) {
    // Shared with the job: a job that answers after the caller gave up still has somewhere to write.
    auto outcome = std::make_shared<std::promise<JobOutcome>>();
    auto answered = outcome->get_future();
    QMetaObject::invokeMethod(keychain_thread(), [make_job = std::move(make_job), outcome] {
        QKeychain::Job* job = make_job();
        // The job deletes itself once it has finished, so nothing here keeps or frees it.
        job->setAutoDelete(true);
        // Never fall back to a plain-text file when no secure store is reachable.
        job->setInsecureFallback(false);
        // Connected with the job as context, so the handler runs on the keychain thread and copies
        // the code, the text and any secret into the shared promise.
        QObject::connect(job, &QKeychain::Job::finished, job, [outcome](QKeychain::Job* finished) {
            JobOutcome result{finished->error(), finished->errorString().toStdString(), {}, true};
            // Only a successful read carries a secret. Its raw bytes are kept together with
            // whether they are valid UTF-8, so get_password can refuse a secret that is not text.
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished); read && result.error == 0) {
                const QByteArray bytes = read->binaryData();
                result.secret_is_text = is_utf8(bytes);
                result.secret = bytes.toStdString();
            }
            outcome->set_value(std::move(result));
        });
        job->start();
    }, Qt::QueuedConnection);
    if (answered.wait_for(timeout_) != std::future_status::ready) {
        // The timeout is shown in whole seconds, truncated: 10000 ms reads "10 s" and 1500 ms
        // reads "1 s".
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout_).count();
        return store_failure("no answer within " + std::to_string(seconds) + " s");
    }
    return answered.get();
}

CredentialStatus KeychainCredentialStore::set_password(const std::string& service, const std::string& account,
                                                       const std::string& secret) {
    if (auto invalid = check_attributes(service, account)) return *invalid;
    auto outcome = run([=] {
        auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(service));
        job->setKey(QString::fromStdString(account));
        job->setTextData(QString::fromStdString(secret));
        return job;
    });
    if (!outcome.ok()) return outcome.failure();
    // A wait that timed out comes back from run() as its failure; a job that finished with an
    // error code goes through to_credential_error.
    if (outcome.value().error != 0) return to_credential_error(outcome.value().error, outcome.value().error_string);
    return Done{};
}

CredentialResult<std::string> KeychainCredentialStore::get_password(const std::string& service,
                                                                    const std::string& account) {
    if (auto invalid = check_attributes(service, account)) return *invalid;
    auto outcome = run([=] {
        auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service));
        job->setKey(QString::fromStdString(account));
        return job;
    });
    if (!outcome.ok()) return outcome.failure();
    if (outcome.value().error != 0) return to_credential_error(outcome.value().error, outcome.value().error_string);
    // A read that succeeded but holds bytes that are not UTF-8 is reported as a store failure
    // instead of being returned as a string.
    if (!outcome.value().secret_is_text) return store_failure("the stored secret is not valid UTF-8 text");
    return outcome.value().secret;
}

CredentialStatus KeychainCredentialStore::delete_password(const std::string& service, const std::string& account) {
    if (auto invalid = check_attributes(service, account)) return *invalid;
    auto outcome = run([=] {
        auto* job = new QKeychain::DeletePasswordJob(QString::fromStdString(service));
        job->setKey(QString::fromStdString(account));
        return job;
    });
    if (!outcome.ok()) return outcome.failure();
    if (outcome.value().error != 0) return to_credential_error(outcome.value().error, outcome.value().error_string);
    return Done{};
}

}  // namespace ombrix
