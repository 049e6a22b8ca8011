// The converters of the catalog: a file copy, and media conversion through an ffmpeg child
// process.
#include "helper/framework/converters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "helper/framework/ffmpeg.h"
#include "helper/platform/process.h"
#include "varne-core/numbers.h"

namespace ostrel {

namespace {

std::string errorText(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

ConversionError cannotWrite(const std::string& path, const std::string& why) {
    return {"outputUnwritable", "cannot write output file '" + path + "': " + why};
}

ConversionError cannotWrite(const std::string& path, int error) { return cannotWrite(path, errorText(error)); }

// Set once the process has begun to end: the temporary files are then removed, and no new one is
// made or renamed into place.
std::mutex unfinishedLock;
std::set<std::string> unfinished;
bool discarding = false;

// What the output path names, through any symbolic links: the file a finished output replaces (a
// link stays a link, its target gets the output).
struct OutputTarget {
    std::string path;    // with every symbolic link followed; empty when `error` is set
    int error = 0;       // an errno, or 0
    bool irregular = false;  // an existing device, FIFO or socket, which no file may replace
};

// Follows the symbolic links that the last component of the path names, as opening the path
// would. A path whose folders are missing is left for the file's creation to report.
OutputTarget resolveOutputTarget(const std::string& path) {
    constexpr int kMaxLinks = 40;  // as the kernel allows when opening a path
    std::string current = path;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) return errno == ENOENT ? OutputTarget{current} : OutputTarget{{}, errno};
        if (S_ISDIR(st.st_mode)) return {{}, EISDIR};
        if (!S_ISLNK(st.st_mode)) return {current, 0, !S_ISREG(st.st_mode)};
        if (links == kMaxLinks) return {{}, ELOOP};
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return {{}, errno};
        // A link that grew since lstat: read again.
        if (static_cast<size_t>(n) >= target.size()) {
            --links;
            continue;
        }
        target.resize(static_cast<size_t>(n));
        if (target.empty()) return {{}, ENOENT};
        if (target.front() == '/') {
            current = std::move(target);
        } else {
            const size_t slash = current.rfind('/');
            current = current.substr(0, slash == std::string::npos ? 0 : slash + 1) + target;
        }
    }
}

const char kNotARegularFile[] = "not a regular file";

// The output is written under a temporary name in the output's folder and renamed over the
// output only once it is complete, so a failed conversion leaves an earlier file untouched. The
// rename replaces nothing but a regular file: an output path that names a device, a FIFO or a
// socket is refused, and one that is a symbolic link has the file it leads to replaced.
class TemporaryOutput {
public:
    TemporaryOutput(const std::string& output, const std::string& suffix) : output_(output) {
        const OutputTarget target = resolveOutputTarget(output);
        if (target.error != 0 || target.irregular) {
            error_ = target.error != 0 ? target.error : EINVAL;
            irregular_ = target.irregular;
            return;
        }
        target_ = target.path;
        const size_t slash = target_.rfind('/');
        path_ = target_.substr(0, slash + 1) + "." + target_.substr(slash + 1) + ".XXXXXX" + suffix;
        std::lock_guard<std::mutex> guard(unfinishedLock);
        if (discarding) {
            error_ = ECANCELED;
            return;
        }
        fd_ = ::mkostemps(path_.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        unfinished.insert(path_);
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput() {
        closeFile();
        if (error_ != 0) return;
        std::lock_guard<std::mutex> guard(unfinishedLock);
        if (!committed_) ::unlink(path_.c_str());
        unfinished.erase(path_);
    }
    int fd() const { return fd_; }
    // Why the file could not be made: none when it exists.
    std::optional<ConversionError> creationError() const {
        if (error_ == 0) return std::nullopt;
        return irregular_ ? cannotWrite(output_, kNotARegularFile) : cannotWrite(output_, error_);
    }
    const std::string& path() const { return path_; }
    int closeFile() {
        if (fd_ < 0) return 0;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    // Renames the file over the output; none on success.
    std::optional<ConversionError> commit() {
        if (closeFile() != 0) return cannotWrite(output_, errno);
        std::lock_guard<std::mutex> guard(unfinishedLock);
        if (discarding) return cannotWrite(output_, ECANCELED);
        // Checked again at the last moment: something else may have been put in the file's place.
        struct stat st {};
        if (::lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return S_ISDIR(st.st_mode) ? cannotWrite(output_, EISDIR) : cannotWrite(output_, kNotARegularFile);
        if (::rename(path_.c_str(), target_.c_str()) != 0) return cannotWrite(output_, errno);
        committed_ = true;
        return std::nullopt;
    }

private:
    std::string output_;  // as the request names it, for messages
    std::string target_;  // the file the output replaces
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    bool irregular_ = false;
    bool committed_ = false;
};

// The source of a conversion, open for reading. Only a regular file is taken: a FIFO, a device or
// a socket could keep its reader waiting for ever. It is opened without blocking, so that a FIFO
// no one writes to is refused rather than waited on.
class SourceFile {
public:
    explicit SourceFile(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) {
            error_ = ConversionError{"sourceUnreadable", "cannot open source file '" + path + "': " + errorText(errno)};
        } else if (::fstat(fd_, &status_) != 0 || !S_ISREG(status_.st_mode)) {
            error_ = ConversionError{"sourceUnreadable", "source '" + path + "' is not a regular file"};
        }
    }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    ~SourceFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    const std::optional<ConversionError>& error() const { return error_; }
    int fd() const { return fd_; }
    const struct stat& status() const { return status_; }

private:
    int fd_ = -1;
    struct stat status_ {};
    std::optional<ConversionError> error_;
};

class FileCopyConverter final : public Converter {
public:
    const std::string& id() const override { return id_; }

    std::optional<ConversionError> convert(const ConversionRequest& request) override {
        if (!(request.sourceFormat == request.targetFormat))
            return ConversionError{"unsupportedFormats", "file-copy cannot convert " +
                                                             request.sourceFormat.identifier() + " to " +
                                                             request.targetFormat.identifier()};
        SourceFile in(request.from);
        if (auto error = in.error()) return error;
        return copy(in, request);
    }

private:
    static std::optional<ConversionError> copy(const SourceFile& in, const ConversionRequest& request) {
        const struct stat& st = in.status();
        TemporaryOutput out(request.to, "");
        if (auto error = out.creationError()) return error;
        std::vector<char> chunk(1 << 20);
        const double total = static_cast<double>(st.st_size);
        double done = 0;
        for (;;) {
            const ssize_t got = ::read(in.fd(), chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0)
                return ConversionError{"sourceUnreadable",
                                       "cannot read source file '" + request.from + "': " + errorText(errno)};
            if (got == 0) break;
            for (ssize_t written = 0; written < got;) {
                const ssize_t n = ::write(out.fd(), chunk.data() + written, static_cast<size_t>(got - written));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return cannotWrite(request.to, errno);
                written += n;
            }
            done += static_cast<double>(got);
            request.progress(done < total ? done / total : 1.0);
        }
        if (done == 0) request.progress(1.0);
        if (::fchmod(out.fd(), st.st_mode & 0666) != 0 || ::fsync(out.fd()) != 0) return cannotWrite(request.to, errno);
        return out.commit();
    }

    std::string id_ = "file-copy";
};

class MediaTranscodeConverter final : public Converter {
public:
    const std::string& id() const override { return id_; }

    std::optional<ConversionError> convert(const ConversionRequest& request) override {
        if (request.sourceFormat.kind() == FormatKind::document || request.targetFormat.kind() == FormatKind::document)
            return ConversionError{"unsupportedFormats", "media-transcode cannot convert " +
                                                             request.sourceFormat.identifier() + " to " +
                                                             request.targetFormat.identifier()};
        // ffmpeg opens the source by its path; it is only checked here.
        if (auto error = SourceFile(request.from).error()) return error;
        const std::string ffmpeg = FFmpeg::executableURL();
        if (ffmpeg.empty() || ::access(ffmpeg.c_str(), X_OK) != 0)
            return ConversionError{"toolMissing", "ffmpeg is not available at '" + ffmpeg + "'"};
        TemporaryOutput out(request.to, "." + request.targetFormat.identifier());
        if (auto error = out.creationError()) return error;
        if (::fchmod(out.fd(), 0644) != 0) return cannotWrite(request.to, errno);
        out.closeFile();

        // "file:" keeps ffmpeg from reading a path as a protocol or device name.
        std::vector<std::string> argv = {ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
        if (FFmpeg::videoToolboxAvailability() == VideoToolboxAvailability::available)
            argv.insert(argv.end(), {"-hwaccel", "auto"});
        argv.insert(argv.end(), {"-i", "file:" + request.from});
        if (request.performancePolicy.ffmpegThreadCount > 0)
            argv.insert(argv.end(), {"-threads", varne::decimal_text(request.performancePolicy.ffmpegThreadCount)});
        argv.push_back("file:" + out.path());

        const pid_t child = spawnChild(argv);
        if (child < 0) return ConversionError{"toolFailed", "cannot start ffmpeg: " + errorText(errno)};
        request.progress(0.0);
        const int status = waitChild(child);
        if (status < 0) return ConversionError{"toolFailed", "lost the ffmpeg process: " + errorText(errno)};
        if (WIFSIGNALED(status))
            return ConversionError{"toolFailed", "ffmpeg was stopped by signal " + varne::decimal_text(WTERMSIG(status))};
        if (WEXITSTATUS(status) != 0)
            return ConversionError{"toolFailed", "ffmpeg failed with exit status " + varne::decimal_text(WEXITSTATUS(status))};
        if (auto error = out.commit()) return error;
        request.progress(1.0);
        return std::nullopt;
    }

private:
    std::string id_ = "media-transcode";
};

}  // namespace

void discardUnfinishedOutputs() {
    std::lock_guard<std::mutex> guard(unfinishedLock);
    discarding = true;
    for (const std::string& path : unfinished) ::unlink(path.c_str());
    unfinished.clear();
}

std::shared_ptr<Converter> makeFileCopyConverter() { return std::make_shared<FileCopyConverter>(); }

std::shared_ptr<Converter> makeMediaTranscodeConverter() { return std::make_shared<MediaTranscodeConverter>(); }

}  // namespace ostrel
