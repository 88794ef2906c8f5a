// How long the window's thread waits on a slow credential store. The machine's real store (under
// tests/env/with-services.sh) is wrapped so that each of its calls first waits 5 s (the first argument
// changes it, in ms); then vault_store_key and vault_key_hint are called from a Qt event loop, as the
// page's bridge calls them, while a 2 ms timer measures how long the loop goes without turning. The
// same calls run twice: with the vault's commands as they are (tasks on the store's queue), and forced
// to answer on the calling thread, as they once did.
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/bus/bus.h"
#include "core/vault/vault.h"
#include "platform/keychain_store.h"

namespace {

using namespace ombrix;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The real store, each call delayed.
class SlowStore final : public CredentialStore {
public:
    SlowStore(CredentialStore& real, std::chrono::milliseconds delay) : real_(real), delay_(delay) {}
    CredentialStatus set_password(const std::string& s, const std::string& a, const std::string& secret) override {
        std::this_thread::sleep_for(delay_);
        return real_.set_password(s, a, secret);
    }
    CredentialResult<std::string> get_password(const std::string& s, const std::string& a) override {
        std::this_thread::sleep_for(delay_);
        return real_.get_password(s, a);
    }
    CredentialStatus delete_password(const std::string& s, const std::string& a) override {
        std::this_thread::sleep_for(delay_);
        return real_.delete_password(s, a);
    }

private:
    CredentialStore& real_;
    std::chrono::milliseconds delay_;
};

struct Figures {
    double held_ms = 0;         // inside Bus::call, on the loop's thread, summed over the calls
    double longest_gap_ms = 0;  // the longest time the loop went without turning
    double answered_ms = 0;     // from the first call to the last answer
    bool right = false;         // both answers as the vault gives them, in the order of the calls
};

Figures run_calls(const CommandTable& table, const std::string& provider) {
    TaskPool workers;
    const Bus bus(table, workers);
    Figures figures;
    std::vector<Json> answers;
    std::vector<std::string> order;

    auto last_tick = Clock::now();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        figures.longest_gap_ms = std::max(figures.longest_gap_ms, ms_between(last_tick, now));
        last_tick = now;
    });

    const auto started = Clock::now();
    const auto call = [&](const std::string& name, Json args) {
        const auto before = Clock::now();
        bus.call(name, args, CallContext{}, [&, name](const Answer& answer) {
            const Json value = answer.ok() ? answer.value() : Json(answer.error());
            QMetaObject::invokeMethod(qApp, [&, name, value] {
                order.push_back(name);
                answers.push_back(value);
                if (answers.size() == 2) {
                    figures.answered_ms = ms_between(started, Clock::now());
                    QTimer::singleShot(20, qApp, [] { QCoreApplication::quit(); });
                }
            }, Qt::QueuedConnection);
        });
        figures.held_ms += ms_between(before, Clock::now());
    };
    QTimer::singleShot(20, qApp, [&] {
        last_tick = Clock::now();
        ticker.start(2);
        call("vault_store_key", {{"provider", provider}, {"key", "sk-bench-wait-123456"}});
        call("vault_key_hint", {{"provider", provider}});
    });
    QCoreApplication::exec();
    ticker.stop();
    figures.right = order == std::vector<std::string>{"vault_store_key", "vault_key_hint"} && answers.size() == 2 &&
                    answers[0].is_null() && answers[1] == Json("sk-••••3456");
    return figures;
}

// The table with every command answered on the calling thread, as the vault's commands once were.
CommandTable answered_on_the_calling_thread(const CommandTable& table) {
    CommandTable immediate;
    for (CommandSpec spec : table.all()) {
        spec.mode = RunMode::Immediate;
        spec.queue = nullptr;
        immediate.add(std::move(spec));
    }
    return immediate;
}

void report(const char* what, const Figures& f) {
    std::printf("%-34s loop held by the calls %8.1f ms  longest loop gap %8.1f ms  answers after %8.1f ms  %s\n", what,
                f.held_ms, f.longest_gap_ms, f.answered_ms, f.right ? "answers right, in order" : "ANSWERS WRONG");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::chrono::milliseconds delay(argc > 1 ? std::max(0, std::atoi(argv[1])) : 5000);
    KeychainCredentialStore real;
    std::printf("credential store delayed by %lld ms per call; two calls: vault_store_key, vault_key_hint\n",
                static_cast<long long>(delay.count()));
    const std::string provider = "bench-wait-provider";
    bool right = true;
    {
        OrderedCredentialStore store(std::make_unique<SlowStore>(real, delay));
        CommandTable table;
        register_vault_commands(table, store);
        const auto now = run_calls(table, provider);
        const auto before = run_calls(answered_on_the_calling_thread(table), provider);
        report("tasks on the store's queue (now)", now);
        report("on the calling thread (before)", before);
        right = now.right && before.right;
    }
    (void)delete_key(real, provider);
    return right ? 0 : 1;
}
