#include "tools/campaign/CampaignWorkers.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/host/StopSignals.h"
#include "platform/sim/NumberList.h"
#include "platform/sim/OutputFile.h"
#include "tools/campaign/CampaignRig.h"

namespace campaign {

namespace detail {

std::string Escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\n':
            escaped += "\\n";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string Unescape(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        const char next = text[++i];
        plain += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return plain;
}

std::vector<FieldLine> ParseFieldLines(std::string_view text) {
    std::vector<FieldLine> lines;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const size_t first = line.find('\t');
        const size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        if (second == std::string_view::npos) {
            throw std::runtime_error("a worker's result is damaged: \"" + std::string(line) + "\"");
        }
        lines.push_back({Unescape(line.substr(0, first)),
                         Unescape(line.substr(first + 1, second - first - 1)),
                         Unescape(line.substr(second + 1))});
    }
    return lines;
}

uint64_t ParseCount(const std::string& text) {
    const std::optional<uint64_t> value = platform::sim::ParseNumber<uint64_t>(text);
    if (!value) {
        throw std::runtime_error("a worker's result holds \"" + text + "\" for a number");
    }
    return *value;
}

} // namespace detail

void SortByPlace(OrderedTexts& texts) {
    std::stable_sort(texts.begin(), texts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

// ---- Figures files --------------------------------------------------------------

namespace {

constexpr char kFiguresMagic[] = "qxcampaign figures 1";

} // namespace

bool WriteFiguresFile(const std::string& path, const FiguresFile& figures, std::string& error) {
    platform::ErrorOr<std::unique_ptr<platform::sim::OutputFile>> created =
        platform::sim::OutputFile::Create(path);
    if (!created) {
        error = created.ErrorMessage();
        return false;
    }
    const std::unique_ptr<platform::sim::OutputFile> out = created.Release();
    out->Write(std::string(kFiguresMagic) + "\t" + detail::Escape(figures.campaign) + "\n" +
               "command\t" + detail::Escape(figures.command) + "\n" + "shard\t" +
               detail::Escape(figures.shard) + "\n");
    out->Write(figures.encoded);
    const platform::ErrorOr<void> committed = out->Commit();
    if (!committed) {
        error = committed.ErrorMessage();
        return false;
    }
    return true;
}

bool ReadFiguresFile(const std::string& path, FiguresFile& figures, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::string_view rest = text;
    const auto line = [&rest](const std::string& key, std::string& value) {
        const size_t end = rest.find('\n');
        const std::string_view head = rest.substr(0, end);
        if (end == std::string_view::npos || !head.starts_with(key + "\t")) {
            return false;
        }
        value = detail::Unescape(head.substr(key.size() + 1));
        rest.remove_prefix(end + 1);
        return true;
    };
    if (!line(kFiguresMagic, figures.campaign) || !line("command", figures.command) ||
        !line("shard", figures.shard)) {
        error = path + " is no campaign's figures file";
        return false;
    }
    figures.encoded = std::string(rest);
    return true;
}

std::string PartCommand(int argc, char** argv, int first) {
    std::string command;
    for (int i = first; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--shard" || word == "--jobs" || word == "--figures") {
            ++i;
            continue;
        }
        if (word == "--quiet" || word == "--verbose") {
            continue;
        }
        command += (command.empty() ? "" : " ") + word;
    }
    return command;
}

// ---- Reports ------------------------------------------------------------------

ConsoleReport::ConsoleReport(std::ostream& out, std::ostream& err, bool quiet)
    : out_(out), err_(err), quiet_(quiet), progress_(err, quiet, 0) {}

ConsoleReport::~ConsoleReport() {
    progress_.Finish();
}

void ConsoleReport::Print(const std::string& lines) {
    progress_.Finish();
    out_ << lines << std::flush;
}

void ConsoleReport::Note(const std::string& lines) {
    if (!quiet_) {
        progress_.Finish();
        err_ << lines << std::flush;
    }
}

void ConsoleReport::Progress(uint64_t done, uint64_t total, uint64_t violations) {
    progress_.SetTotal(total);
    progress_.Update(done, std::to_string(violations) + " violations");
}

namespace {

// ---- Worker processes -----------------------------------------------------------

// The messages a worker sends: a type byte, the payload's length (4 bytes,
// little-endian), the payload.
enum class Message : char {
    Print = 'o',
    Note = 'n',
    Progress = 'p',
    Result = 'r',
    UsageFailure = 'u',
    Failure = 'f',
};

// The worker processes of this campaign, so that a stop signal ends them.
struct LiveWorkers {
    std::mutex mutex;
    std::vector<pid_t> pids;
    bool stopping = false;
};

LiveWorkers*& WorkersPointer() {
    static LiveWorkers* workers = new LiveWorkers(); // used until the process ends
    return workers;
}

LiveWorkers& Workers() {
    return *WorkersPointer();
}

void StopCampaign(int signal) {
    std::vector<pid_t> pids;
    {
        LiveWorkers& workers = Workers();
        std::lock_guard lock(workers.mutex);
        workers.stopping = true;
        pids = workers.pids;
        for (pid_t pid : pids) {
            kill(pid, signal);
        }
    }
    // Each worker removes its own device folders on the signal.
    for (pid_t pid : pids) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    RemoveLiveRigFolders();
    _exit(128 + signal);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size != 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void Send(int fd, Message type, std::string_view payload) {
    std::string frame(5, '\0');
    frame[0] = static_cast<char>(type);
    const uint32_t size = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        frame[1 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
    frame.append(payload);
    if (!WriteAll(fd, frame.data(), frame.size())) {
        _exit(3); // the campaign that started this worker is gone
    }
}

// The report of a worker: everything goes to the campaign that started it.
class PipeReport final : public RunReport {
public:
    explicit PipeReport(int fd) : fd_(fd) {}
    void Print(const std::string& lines) override { Send(fd_, Message::Print, lines); }
    void Note(const std::string& lines) override { Send(fd_, Message::Note, lines); }
    void Progress(uint64_t done, uint64_t total, uint64_t violations) override {
        // About two hundred messages over the worker's runs.
        if (done != total && total == total_ && violations == violations_ &&
            done < sent_ + total / 200 + 1) {
            return;
        }
        sent_ = done;
        total_ = total;
        violations_ = violations;
        Send(fd_, Message::Progress,
             std::to_string(done) + " " + std::to_string(total) + " " + std::to_string(violations));
    }

private:
    int fd_;
    uint64_t sent_ = 0;
    uint64_t total_ = 0;
    uint64_t violations_ = 0;
};

[[noreturn]] void RunWorker(int fd, const Shard& shard, const ShardWork& work) {
    // The campaign's list of workers came along locked and is not this
    // worker's; the signal thread did not come along at all.
    WorkersPointer() = new LiveWorkers();
    EndCampaignOnStopSignals(); // the signal thread did not come along into this process
    int status = 0;
    {
        PipeReport report(fd);
        try {
            Send(fd, Message::Result, work(shard, report));
        } catch (const UsageError& e) {
            Send(fd, Message::UsageFailure, e.what());
            status = 2;
        } catch (const std::exception& e) {
            Send(fd, Message::Failure, e.what());
            status = 1;
        }
    }
    close(fd);
    _exit(status);
}

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    Shard shard;
    std::string received;
    std::optional<std::string> result;
    std::optional<std::pair<Message, std::string>> failure;
    uint64_t done = 0;
    uint64_t total = 0;
    uint64_t violations = 0;
};

// "done total violations": three numbers in one message, each read up to the
// space before the next (a whole-text number reader does not fit here).
void ReadProgress(const std::string& payload, Worker& worker) {
    const char* at = payload.data();
    const char* end = payload.data() + payload.size();
    for (uint64_t* value : {&worker.done, &worker.total, &worker.violations}) {
        while (at != end && *at == ' ') {
            ++at;
        }
        at = std::from_chars(at, end, *value).ptr;
    }
}

// Takes the whole messages out of what a worker sent so far.
void TakeMessages(Worker& worker, RunReport& report, const std::vector<Worker>& all) {
    std::string& data = worker.received;
    size_t at = 0;
    while (data.size() - at >= 5) {
        uint32_t size = 0;
        for (int i = 0; i < 4; ++i) {
            size |= uint32_t{static_cast<uint8_t>(data[at + 1 + i])} << (8 * i);
        }
        if (data.size() - at - 5 < size) {
            break;
        }
        const auto type = static_cast<Message>(data[at]);
        std::string payload = data.substr(at + 5, size);
        at += 5 + size;
        switch (type) {
        case Message::Print:
            report.Print(payload);
            break;
        case Message::Note:
            report.Note(payload);
            break;
        case Message::Progress: {
            ReadProgress(payload, worker);
            uint64_t done = 0;
            uint64_t total = 0;
            uint64_t violations = 0;
            for (const Worker& each : all) {
                done += each.done;
                total += each.total;
                violations += each.violations;
            }
            report.Progress(done, total, violations);
            break;
        }
        case Message::Result:
            worker.result = std::move(payload);
            break;
        case Message::UsageFailure:
        case Message::Failure:
            worker.failure.emplace(type, std::move(payload));
            break;
        }
    }
    data.erase(0, at);
}

std::string EndText(int status) {
    if (WIFSIGNALED(status)) {
        return "ended by signal " + std::to_string(WTERMSIG(status));
    }
    return "ended with exit status " + std::to_string(WEXITSTATUS(status));
}

void Reap(Worker& worker) {
    LiveWorkers& workers = Workers();
    {
        std::lock_guard lock(workers.mutex);
        if (workers.stopping) {
            for (;;) {
                pause(); // the signal thread ends the process
            }
        }
        std::erase(workers.pids, worker.pid);
    }
    int status = 0;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!worker.result && !worker.failure) {
        worker.failure.emplace(Message::Failure, "the worker of shard " + worker.shard.Text() +
                                                     " " + EndText(status) +
                                                     " before it sent its result");
    }
}

} // namespace

void EndCampaignOnStopSignals() {
    platform::host::HandleStopSignals(&StopCampaign);
}

void RunShard(uint32_t jobs, const Shard& shard, const ShardWork& work, RunReport& report,
              const std::function<void(std::string_view)>& add) {
    if (jobs <= 1) {
        add(work(shard, report));
        return;
    }
    std::cout.flush();
    std::cerr.flush();
    std::vector<Worker> workers(jobs);
    for (uint32_t j = 0; j < jobs; ++j) {
        Worker& worker = workers[j];
        worker.shard = shard.Split(j, jobs);
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error(std::string("no pipe for a worker: ") + std::strerror(errno));
        }
        // Under the lock: a stop signal either finds the worker on the list or
        // comes before it is made.
        LiveWorkers& live = Workers();
        std::unique_lock lock(live.mutex);
        if (live.stopping) {
            lock.unlock();
            for (;;) {
                pause(); // the signal thread ends the process
            }
        }
        const pid_t pid = fork();
        if (pid < 0) {
            throw std::runtime_error(std::string("no worker process: ") + std::strerror(errno));
        }
        if (pid == 0) {
            close(fds[0]);
            for (uint32_t k = 0; k < j; ++k) {
                close(workers[k].fd);
            }
            RunWorker(fds[1], worker.shard, work);
        }
        live.pids.push_back(pid);
        lock.unlock();
        close(fds[1]);
        worker.pid = pid;
        worker.fd = fds[0];
    }
    size_t open = workers.size();
    while (open != 0) {
        std::vector<pollfd> polls;
        std::vector<size_t> which;
        for (size_t i = 0; i < workers.size(); ++i) {
            if (workers[i].fd >= 0) {
                polls.push_back({workers[i].fd, POLLIN, 0});
                which.push_back(i);
            }
        }
        if (poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("waiting for the workers: ") +
                                     std::strerror(errno));
        }
        for (size_t p = 0; p < polls.size(); ++p) {
            if (polls[p].revents == 0) {
                continue;
            }
            Worker& worker = workers[which[p]];
            char buffer[65536];
            const ssize_t got = read(worker.fd, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got > 0) {
                worker.received.append(buffer, static_cast<size_t>(got));
                TakeMessages(worker, report, workers);
                continue;
            }
            close(worker.fd);
            worker.fd = -1;
            --open;
            Reap(worker);
        }
    }
    for (const Worker& worker : workers) {
        if (worker.failure && worker.failure->first == Message::UsageFailure) {
            throw UsageError(worker.failure->second);
        }
    }
    for (const Worker& worker : workers) {
        if (worker.failure) {
            throw std::runtime_error(worker.failure->second);
        }
    }
    for (const Worker& worker : workers) {
        add(*worker.result);
    }
}

} // namespace campaign
