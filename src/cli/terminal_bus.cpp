#include "cli/terminal_bus.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/page_facts.h"
#include "app/services.h"
#include "core/bus/bus.h"
#include "core/bus/envelope.h"

namespace ombrix {

namespace {

class AnswerWriter {
public:
    void write(const Json& id, const Answer& answer) { write_line(reply_line(id, answer)); }
    void write_event(const Json& id, const Json& event) { write_line(event_line(id, event)); }

private:
    void write_line(const std::string& line) {
        std::lock_guard lock(mutex_);
        std::cout << line << '\n' << std::flush;
    }

    std::mutex mutex_;
};

}  // namespace

int run_terminal_bus(int argc, char** argv) {
    // The event loop of this thread plays the part of the window's: immediate commands run here.
    QCoreApplication app(argc, argv);
    auto services = make_services();
    const CommandTable commands = build_command_table(*services);
    const Bus bus(commands, services->workers);
    AnswerWriter writer;

    std::atomic<int> in_flight{0};
    std::atomic<bool> input_ended{false};
    auto finish_if_done = [&] {
        if (input_ended && in_flight == 0) QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); });
    };

    std::thread reader([&] {
        for (std::string text; std::getline(std::cin, text);) {
            if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
            ++in_flight;
            QMetaObject::invokeMethod(&app, [&, text] {
                auto request = read_request_line(text);
                if (!request) {
                    writer.write(nullptr, Failure{request.error()});
                    --in_flight;
                    finish_if_done();
                    return;
                }
                // A call's events are written from its worker thread, in order, before its answer.
                CallContext context;
                context.call_id = to_json_text(request->id);
                context.on_event = [&writer, id = request->id](const Json& event) { writer.write_event(id, event); };
                bus.call(request->command, request->args, context,
                         [&, id = request->id](const Answer& answer) {
                             writer.write(id, answer);
                             --in_flight;
                             finish_if_done();
                         });
            });
        }
        // Whoever sent the requests has gone: running streams stop (their answers, "Cancelled", are
        // still written), and the program ends once every call has answered.
        QMetaObject::invokeMethod(&app, [&] {
            input_ended = true;
            bus.cancel_all();
            finish_if_done();
        });
    });

    const int status = QCoreApplication::exec();
    reader.join();
    std::cout << std::flush;
    // Workers finished every task before the loop ended; nothing is left to wait for.
    return status;
}

int print_command_table(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto services = make_services();
    const Json out{{"commands", build_command_table(*services).describe()}, {"facts", page_facts()}};
    std::cout << out.dump(2) << '\n';
    return 0;
}

}  // namespace ombrix
