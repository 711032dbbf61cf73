// A full disk on the host: while a FileSizeLimit lives, no file of this process
// grows beyond its size. Windows has no such limit, so the tests that use it
// are tests of the host build (tests/platform/host/, the tools' tests).
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace qxtest {

// Writes past the limit fail with EFBIG, as they would on a full disk (SIGXFSZ
// is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*savedHandler_)(int) = nullptr;
};

} // namespace qxtest
