#include "append_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace covlog {

namespace {

struct Failure {
    bool by_inode;
    dev_t dev;
    ino_t ino;
    char *path;  // absolute, malloc'd; for failures on files that did not exist
    int error;
};

// Only failures are kept, so a process whose appends all succeed never
// allocates and its successful appends return at the first test.
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
Failure *g_failures = nullptr;
std::size_t g_count = 0, g_capacity = 0;
int g_lost = 0;  // a failure that could not be recorded: from then on, every file counts as failed

struct Lock {
    Lock() { pthread_mutex_lock(&g_mutex); }
    ~Lock() { pthread_mutex_unlock(&g_mutex); }
};

// `path` made absolute against the working directory, malloc'd; null when
// memory or the working directory cannot be had.
char *absolute(const char *path) {
    if (path[0] == '/') return strdup(path);
    char *cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return nullptr;
    const std::size_t a = std::strlen(cwd), b = std::strlen(path);
    char *s = static_cast<char *>(std::malloc(a + 1 + b + 1));
    if (s != nullptr) {
        std::memcpy(s, cwd, a);
        s[a] = '/';
        std::memcpy(s + a + 1, path, b + 1);
    }
    std::free(cwd);
    return s;
}

bool same_file(const Failure &f, const struct stat *st, const char *abs) {
    if (f.by_inode) return st != nullptr && f.dev == st->st_dev && f.ino == st->st_ino;
    return abs != nullptr && std::strcmp(f.path, abs) == 0;
}

void forget(const struct stat *st, const char *abs) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < g_count; ++i) {
        if (same_file(g_failures[i], st, abs)) std::free(g_failures[i].path);
        else g_failures[kept++] = g_failures[i];
    }
    g_count = kept;
}

bool remember(const Failure &f) {
    if (g_count == g_capacity) {
        const std::size_t cap = g_capacity == 0 ? 8 : 2 * g_capacity;
        void *p = std::realloc(g_failures, cap * sizeof(Failure));
        if (p == nullptr) return false;
        g_failures = static_cast<Failure *>(p);
        g_capacity = cap;
    }
    g_failures[g_count++] = f;
    return true;
}

// `st` null: the file is looked up by name here, once there is anything to
// compare it with.
bool lookup(const struct stat *st, const char *path, int *error) {
    Lock lock;
    if (g_count == 0 && g_lost == 0) return false;
    struct stat file;
    if (st == nullptr && path != nullptr && ::stat(path, &file) == 0) st = &file;
    char *abs = path != nullptr ? absolute(path) : nullptr;
    bool failed = false;
    int why = g_lost;
    if (g_lost != 0) failed = true;
    for (std::size_t i = 0; i < g_count && !failed; ++i) {
        if (same_file(g_failures[i], st, abs)) {
            failed = true;
            why = g_failures[i].error;
        }
    }
    // Without the absolute path a failure recorded by path cannot be ruled out.
    if (!failed && path != nullptr && abs == nullptr) {
        for (std::size_t i = 0; i < g_count && !failed; ++i) {
            if (!g_failures[i].by_inode) {
                failed = true;
                why = g_failures[i].error;
            }
        }
    }
    std::free(abs);
    if (failed && error != nullptr) *error = why;
    return failed;
}

}  // namespace

void note_append_outcome(const char *path, int fd, int error) {
    Lock lock;
    if (error == 0 && g_count == 0) return;
    struct stat file;
    const struct stat *st = nullptr;
    if (fd >= 0 ? ::fstat(fd, &file) == 0 : path != nullptr && ::stat(path, &file) == 0) st = &file;
    char *abs = path != nullptr ? absolute(path) : nullptr;
    forget(st, abs);
    if (error == 0) {
        std::free(abs);
        return;
    }
    Failure f{};
    f.error = error;
    if (st != nullptr) {
        f.by_inode = true;
        f.dev = st->st_dev;
        f.ino = st->st_ino;
        std::free(abs);
    } else {
        f.path = abs;
    }
    if ((st == nullptr && abs == nullptr) || !remember(f)) {
        std::free(f.path);
        g_lost = error;
    }
}

bool last_append_failed(const char *path, int *error) { return lookup(nullptr, path, error); }

bool last_append_failed(const struct stat &st, const char *path, int *error) { return lookup(&st, path, error); }

}  // namespace covlog
