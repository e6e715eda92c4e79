#pragma once

namespace korva::testing {

// While it lives, the launcher's lock calls in this process answer as another file
// system's would (see shared::setFileLockFunctionForTests). One at a time.
class TFileLockAnswer
{
public:
    // NFS: an exclusive lock on a descriptor open only for reading fails with EBADF;
    // otherwise flock(2) decides.
    static TFileLockAnswer nfs();
    // Every lock fails with the error (ENOLCK where NFS reaches no lock manager,
    // EOPNOTSUPP, ENOSYS, EBADF whatever the descriptor, or one of no file system).
    static TFileLockAnswer failing(int error);

    ~TFileLockAnswer();
    TFileLockAnswer(TFileLockAnswer&& other) noexcept;
    TFileLockAnswer(const TFileLockAnswer&) = delete;
    TFileLockAnswer& operator=(const TFileLockAnswer&) = delete;
    TFileLockAnswer& operator=(TFileLockAnswer&&) = delete;

private:
    TFileLockAnswer() = default;

    bool m_active = true;
};

}
