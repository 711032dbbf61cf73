#include "platform/sim/OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::sim {

namespace fs = std::filesystem;

namespace {

// Renames `from` over `to`. POSIX replaces an existing `to` in one step; the
// Windows runtime's rename refuses one that exists, so there the old file is
// moved aside first and put back should the new one not take its place.
void ReplaceWith(const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::rename(from, to, ec);
    std::error_code ignored;
    // With no file at `to`, moving it aside cannot help, so the first rename's error goes back to
    // the caller.
    if (!ec || !fs::exists(to, ignored)) {
        return;
    }
    fs::path aside = to;
    aside += ".replaced";
    // A leftover from an earlier run would make the next rename fail where an existing name is
    // refused.
    fs::remove(aside, ignored);
    fs::rename(to, aside, ec);
    if (ec) {
        return;
    }
    fs::rename(from, to, ec);
    if (ec) {
        // The result goes to `ignored` so that `ec` still holds why the new file could not take
        // its place.
        fs::rename(aside, to, ignored);
        return;
    }
    fs::remove(aside, ignored);
}

std::string CannotWrite(const fs::path& target, const std::string& reason) {
    return "cannot write " + target.string() + ": " + reason;
}

constexpr char kTemporaryMark[] = ".partial-";
constexpr size_t kTemporaryDigits = 12; // 48 random bits

fs::path TemporaryName(const fs::path& destination, uint64_t random) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%s%012llx", kTemporaryMark,
                  static_cast<unsigned long long>(random & 0xFFFFFFFFFFFFull));
    return destination.parent_path() / ("." + destination.filename().string() + suffix);
}

// The path a rename of the output replaces: a link's file, else the target.
fs::path Destination(const fs::path& target) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(target, ec);
    return ec ? target : resolved;
}

// A name beside the destination that no one else uses: 48 random bits, and a
// name that exists already is passed over. (The C runtimes of the Windows
// build do not all know fopen's exclusive "x" mode.)
std::FILE* OpenTemporary(const fs::path& destination, fs::path& temporary) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    constexpr int kAttempts = 16;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        temporary = TemporaryName(destination, random());
        std::error_code ec;
        if (fs::exists(fs::symlink_status(temporary, ec))) {
            continue;
        }
        errno = 0;
        return std::fopen(temporary.string().c_str(), "wb");
    }
    errno = EEXIST;
    return nullptr;
}

} // namespace

OutputFile::OutputFile(fs::path target, fs::path destination, fs::path temporary, std::FILE* stream)
    : target_(std::move(target)), destination_(std::move(destination)),
      temporary_(std::move(temporary)), stream_(stream) {}

OutputFile::~OutputFile() {
    if (!committed_) {
        Discard();
    }
}

ErrorOr<std::unique_ptr<OutputFile>> OutputFile::Create(const fs::path& target) {
    if (target.empty()) {
        return Error("no output file named");
    }
    std::error_code ec;
    fs::path destination = target;
    const fs::file_status status = fs::status(target, ec);
    if (fs::exists(status)) {
        if (fs::is_directory(status)) {
            return Error(CannotWrite(target, "it is a folder, not a file"));
        }
        if (!fs::is_regular_file(status)) {
            return Error(CannotWrite(target, "it is not a regular file"));
        }
        if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) {
            return Error(CannotWrite(target, "it is read-only"));
        }
        // A link stays a link: the file it names is the one replaced.
        destination = fs::canonical(target, ec);
        if (ec) {
            return Error(CannotWrite(target, ec.message()));
        }
    } else if (fs::is_symlink(fs::symlink_status(target, ec))) {
        return Error(CannotWrite(target, "it is a link to a file that does not exist"));
    }
    const fs::path folder =
        destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    if (!fs::is_directory(folder, ec)) {
        return Error(CannotWrite(target, "its folder " + folder.string() + " does not exist"));
    }
    fs::path temporary;
    std::FILE* stream = OpenTemporary(destination, temporary);
    if (stream == nullptr) {
        return Error(CannotWrite(target, ErrnoText(errno)));
    }
    if (fs::exists(status)) {
        fs::permissions(temporary, status.permissions(), ec); // keeps the old file's mode
    }
    return std::unique_ptr<OutputFile>(
        new OutputFile(target, std::move(destination), std::move(temporary), stream));
}

