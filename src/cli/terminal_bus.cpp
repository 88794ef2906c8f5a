#include "cli/terminal_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/services.h"
#include "cli/command_list.h"
#include "core/bus/bus.h"
#include "core/bus/envelope.h"

namespace ombrix {

namespace {

// A request line longer than this is answered with an error and skipped, so that input without line
// feeds cannot grow the program's memory without end.
constexpr std::size_t kMaxRequestLineBytes = 64u << 20;

// Answers go straight to file descriptor 1 with write(2): a reader that has gone shows as a failed
// write (EPIPE with SIGPIPE ignored), which the bus must see to cancel what still runs.
class AnswerWriter {
public:
    explicit AnswerWriter(std::function<void(int error)> on_gone) : on_gone_(std::move(on_gone)) {}

    void write(const Json& id, const Answer& answer) { write_line(reply_line(id, answer)); }
    void write_event(const Json& id, const Json& event) { write_line(event_line(id, event)); }

private:
    void write_line(std::string line) {
        line += '\n';
        int error = 0;
        {
            std::lock_guard lock(mutex_);
            if (gone_) return;
            const char* at = line.data();
            std::size_t left = line.size();
            while (left > 0) {
                const ssize_t written = ::write(STDOUT_FILENO, at, left);
                if (written < 0 && errno == EINTR) continue;
                if (written <= 0) {
                    error = written < 0 ? errno : EIO;
                    gone_ = true;
                    break;
                }
                at += written;
                left -= static_cast<std::size_t>(written);
            }
        }
        if (error != 0) on_gone_(error);
    }

    std::mutex mutex_;
    bool gone_ = false;
    std::function<void(int)> on_gone_;
};

// Reads standard input in a thread of its own and hands on each line. It also watches standard output:
// a pipe or socket whose reader has gone reports an error there before anything is written, so calls
// that stay silent (a stream that waits on its server) are cancelled too.
class InputReader {
public:
    struct Handlers {
        std::function<void(std::string line)> line;
        std::function<void()> too_long;
        std::function<void()> input_ended;
        std::function<void(int error)> output_gone;
    };

    explicit InputReader(Handlers handlers) : handlers_(std::move(handlers)) {
        if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        thread_ = std::thread([this] { run(); });
    }
    ~InputReader() {
        // A wake-up already pending does as well as this one, so a failed write changes nothing.
        [[maybe_unused]] const ssize_t woken = ::write(wake_[1], "x", 1);
        thread_.join();
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;

private:
    void run() {
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {STDOUT_FILENO, 0, 0}, {wake_[0], POLLIN, 0}};
        std::string pending;
        bool skipping = false;  // inside a line that was too long, up to its line feed
        for (;;) {
            if (fds[0].fd < 0 && fds[1].fd < 0) return;
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[2].revents != 0) return;
            if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                fds[1].fd = -1;
                handlers_.output_gone(fds[1].revents & POLLNVAL ? EBADF : EPIPE);
                return;  // nobody reads the answers of further requests
            }
            if (fds[0].revents == 0) continue;
            char chunk[65536];
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                // The last line may lack its line feed.
                if (!skipping && !pending.empty()) handlers_.line(std::move(pending));
                fds[0].fd = -1;
                handlers_.input_ended();
                continue;  // standard output is still watched while calls run
            }
            std::size_t from = 0;
            const std::string_view data(chunk, static_cast<std::size_t>(got));
            for (std::size_t feed; (feed = data.find('\n', from)) != std::string_view::npos; from = feed + 1) {
                if (!skipping) {
                    pending.append(data.substr(from, feed - from));
                    if (pending.size() > kMaxRequestLineBytes) handlers_.too_long();
                    else handlers_.line(std::move(pending));
                }
                pending.clear();
                skipping = false;
            }
            if (!skipping) {
                pending.append(data.substr(from));
                if (pending.size() > kMaxRequestLineBytes) {
                    handlers_.too_long();
                    pending.clear();
                    pending.shrink_to_fit();
                    skipping = true;
                }
            }
        }
    }

    Handlers handlers_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace

