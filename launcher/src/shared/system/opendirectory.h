#pragma once

#include <QByteArray>

#include <vector>

namespace shared {

// A directory opened by descriptor, never through a link, closed with this object; the
// entries below it are reached relative to it (openat, unlinkat), so that nothing
// renamed or linked on the way meanwhile leads elsewhere.
class TOpenDirectory
{
public:
    explicit TOpenDirectory(int descriptor);
    ~TOpenDirectory();
    TOpenDirectory(TOpenDirectory&& other) noexcept;
    TOpenDirectory(const TOpenDirectory&) = delete;
    TOpenDirectory& operator=(const TOpenDirectory&) = delete;
    TOpenDirectory& operator=(TOpenDirectory&&) = delete;

    // The directory at the path; the last segment must not be a link.
    static TOpenDirectory atPath(const QByteArray& path);
    // The entry `name` of the parent, when it is a directory and no link.
    static TOpenDirectory at(int parent, const QByteArray& name);

    bool isOpen() const;
    int descriptor() const;

    // The names of its entries but "." and "..", read whole before any of them is removed.
    std::vector<QByteArray> entryNames() const;

private:
    int m_descriptor;
};

// Removes the entry of the open directory, a directory with everything in it, and
// follows no link on the way. True when it is gone (or was never there).
bool removeEntryAt(int parent, const QByteArray& name);

}
