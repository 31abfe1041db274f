// Writes the library refuses or cannot finish, and what it remembers of
// them: section names that would break the line format, a pipe whose reader
// left, and the record of failed appends that the checker consults.
#include "append_state.h"
#include "covlog.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace robustness {
namespace {

// A line feed or carriage return anywhere in the name: message, and the
// file is neither created nor touched.
TEST(WriterRefusals, NamesWithLineBreaks) {
    const char *const names[] = {"x\n0000000000000000FF7F", "x\r", "\n", "result\r\n", "\rresult"};
    for (const char *name : names) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(testing::PrintToString(std::string(name)) + (existing ? " on a file" : " without one"));
            Sandbox box;
            if (existing) box.write("log.cov", "#result\n0000000000000080FF3F \n");
            const Snapshot before = snapshot(box.dir());
            const Outcome o = run_in(box.dir(), [&] {
                const long double v[] = {1.0L};
                cov_log(name, "log.cov", 1, 1.0L);
                cov_arr_log(v, 1, name, "log.cov");
            });
            ASSERT_EQ(o.exit_code, 0) << o.describe();
            const std::string message =
                "covlog: cannot append to 'log.cov': the section name holds a line feed or carriage return\n";
            EXPECT_EQ(o.err, message + message);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(snapshot(box.dir()), before);
        }
    }
}

// A reader that takes one byte and leaves while the writer still has most of
// an 840,008-byte section to write: EPIPE and a message instead of the
// caller's death, and the caller's signal mask and pending set as they were.
TEST(WriterRefusals, PipeWhoseReaderLeft) {
    Sandbox box;
    const std::string fifo = box.path("pipe.cov").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t reader = fork();
    if (reader == 0) {
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0 || write(ready[1], "r", 1) != 1) _exit(1);
        pollfd p{fd, POLLIN, 0};
        char c;
        if (poll(&p, 1, 30000) != 1 || read(fd, &c, 1) != 1) _exit(2);
        _exit(0);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);  // the reader is there: the open succeeds
    close(ready[0]);

    const Outcome o = run_in(box.dir(), [] {
        const std::vector<long double> values(40000, 1.0L);
        cov_arr_log(values.data(), 40000, "result", "pipe.cov");
        sigset_t mask, pending;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        sigpending(&pending);
        std::printf("blocked %d, pending %d\n", sigismember(&mask, SIGPIPE), sigismember(&pending, SIGPIPE));
    });
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(o.exit_code, 0) << o.describe();
    EXPECT_EQ(o.out, "blocked 0, pending 0\n");
    EXPECT_EQ(o.err, "covlog: cannot write 'pipe.cov': Broken pipe\n");
}

// The process remembers, per file, that its latest append failed, until an
// append to the same file succeeds. The child prints what it finds after
// each step; relative and absolute paths, links and other files compared.
TEST(WriterRefusals, FailedAppendsAreRememberedPerFile) {
    Sandbox box;
    ASSERT_EQ(mkfifo(box.path("pipe.cov").c_str(), 0600), 0);
    fs::create_symlink("pipe.cov", box.path("alias.cov"));
    const std::string abs_later = box.path("later/log.cov").string();
    const Outcome o = run_in(box.dir(), [&] {
        const auto show = [&](const char *step, const char *path) {
            int error = 0;
            const bool failed = covlog::last_append_failed(path, &error);
            std::printf("%s: %s %s\n", step, path, failed ? std::strerror(error) : "ok");
        };
        show("never written", "log.cov");
        cov_log("result", "later/log.cov", 1, 1.0L);  // the directory is missing
        show("no directory", "later/log.cov");
        show("same, absolute", abs_later.c_str());
        show("another file", "log.cov");
        fs::create_directory("later");
        show("directory made", "later/log.cov");
        cov_log("result", abs_later.c_str(), 1, 1.0L);
        show("appended", "later/log.cov");

        cov_log("result", "pipe.cov", 1, 1.0L);  // nobody reads: ENXIO
        show("no reader", "alias.cov");
        const int fd = open("pipe.cov", O_RDONLY | O_NONBLOCK);
        cov_log("result", "alias.cov", 1, 1.0L);
        close(fd);
        show("read", "pipe.cov");

        cov_log("result", "log.cov", 1, 1.0L);
        cov_log("bad\nname", "log.cov", 1, 1.0L);
        show("refused name", "log.cov");
        cov_log("result", "log.cov", 1, 1.0L);
        show("good name", "log.cov");
    });
    ASSERT_EQ(o.exit_code, 0) << o.describe();
    EXPECT_EQ(o.out, "never written: log.cov ok\n"
                     "no directory: later/log.cov No such file or directory\n"
                     "same, absolute: " + abs_later + " No such file or directory\n"
                     "another file: log.cov ok\n"
                     "directory made: later/log.cov No such file or directory\n"
                     "appended: later/log.cov ok\n"
                     "no reader: alias.cov No such device or address\n"
                     "read: pipe.cov ok\n"
                     "refused name: log.cov Invalid argument\n"
                     "good name: log.cov ok\n");
}

}  // namespace
}  // namespace robustness