int run_terminal_bus(int argc, char** argv) {
    // A reader that has gone must not end the program in the middle of a write: it is seen as EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // The event loop of this thread plays the part of the window's: immediate commands run here.
    QCoreApplication app(argc, argv);
    auto services = make_services();
    const CommandTable commands = build_command_table(*services);
    const Bus bus(commands, services->workers);

    // Touched on the event-loop thread only: every thread hands its news on through the loop.
    int in_flight = 0;
    bool input_ended = false;
    bool output_gone = false;
    // A task line is handed to the bus straight from the input thread, sparing it a wake-up of the
    // event loop (about 0.02 ms of each call here), when nothing read before it still waits there:
    // requests keep their order (a key stored by an immediate command is there for the task after
    // it), and the bus is called from one thread at a time. Immediate commands and everything after a
    // waiting line go through the loop.
    std::atomic<int> lines_on_loop{0};
    // Held while a task is handed on from the input thread and while a reader that has gone cancels
    // what runs, so that no call can slip past the cancel.
    std::mutex handing_on;
    bool handing_on_stopped = false;  // under handing_on
    auto finish_if_done = [&] {
        if ((input_ended || output_gone) && in_flight == 0) QCoreApplication::exit(output_gone ? 1 : 0);
    };
    // The end of input only means that no more requests come: every call still runs to its answer.
    // A reader of the answers that has gone is different: what still runs is cancelled, its answers
    // are dropped, and the program ends once every call has finished.
    auto on_output_gone = [&](int error) {
        QMetaObject::invokeMethod(&app, [&, error] {
            if (output_gone) return;
            output_gone = true;
            std::fprintf(stderr, "ombrix bus: standard output closed (%s); running calls cancelled\n", std::strerror(error));
            std::lock_guard lock(handing_on);
            handing_on_stopped = true;
            bus.cancel_all();
            finish_if_done();
        });
    };
    AnswerWriter writer(on_output_gone);

    // Runs one request; on the loop thread, or on the input thread for a task handed on directly (whose
    // count in `in_flight` the loop has been told of first, so it cannot end before the answer).
    auto start_call = [&](RequestLine request) {
        // A call's events are written from its worker thread, in order, before its answer.
        CallContext context;
        context.call_id = to_json_text(request.id);
        context.on_event = [&writer, id = request.id](const Json& event) { writer.write_event(id, event); };
        bus.call(request.command, request.args, context, [&, id = request.id](const Answer& answer) {
            writer.write(id, answer);
            // On a worker thread for tasks; this post is the worker's last touch of the loop's state.
            QMetaObject::invokeMethod(
                &app,
                [&] {
                    --in_flight;
                    finish_if_done();
                },
                Qt::QueuedConnection);
        });
    };
    auto answer_line = [&](Result<RequestLine>& request) {
        if (!request) {
            writer.write(nullptr, Failure{request.error()});
            return;
        }
        ++in_flight;
        start_call(std::move(*request));
    };
    // On the input thread: true when the line was a task and has been handed to the bus.
    auto handed_on_directly = [&](Result<RequestLine>& request) {
        if (!request || lines_on_loop.load() != 0) return false;
        const CommandSpec* command = commands.find(request->command);
        if (command == nullptr || command->mode != RunMode::Task) return false;
        std::lock_guard lock(handing_on);
        if (handing_on_stopped) return true;  // nobody reads its answer: dropped as the loop drops it
        QMetaObject::invokeMethod(&app, [&] { ++in_flight; }, Qt::QueuedConnection);
        start_call(std::move(*request));
        return true;
    };

    InputReader::Handlers handlers;
    handlers.line = [&](std::string text) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) return;
        // Read here, off the loop, whichever thread goes on with it.
        auto request = std::make_shared<Result<RequestLine>>(read_request_line(text));
        if (handed_on_directly(*request)) return;
        ++lines_on_loop;
        QMetaObject::invokeMethod(&app, [&, request] {
            if (!output_gone) answer_line(*request);
            --lines_on_loop;
        });
    };
    handlers.too_long = [&] {
        QMetaObject::invokeMethod(&app, [&] {
            writer.write(nullptr, fail("Invalid request: line longer than " + std::to_string(kMaxRequestLineBytes) + " bytes"));
        });
    };
    handlers.input_ended = [&] {
        QMetaObject::invokeMethod(&app, [&] {
            input_ended = true;
            finish_if_done();
        });
    };
    handlers.output_gone = on_output_gone;

    int status = 0;
    {
        InputReader reader(std::move(handlers));
        status = QCoreApplication::exec();
    }
    // Workers finished every task before the loop ended; nothing is left to wait for.
    return status;
}

int print_command_table(int, char**) {
    std::fputs(command_list_text().c_str(), stdout);
    return 0;
}

}  // namespace ombrix
