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

ConversionError cannotWrite(const std::string& path, int error) {
    return {"outputUnwritable", "cannot write output file '" + path + "': " + errorText(error)};
}

std::mutex unfinishedLock;
std::set<std::string> unfinished;

// The output is written under a temporary name in the output's folder and renamed over the
// output only once it is complete, so a failed conversion leaves an earlier file untouched.
class TemporaryOutput {
public:
    TemporaryOutput(const std::string& target, const std::string& suffix) : target_(target) {
        const size_t slash = target.rfind('/');
        path_ = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX" + suffix;
        fd_ = ::mkostemps(path_.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        std::lock_guard<std::mutex> guard(unfinishedLock);
        unfinished.insert(path_);
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput() {
        closeFile();
        if (error_ != 0) return;
        if (!committed_) ::unlink(path_.c_str());
        std::lock_guard<std::mutex> guard(unfinishedLock);
        unfinished.erase(path_);
    }
    int fd() const { return fd_; }
    // The errno of the creation, 0 when the file exists.
    int creationError() const { return error_; }
    const std::string& path() const { return path_; }
    int closeFile() {
        if (fd_ < 0) return 0;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    // Renames the file over the output; gives 0 or an errno.
    int commit() {
        if (closeFile() != 0) return errno;
        if (::rename(path_.c_str(), target_.c_str()) != 0) return errno;
        committed_ = true;
        return 0;
    }

private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    bool committed_ = false;
};

class FileCopyConverter final : public Converter {
public:
    const std::string& id() const override { return id_; }

    std::optional<ConversionError> convert(const ConversionRequest& request) override {
        if (!(request.sourceFormat == request.targetFormat))
            return ConversionError{"unsupportedFormats", "file-copy cannot convert " +
                                                             request.sourceFormat.identifier() + " to " +
                                                             request.targetFormat.identifier()};
        const int in = ::open(request.from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (in < 0)
            return ConversionError{"sourceUnreadable",
                                   "cannot open source file '" + request.from + "': " + errorText(errno)};
        const auto result = copy(in, request);
        ::close(in);
        return result;
    }

private:
    static std::optional<ConversionError> copy(int in, const ConversionRequest& request) {
        struct stat st {};
        if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode))
            return ConversionError{"sourceUnreadable", "source '" + request.from + "' is not a regular file"};
        TemporaryOutput out(request.to, "");
        if (out.creationError()) return cannotWrite(request.to, out.creationError());
        std::vector<char> chunk(1 << 20);
        const double total = static_cast<double>(st.st_size);
        double done = 0;
        for (;;) {
            const ssize_t got = ::read(in, chunk.data(), chunk.size());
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
        if (const int error = out.commit()) return cannotWrite(request.to, error);
        return std::nullopt;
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
        const std::string ffmpeg = FFmpeg::executableURL();
        if (ffmpeg.empty() || ::access(ffmpeg.c_str(), X_OK) != 0)
            return ConversionError{"toolMissing", "ffmpeg is not available at '" + ffmpeg + "'"};
        TemporaryOutput out(request.to, "." + request.targetFormat.identifier());
        if (out.creationError()) return cannotWrite(request.to, out.creationError());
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
        if (const int error = out.commit()) return cannotWrite(request.to, error);
        request.progress(1.0);
        return std::nullopt;
    }

private:
    std::string id_ = "media-transcode";
};

}  // namespace

void discardUnfinishedOutputs() {
    std::lock_guard<std::mutex> guard(unfinishedLock);
    for (const std::string& path : unfinished) ::unlink(path.c_str());
    unfinished.clear();
}

std::shared_ptr<Converter> makeFileCopyConverter() { return std::make_shared<FileCopyConverter>(); }

std::shared_ptr<Converter> makeMediaTranscodeConverter() { return std::make_shared<MediaTranscodeConverter>(); }

}  // namespace ostrel
