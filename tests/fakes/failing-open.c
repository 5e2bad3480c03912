// Preloaded into the built program: opening (or lstat-ing) a file whose name is listed in FAILING_OPEN_NAMES
// (separated by ':'; a trailing '*' matches every name that begins so) fails with the error number in FAILING_OPEN_ERRNO (EIO when unset), the way
// a used-up descriptor table, a failing disk or a denied permission makes it fail. Every other
// open goes through unchanged. A test preloading it into itself chooses the names as it goes
// (tests/support/FailingOpens.h).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

// Chosen at run time by a test that has this library preloaded into itself: while set, these
// names fail with this error in place of what the environment says.
static _Atomic(const char *) chosenNames;
static atomic_int chosenError;

void plindor_failing_open_set(const char *names, int error)
{
    atomic_store(&chosenError, error);
    // The names chosen before are never freed: another thread may be reading them still.
    atomic_store(&chosenNames, names ? (const char *)strdup(names) : NULL);
}

static int failsFor(const char *path)
{
    const char *chosen = atomic_load(&chosenNames);
    const char *names = chosen ? chosen : getenv("FAILING_OPEN_NAMES");
    if (!path || !names || !*names)
        return 0;
    const char *slash = strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    const size_t length = strlen(base);
    for (const char *at = names; *at;) {
        const char *end = strchr(at, ':');
        const size_t size = end ? (size_t)(end - at) : strlen(at);
        // A name ending in '*' stands for every name it begins (a save's temporaries).
        const int prefix = size > 0 && at[size - 1] == '*';
        if ((prefix ? length >= size - 1 && strncmp(at, base, size - 1) == 0
                    : size == length && strncmp(at, base, size) == 0)) {
            const char *number = getenv("FAILING_OPEN_ERRNO");
            errno = chosen ? atomic_load(&chosenError) : number ? atoi(number) : EIO;
            return 1;
        }
        if (!end)
            break;
        at = end + 1;
    }
    return 0;
}

// The mode argument, which only a call that may create a file passes.
#define MODE_ARGUMENT(flags, mode)                                                                           \
    mode_t mode = 0;                                                                                         \
    if (((flags) & O_CREAT) || ((flags) & O_TMPFILE) == O_TMPFILE) {                                         \
        va_list arguments;                                                                                   \
        va_start(arguments, flags);                                                                          \
        mode = (mode_t)va_arg(arguments, int);                                                               \
        va_end(arguments);                                                                                   \
    }

typedef int (*Open)(const char *, int, ...);
typedef int (*OpenAt)(int, const char *, int, ...);

#define FORWARD(name, type, ...) return failsFor(path) ? -1 : ((type)dlsym(RTLD_NEXT, #name))(__VA_ARGS__)

int open(const char *path, int flags, ...)
{
    MODE_ARGUMENT(flags, mode);
    FORWARD(open, Open, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    MODE_ARGUMENT(flags, mode);
    FORWARD(open64, Open, path, flags, mode);
}

int openat(int folder, const char *path, int flags, ...)
{
    MODE_ARGUMENT(flags, mode);
    FORWARD(openat, OpenAt, folder, path, flags, mode);
}

int openat64(int folder, const char *path, int flags, ...)
{
    MODE_ARGUMENT(flags, mode);
    FORWARD(openat64, OpenAt, folder, path, flags, mode);
}

// A look at an entry that fails for a passing reason, as a failing disk makes it fail, is no
// proof that the entry has gone.
typedef int (*LStat)(const char *, struct stat *);
typedef int (*LStat64)(const char *, struct stat64 *);

int lstat(const char *path, struct stat *info)
{
    FORWARD(lstat, LStat, path, info);
}

int lstat64(const char *path, struct stat64 *info)
{
    FORWARD(lstat64, LStat64, path, info);
}
