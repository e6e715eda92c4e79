/*
 * Wraps a directory descriptor opened with O_DIRECTORY and O_NOFOLLOW; the wrapper can be moved
 * but never copied. removeEntryAt first tries to unlink a name as a file. Only when the kernel
 * answers EISDIR does it open the entry as a directory, remove the entries inside it recursively,
 * and then remove the directory itself.
 */
#include "shared/system/opendirectory.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace shared {

TOpenDirectory::TOpenDirectory(int descriptor)
    : m_descriptor(descriptor)
{
}

TOpenDirectory::~TOpenDirectory()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

TOpenDirectory::TOpenDirectory(TOpenDirectory&& other) noexcept
    : m_descriptor(other.m_descriptor)
{
    // The moved-from object is left at -1, so its destructor closes nothing.
    other.m_descriptor = -1;
}

TOpenDirectory TOpenDirectory::atPath(const QByteArray& path)
{
    // A failed open leaves -1 in the object; callers check isOpen.
    return TOpenDirectory(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

TOpenDirectory TOpenDirectory::at(int parent, const QByteArray& name)
{
    return TOpenDirectory(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool TOpenDirectory::isOpen() const
{
    return m_descriptor >= 0;
}

int TOpenDirectory::descriptor() const
{
    return m_descriptor;
}

std::vector<QByteArray> TOpenDirectory::entryNames() const
{
    std::vector<QByteArray> names;
    // A stream of its own, so that this descriptor stays usable for the *at calls.
    const int copy = m_descriptor >= 0 ? ::dup(m_descriptor) : -1;
    DIR* directory = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!directory) {
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    ::rewinddir(directory);
    while (const dirent* entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(directory);
    return names;
}

bool removeEntryAt(int parent, const QByteArray& name)
{
    // ENOENT counts as success, so an entry that vanished meanwhile does not fail the removal.
    if (::unlinkat(parent, name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR)
        return false;
    bool removed = true;
    {
        const TOpenDirectory directory = TOpenDirectory::at(parent, name);
        if (!directory.isOpen())
            return false;
        for (const QByteArray& inner : directory.entryNames())
            removed = removeEntryAt(directory.descriptor(), inner) && removed;
    }
    // The inner scope has already closed the directory before it is removed.
    return removed && ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0;
}

}