bool OutputFile::Write(std::span<const uint8_t> bytes) {
    if (stream_ == nullptr || errorNumber_ != 0 || !failReason_.empty()) {
        return false;
    }
    // An empty span may have a null data pointer, so it never reaches fwrite and counts as
    // written.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) {
        errorNumber_ = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool OutputFile::Write(std::string_view text) {
    return Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool OutputFile::Flush() {
    if (stream_ == nullptr || errorNumber_ != 0) {
        return false;
    }
    // Cleared first so that a value left by an earlier call is not taken for this failure's
    // reason; EIO stands in when the library sets none.
    errno = 0;
    if (std::fflush(stream_) != 0) {
        errorNumber_ = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

// The first reason wins. It must not be empty, because an empty failReason_ means that nobody has
// failed the output.
void OutputFile::Fail(std::string reason) {
    if (failReason_.empty()) {
        failReason_ = std::move(reason);
    }
}

std::string OutputFile::FailureText() const {
    if (!failReason_.empty()) {
        return CannotWrite(target_, failReason_);
    }
    return errorNumber_ != 0 ? CannotWrite(target_, ErrnoText(errorNumber_)) : std::string();
}

ErrorOr<void> OutputFile::Commit() {
    if (committed_ || stream_ == nullptr) {
        return Error(CannotWrite(target_, "already closed"));
    }
    errno = 0;
    if (errorNumber_ == 0 && (std::fflush(stream_) != 0 || std::ferror(stream_) != 0)) {
        errorNumber_ = errno != 0 ? errno : EIO;
    }
    errno = 0;
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (errorNumber_ == 0 && closed != 0) {
        errorNumber_ = errno != 0 ? errno : EIO;
    }
    if (!failReason_.empty() || errorNumber_ != 0) {
        Discard();
        return Error(
            CannotWrite(target_, failReason_.empty() ? ErrnoText(errorNumber_) : failReason_));
    }
    std::error_code ec;
    ReplaceWith(temporary_, destination_, ec);
    if (ec) {
        Discard();
        return Error(CannotWrite(target_, ec.message()));
    }
    committed_ = true;
    return {};
}

// May run twice, from a failed Commit and again from the destructor: the stream is null by then,
// and removing a missing file is no error.
void OutputFile::Discard() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    std::error_code ec;
    fs::remove(temporary_, ec);
}

void RemoveLeftTemporaries(const fs::path& target) {
    if (target.empty()) {
        return;
    }
    const fs::path destination = Destination(target);
    const std::string prefix = "." + destination.filename().string() + kTemporaryMark;
    const fs::path folder =
        destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    std::vector<fs::path> left;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string_view digits =
            std::string_view(name).substr(std::min(name.size(), prefix.size()));
        if (name.starts_with(prefix) && digits.size() == kTemporaryDigits &&
            digits.find_first_not_of("0123456789abcdef") == std::string_view::npos &&
            it->is_regular_file(ec)) {
            left.push_back(it->path());
        }
    }
    for (const fs::path& file : left) {
        fs::remove(file, ec);
    }
}

ErrorOr<void> WriteOutputFile(const fs::path& target, std::span<const uint8_t> bytes) {
    ErrorOr<std::unique_ptr<OutputFile>> file = OutputFile::Create(target);
    if (!file) {
        return file.Error();
    }
    file.Value()->Write(bytes); // a failed write makes the commit fail with its reason
    return file.Value()->Commit();
}

ErrorOr<void> WriteOutputFile(const fs::path& target, std::string_view text) {
    return WriteOutputFile(target,
                           std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string RegularFileProblem(const fs::path& path) {
    std::error_code ec;
    // Asks for the type without opening the file, because opening a FIFO could already block.
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) {
        return "cannot read " + path.string() + ": " +
               (ec ? ec.message() : std::string("No such file or directory"));
    }
    if (fs::is_directory(status)) {
        return path.string() + " is a folder, not a file";
    }
    if (!fs::is_regular_file(status)) {
        return path.string() + " is not a regular file";
    }
    return {};
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // Paths that do not exist make equivalent report an error, so the answer is false even for two
    // identical spellings.
    return fs::equivalent(a, b, ec) && !ec;
}

fs::path ResolvedPath(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::absolute(path, ec);
    if (ec) {
        resolved = path;
    } else if (fs::path canonical = fs::weakly_canonical(resolved, ec); !ec) {
        resolved = std::move(canonical);
    }
    resolved = resolved.lexically_normal();
    // "shots/" and "shots" are one folder.
    if (!resolved.has_filename() && resolved.has_relative_path()) {
        resolved = resolved.parent_path();
    }
    return resolved;
}

bool SamePlace(const fs::path& a, const fs::path& b) {
    return SameFile(a, b) || ResolvedPath(a) == ResolvedPath(b);
}

namespace {

// Windows' file systems ignore letter case: "C:\Dev" and "c:\dev" are one folder.
bool SameComponent(const fs::path& a, const fs::path& b) {
    if constexpr (fs::path::preferred_separator == '\\') {
        const std::u16string x = a.u16string(), y = b.u16string();
        return x.size() == y.size() &&
               std::equal(x.begin(), x.end(), y.begin(), [](char16_t c, char16_t d) {
                   const auto lower = [](char16_t u) {
                       return u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u - u'A' + u'a') : u;
                   };
                   return lower(c) == lower(d);
               });
    }
    return a == b;
}

} // namespace

bool IsAtOrBelow(const fs::path& path, const fs::path& folder) {
    const fs::path inner = ResolvedPath(path);
    const fs::path outer = ResolvedPath(folder);
    auto at = inner.begin();
    for (auto part = outer.begin(); part != outer.end(); ++part, ++at) {
        if (at == inner.end() || !SameComponent(*part, *at)) {
            return false;
        }
    }
    return true;
}

std::string ErrnoText(int errorNumber) {
    // generic_category reads the number as a POSIX errno; on Windows, system_category would read
    // it as a system error code.
    return std::generic_category().message(errorNumber);
}

} // namespace platform::sim
