#pragma once

#include <QDir>
#include <QString>

namespace korva::launcher {

// One self-update per bundle: an exclusive flock on a file in the bundle directory.
// The launcher that stages and swaps an update holds it until its process ends; the
// clean-up of what an update leaves takes it for a moment. The kernel lets go of it at
// any death, so nothing needs recovering. The file is opened read-only with mode 0644,
// so that launchers of other users of the bundle can still take it, and with
// O_CLOEXEC, so that no process the launcher starts inherits it. The file stays.
class TSelfUpdateLock
{
public:
    static const QString FILE_NAME;

    explicit TSelfUpdateLock(const QDir& bundleDirectory);
    ~TSelfUpdateLock();
    TSelfUpdateLock(const TSelfUpdateLock&) = delete;
    TSelfUpdateLock& operator=(const TSelfUpdateLock&) = delete;

    // Without waiting: false while another open of the file holds it, in this process
    // or another. Throws std::runtime_error naming the file when it cannot be made or
    // locked (a read-only bundle, a link in its place).
    bool tryTake();
    bool isTaken() const;
    void release();
    QString path() const;

private:
    QString m_path;
    int m_descriptor = -1;
};

}
