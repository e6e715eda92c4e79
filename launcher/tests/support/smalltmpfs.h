#pragma once

#include <QString>

namespace korva::testing {

// A small tmpfs over a directory, in a private mount namespace of the calling thread (and
// of every process it starts while this object lives), so that no other process of the
// machine sees it; the mount goes with the namespace when the test ends, however it ends.
// The kernel's own file system, for a disk that fills up as a player's does.
class TSmallTmpfs
{
public:
    // The thread that makes it must be the one that uses it.
    TSmallTmpfs(const QString& mountPoint, int kibibytes);
    // Back into the thread's own namespace.
    ~TSmallTmpfs();
    TSmallTmpfs(const TSmallTmpfs&) = delete;
    TSmallTmpfs& operator=(const TSmallTmpfs&) = delete;

    // Why there is no tmpfs here (not root, no namespace); empty when it is mounted.
    QString whyUnavailable() const;

private:
    QString m_mountPoint;
    int m_ownNamespace = -1;
    QString m_why;
};

// Appends to a file of filler at the path until the file system takes no more byte; false
// when the filler cannot be opened.
bool fillTheFileSystem(const QString& fillerPath);

}
