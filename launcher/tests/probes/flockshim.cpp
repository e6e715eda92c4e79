// Loaded with LD_PRELOAD into a launcher process (and whatever it starts), gives
// flock(2) the answers of another file system, as FLOCK_SHIM_ANSWER names it:
//
//     NFS     an exclusive lock on a descriptor open only for reading fails with EBADF,
//             as on an NFS client, which emulates flock as a byte-range lock;
//     ENOLCK  every lock fails with ENOLCK, as on NFS without a reachable lock manager.
//
// Anything else, or nothing, leaves flock(2) as it is. Built without the sanitizers:
// it is loaded into programs that have none (the shell of a test client, setpriv), and
// into the sanitized launcher, whose runtime is linked in statically and so comes
// first all the same.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>

namespace {

using TFlock = int (*)(int, int);

int realFlock(int descriptor, int operation)
{
    static const TFlock next = reinterpret_cast<TFlock>(::dlsym(RTLD_NEXT, "flock"));
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(descriptor, operation);
}

bool answerIs(const char* name)
{
    const char* answer = std::getenv("FLOCK_SHIM_ANSWER");
    return answer && std::strcmp(answer, name) == 0;
}

}

extern "C" int flock(int descriptor, int operation)
{
    if (answerIs("ENOLCK")) {
        errno = ENOLCK;
        return -1;
    }
    if (answerIs("NFS") && (operation & LOCK_EX)) {
        const int flags = ::fcntl(descriptor, F_GETFL);
        if (flags != -1 && (flags & O_ACCMODE) == O_RDONLY) {
            errno = EBADF;
            return -1;
        }
    }
    return realFlock(descriptor, operation);
}
