/*
 * Installs one of two lock functions through shared::setFileLockFunctionForTests and removes it
 * when the owning TFileLockAnswer is destroyed. A move hands that duty to the new object, because
 * the source is marked inactive and leaves the function in place.
 */
#include "support/filelockanswer.h"

#include "shared/system/filelock.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

namespace korva::testing {

namespace {

// The errno that failingAlways reports; atomic so that a lock call on another thread reads it
// without a data race.
std::atomic<int> failure {0};

int asOnNfs(int descriptor, int operation)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    // O_ACCMODE masks the access mode out of the flags; if fcntl fails, flock decides.
    if ((operation & LOCK_EX) && flags != -1 && (flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    return ::flock(descriptor, operation);
}

int failingAlways(int, int)
{
    errno = failure.load();
    return -1;
}

}

TFileLockAnswer TFileLockAnswer::nfs()
{
    ::shared::setFileLockFunctionForTests(asOnNfs);
    return TFileLockAnswer();
}

TFileLockAnswer TFileLockAnswer::failing(int error)
{
    failure.store(error);
    ::shared::setFileLockFunctionForTests(failingAlways);
    return TFileLockAnswer();
}

TFileLockAnswer::~TFileLockAnswer()
{
    if (m_active)
        ::shared::setFileLockFunctionForTests(nullptr);
}

TFileLockAnswer::TFileLockAnswer(TFileLockAnswer&& other) noexcept
{
    other.m_active = false;
}

}
