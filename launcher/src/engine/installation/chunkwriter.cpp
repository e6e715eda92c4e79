/*
 * Writes downloaded chunks into their target files at the offsets their positions imply, in each
 * file's chunk order. submitFiles resets the run and returns the URLs to fetch. saveDownloadedData
 * is then called for each arrived chunk, possibly from several threads; it writes every position
 * it can and caches content that a file still needs later, in memory up to a limit and in
 * temporary files beyond it. Each content hash has a pending entry that counts its remaining uses;
 * at zero its cache is freed, and releaseCache closes all targets and frees what is left.
 */
#include "engine/installation/chunkwriter.h"

#include "engine/installation/chunkedfilestate.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/installation/symboliclinkonpath.h"

#include "shared/system/filesystemhelper.h"
#include "shared/codec/sha256.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QThread>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace korva::launcher {

namespace {

// Temporary cache files are made in the download directory with this prefix, which is how
// removeLeftoversOfEarlierRuns finds those of an earlier run.
const QString TEMPORARY_FILE_PREFIX = QStringLiteral(".chunk-");
const QString TEMPORARY_FILE_TEMPLATE = TEMPORARY_FILE_PREFIX + QStringLiteral("XXXXXX");
// With chunk verification on, each target gets a log file beside it with this suffix, recording
// per offset whether writes and checks matched their hashes.
const QString CHUNK_VERIFICATION_LOG_SUFFIX = QStringLiteral(".log");

// The text with the system's reason, where the device has one (a full disk, a denied
// permission), so that the failure names the file and why.
QString withReason(const QFileDevice& device, const QString& text)
{
    return device.error() == QFileDevice::NoError ? text : text + ": " + device.errorString();
}

// Writes on after a short write, so that the one that fails sets the system's reason (a
// write that stops part way on a full disk reports no error of its own).
bool writeWhole(QFileDevice& device, const QByteArray& bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 more = device.write(bytes.constData() + written, bytes.size() - written);
        if (more <= 0)
            return false;
        written += more;
    }
    return true;
}

[[noreturn]] void throwWithReason(const QFileDevice& device, const QString& text)
{
    ::shared::throwRuntimeError(device, withReason(device, text));
}

// Sums the sizes of the positions before the given one: chunk sizes 100, 50 and 30 put position 2
// at offset 150.
TFileSize offsetOf(const std::vector<TChunkInPackage>& chunks, int position)
{
    TFileSize offset = 0;
    for (int index = 0; index < position; ++index)
        offset += chunks[static_cast<size_t>(index)].unpackedFileMetadata().fileSize();
    return offset;
}

void appendLogLine(QFileDevice& log, TFileSize offset, const char* text)
{
    // Without verification the log is never opened, and the line is dropped.
    if (log.isOpen())
        log.write(QByteArray::number(offset) + text + '\n');
}

}

// A file that must not be written because its path leads through a symbolic link.
class TChunkWriter::TPathRefused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class TChunkWriter::ESource {
    Download,
    Memory,
    TemporaryFile,
};

// The cache limit and the verification switch are read once here, so later changes to the settings
// do not reach this writer.
TChunkWriter::TChunkWriter(const std::shared_ptr<TLauncherFilesystemHelper>& helper, const QDir& downloadDirectory,
    EFileRemovalStrategy fileRemovalStrategy)
    : m_helper(helper)
    , m_downloadDirectory(downloadDirectory)
    , m_fileRemovalStrategy(fileRemovalStrategy)
    , m_maxCachedChunks(helper->launcherSettings()->maxCachedChunks())
    , m_chunkVerification(helper->launcherSettings()->chunkVerification())
    , m_temporaryFileTemplate(m_downloadDirectory.absoluteFilePath(TEMPORARY_FILE_TEMPLATE))
{
}

TChunkWriter::~TChunkWriter() = default;

// Hands the chunk prefix to the shared leftover cleanup, limited to temporary-file saves.
void TChunkWriter::removeLeftoversOfEarlierRuns(const QDir& downloadDirectory, const ::shared::TKeepLeftover& keep)
{
    ::shared::removeLeftoversOfEarlierSaves(
        downloadDirectory.absoluteFilePath(TEMPORARY_FILE_PREFIX), {::shared::ESaveKind::TemporaryFile}, keep);
}

TChunksToDownloadVector TChunkWriter::submitFiles(const TFileToDownloadVector& files)
{
    // Everything from a previous run is cleared under the lock, and the cache counters restart at
    // zero, so the writer is reused by submitting again.
    QMutexLocker lock(&m_pendingChunksMutex);
    m_pendingChunks.clear();
    m_pendingChunks.reserve(static_cast<int>(files.size()));
    m_chunksCachedInMemory = 0;
    m_chunksCachedInTemporaryFiles = 0;
    m_writtenContents.clear();
    m_files.clear();

    std::map<QUrl, TChunkToDownload> chunksByUrl;
    for (const TFileToDownload& file : files) {
        const std::vector<TChunkInPackage>& chunks = file.fileData().chunks();
        std::list<int> remaining;
        // Positions outside the file's chunk list are dropped without notice, so remaining holds
        // only valid indices, in the order given.
        for (int position : file.chunksToDownload()) {
            if (position >= 0 && static_cast<size_t>(position) < chunks.size())
                remaining.push_back(position);
        }
        const QString fullPath = m_helper->getFullPath(m_downloadDirectory, file.fileData().relativeLocalPath());
        auto state = std::make_shared<TChunkedFileState>(file.fileData(), remaining, fullPath);
        m_files.push_back(state);

        QSet<QByteArray> contentsOfThisFile;
        for (int position : remaining) {
            const TChunkInPackage& chunk = chunks[static_cast<size_t>(position)];
            const QByteArray& hash = chunk.unpackedFileMetadata().fileHash();
            auto pending = m_pendingChunks.find(hash);
            if (pending == m_pendingChunks.end())
                pending = m_pendingChunks.insert(hash, std::make_shared<TPendingChunk>());
            (*pending)->addUsage();
            // A file is registered once per content, so a chunk's file list has no duplicates, and
            // one download serves every position of that content in the file.
            if (contentsOfThisFile.contains(hash))
                continue;
            contentsOfThisFile.insert(hash);
            // One search per position: URLs compare by their parts, which is not cheap.
            auto entry = chunksByUrl.lower_bound(chunk.fileUrl());
            // key_comp tells whether the lower bound holds a greater key, which means the URL is
            // new; emplace_hint then inserts at that spot without a second search.
            if (entry == chunksByUrl.end() || chunksByUrl.key_comp()(chunk.fileUrl(), entry->first))
                entry = chunksByUrl.emplace_hint(entry, chunk.fileUrl(), TChunkToDownload(chunk));
            entry->second.addFile(state);
        }
    }

    TChunksToDownloadVector allChunks;
    allChunks.reserve(chunksByUrl.size());
    for (auto& entry : chunksByUrl)
        allChunks.push_back(std::move(entry.second));
    // Chunks needed at the start of a file come first; a position at offset zero has nothing in
    // front of it, so it can be written as soon as it arrives.
    allChunks.sortByOffset();
    return allChunks;
}

void TChunkWriter::saveDownloadedData(const TChunkToDownload& chunk, const QByteArray& data)
{
    qInfo() << "saveDownloadedData chunk " << chunk.chunkData().fileUrl() << " Thread: " << QThread::currentThreadId();
    const QByteArray& hash = chunk.chunkData().unpackedFileMetadata().fileHash();
    // The content is cached at most once per call, even when several files still need it.
    bool cachedInThisTask = false;
    // A refused file fails the chunk, but the other files that need it are written.
    std::optional<TPathRefused> refusal;
    for (const std::shared_ptr<TChunkedFileState>& file : chunk.files()) {
        throwIfCancelled();
        // The file lock is held for all of the file's writes, so two chunks never write one file
        // at the same time.
        QMutexLocker fileLock(&file->fileLock());
        const QString fullPath = m_helper->getFullPath(m_downloadDirectory, file->fileData().relativeLocalPath());
        try {
            // refuse throws at once for a file refused earlier, so nothing is written to it and
            // the catch below records it.
            if (file->refused())
                refuse(*file, QStringLiteral("the path was refused before"));
            if (!file->touched())
                touchFile(*file, fullPath);

            std::list<int>& remaining = file->remainingChunks();
            // Writing goes past this chunk's own positions: the loop also writes later positions
            // whose content is cached, and stops at the first position that has neither.
            while (!remaining.empty()) {
                throwIfCancelled();
                if (!writeNextPosition(*file, fullPath, hash, data))
                    break;
            }

            // A file with nothing left is closed, with its executable bits set first.
            if (remaining.empty()) {
                completeFile(*file);
            } else if (!cachedInThisTask) {
                const std::vector<TChunkInPackage>& chunks = file->fileData().chunks();
                // Content is cached only when a position still ahead in this file needs it;
                // positions already written have been popped.
                const bool neededLater = std::any_of(remaining.begin(), remaining.end(), [&](int position) {
                    return chunks[static_cast<size_t>(position)].unpackedFileMetadata().fileHash() == hash;
                });
                if (neededLater) {
                    cacheData(hash, data);
                    cachedInThisTask = true;
                }
            }
        } catch (const TPathRefused& refused) {
            if (!refusal)
                refusal = refused;
        }
    }
    // Raised only after every file was tried, as a plain runtime_error, so the chunk fails for the
    // caller.
    if (refusal)
        throw std::runtime_error(refusal->what());
}

void TChunkWriter::touchFile(TChunkedFileState& file, const QString& fullPath) const
{
    const QString& relativePath = file.fileData().relativeLocalPath();
    // nothingKept means no position of the file is already in place, so the old file may be
    // replaced as a whole.
    const bool nothingKept = file.remainingChunks().size() == file.fileData().chunks().size();
    // Only a link that stands in the file's own place may go, and only when none of
    // its contents are kept: removing it removes the link, never what it points to.
    switch (findSymbolicLinkOnPath(m_downloadDirectory, relativePath)) {
    // refuse throws, so this case never runs into the next one.
    case ESymbolicLinkOnPath::LinkedDirectory:
        refuse(file, QStringLiteral("a directory on the path is a symbolic link"));
    case ESymbolicLinkOnPath::LinkItself:
        if (!nothingKept)
            refuse(file, QStringLiteral("the file is a symbolic link"));
        break;
    case ESymbolicLinkOnPath::None:
        break;
    }

    // A failed removal throws unless the strategy allows moving the old file to its backup path
    // instead.
    if (nothingKept) {
        try {
            m_helper->removeFileOrDirectory(fullPath);
        } catch (const std::runtime_error&) {
            if (m_fileRemovalStrategy != EFileRemovalStrategy::MoveToBackup)
                throw;
            m_helper->moveFileOrDirectory(fullPath, m_helper->getFileBackupPath(fullPath));
        }
    }

    // After a failure the path is checked again: a linked directory is reported as a refusal, and
    // any other cause as a folder error.
    if (!makeParentDirectoriesBelowWithoutLinks(m_downloadDirectory, relativePath)) {
        if (findSymbolicLinkOnPath(m_downloadDirectory, relativePath) == ESymbolicLinkOnPath::LinkedDirectory)
            refuse(file, QStringLiteral("a directory on the path is a symbolic link"));
        const QDir directory(QFileInfo(fullPath).absolutePath());
        throw std::runtime_error(
            QStringLiteral("Failed to create folder: '%1'.").arg(QDir::toNativeSeparators(directory.path())).toStdString());
    }
    // Set only once every check has passed, so a failure here is tried again by the next chunk
    // that reaches the file, unless the file was refused.
    file.setTouched(true);
}

void TChunkWriter::openTarget(TChunkedFileState& file) const
{
    QFile& target = file.targetFile();
    const QString& relativePath = file.fileData().relativeLocalPath();
    // ReadWrite lets checkKeptDataInFront read back the data in front of the position being
    // written.
    if (openBelowWithoutLinks(target, m_downloadDirectory, relativePath, QIODevice::ReadWrite | QIODevice::Unbuffered))
        return;
    // A failed open with a link on the path marks the file refused, so later chunks skip it.
    if (findSymbolicLinkOnPath(m_downloadDirectory, relativePath) != ESymbolicLinkOnPath::None)
        refuse(file, QStringLiteral("a symbolic link stands on the path"));
    throwWithReason(target, QStringLiteral("couldn't open target file"));
}

void TChunkWriter::completeFile(TChunkedFileState& file) const
{
    QFile& target = file.targetFile();
    // Through the open handle, so that the bits land on the file just written.
    if (file.fileData().isExecutable() && target.isOpen()) {
        // The mask keeps the permission and special bits and adds execute for owner, group and
        // others; a failed fstat leaves the mode unchanged.
        struct stat status {};
        if (::fstat(target.handle(), &status) == 0)
            ::fchmod(target.handle(), (status.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH);
    }
    target.close();
}

void TChunkWriter::refuse(TChunkedFileState& file, const QString& reason) const
{
    // The flag is set before throwing, so every later chunk for this file is refused at once in
    // saveDownloadedData.
    file.setRefused(true);
    qWarning() << "not writing" << file.targetFile().fileName() << ":" << reason;
    throw TPathRefused(
        QStringLiteral("I/O error on file '%1': %2").arg(file.targetFile().fileName(), reason).toStdString());
}

bool TChunkWriter::writeNextPosition(TChunkedFileState& file, const QString& fullPath, const QByteArray& hash, const QByteArray& data)
{
    std::list<int>& remaining = file.remainingChunks();
    // Only the front position can be written: a file is filled in order, so a later position waits
    // even when its content is at hand.
    const int position = remaining.front();
    const TChunkInPackage& chunk = file.fileData().chunks()[static_cast<size_t>(position)];
    const QByteArray& chunkHash = chunk.unpackedFileMetadata().fileHash();
    const TFileSize chunkSize = chunk.unpackedFileMetadata().fileSize();

    ESource source = ESource::Download;
    QByteArray bytes;
    // The downloaded bytes serve any position with the same content hash, whatever URL that
    // position names.
    if (chunkHash == hash) {
        bytes = data;
    } else {
        std::shared_ptr<TPendingChunk> pending;
        {
            QMutexLocker lock(&m_pendingChunksMutex);
            const auto entry = m_pendingChunks.constFind(chunkHash);
            if (entry != m_pendingChunks.constEnd())
                pending = *entry;
        }
        if (pending) {
            // Waits while another task is caching this content.
            QMutexLocker contentLock(&pending->contentLock());
            // The load type and in-memory data are read under the map lock, because cacheData and
            // releaseContent change them under that lock.
            TPendingChunk::ELoadType loadType = TPendingChunk::NotLoaded;
            {
                QMutexLocker lock(&m_pendingChunksMutex);
                loadType = pending->loadType();
                if (loadType == TPendingChunk::InMemory)
                    bytes = pending->data();
            }
            if (loadType == TPendingChunk::InMemory) {
                source = ESource::Memory;
            } else if (loadType == TPendingChunk::InTemporaryFile) {
                source = ESource::TemporaryFile;
                QTemporaryFile& temporaryFile = pending->file();
                if (!temporaryFile.open())
                    throwWithReason(temporaryFile, QStringLiteral("couldn't open chunk file"));
                bytes = temporaryFile.readAll();
                temporaryFile.close();
                if (static_cast<TFileSize>(bytes.size()) != chunkSize)
                    ::shared::throwRuntimeError(temporaryFile, QStringLiteral("couldn't read chunk file"));
            } else {
                // An entry that is not yet cached means the content has not arrived, so it counts
                // as missing.
                pending.reset();
            }
        }
        if (!pending) {
            qInfo() << "saveDownloadedData chunk " << chunk.fileUrl() << " not found for " << fullPath << ". => Wait for chunk"
                    << " Thread: " << QThread::currentThreadId();
            // Returning false leaves the position at the front and ends this file's loop; the
            // arrival of the missing content picks the file up again.
            return false;
        }
    }

    QFile& target = file.targetFile();
    const QString logPath = fullPath + CHUNK_VERIFICATION_LOG_SUFFIX;
    // The target is opened on the file's first write; with verification, an old log is removed so
    // that the log covers only the writes of this state.
    if (!target.isOpen()) {
        openTarget(file);
        if (m_chunkVerification)
            m_helper->removeFileOrDirectory(logPath);
    }

    const TFileSize offset = offsetOf(file.fileData().chunks(), position);
    QFile log(logPath);
    if (m_chunkVerification) {
        openBelowWithoutLinks(log, m_downloadDirectory, file.fileData().relativeLocalPath() + CHUNK_VERIFICATION_LOG_SUFFIX,
            QIODevice::WriteOnly | QIODevice::Append);
        // Verification first rereads the positions already in front of this one and checks their
        // hashes.
        checkKeptDataInFront(file, position, log);
    }
    if (!target.seek(static_cast<qint64>(offset)))
        throwWithReason(target, QStringLiteral("couldn't write chunk file"));

    // Without verification every write counts as correct and no hash is computed.
    const bool correct = !m_chunkVerification || ::shared::TSha256::hash(bytes) == chunkHash;
    switch (source) {
    case ESource::Download:
        if (m_chunkVerification)
            appendLogLine(log, offset, correct ? ": write succeeded" : ": write failed");
        qInfo() << "saveDownloadedData chunk " << chunk.fileUrl() << " to " << target.fileName() << " offset: " << offset
                << " Thread: " << QThread::currentThreadId();
        break;
    case ESource::Memory:
        if (m_chunkVerification)
            appendLogLine(log, offset, correct ? ": write cache correct" : ": write cache invalid");
        qInfo() << "saveDownloadedData chunk " << chunk.fileUrl() << " from cache to " << target.fileName()
                << " offset: " << offset << " Thread: " << QThread::currentThreadId();
        break;
    case ESource::TemporaryFile:
        if (m_chunkVerification) {
            appendLogLine(log, offset, correct ? ": write tmp file correct" : ": write tmp file invalid");
            // Only bad content from a temporary file stops the write; bad downloaded or in-memory
            // content is logged and written anyway.
            if (!correct)
                ::shared::throwRuntimeError(target, QStringLiteral("invalid hash"));
        }
        qInfo() << "saveDownloadedData chunk " << chunk.fileUrl() << " from temp file to " << target.fileName()
                << " offset: " << offset << " Thread: " << QThread::currentThreadId();
        break;
    }
    // A size mismatch counts as a write failure, so a chunk never shifts the offsets of the
    // positions after it.
    if (static_cast<TFileSize>(bytes.size()) != chunkSize || !writeWhole(target, bytes))
        throwWithReason(target, QStringLiteral("couldn't write chunk file"));

    // The use is counted before the position is popped; the last use frees the cached copy.
    useContent(chunkHash);
    reportWrite(chunk.fileUrl(), chunkSize);
    remaining.pop_front();
    return true;
}

// Starts from the file's current position and skips positions that end at or before it. After a
// write, that position sits at the end of the written chunk, so data written or checked earlier is
// not read again. Example: sizes 100, 50 and 30, writing position 2 with the file at 100: only the
// 50 bytes at 100 are read and checked.
void TChunkWriter::checkKeptDataInFront(TChunkedFileState& file, int position, QFileDevice& log) const
{
    QFile& target = file.targetFile();
    const std::vector<TChunkInPackage>& chunks = file.fileData().chunks();
    TFileSize pos = static_cast<TFileSize>(target.pos());
    TFileSize offset = 0;
    for (int index = 0; index < position; ++index) {
        const TFileMetadata& kept = chunks[static_cast<size_t>(index)].unpackedFileMetadata();
        const TFileSize end = offset + kept.fileSize();
        offset = end;
        if (end <= pos)
            continue;
        const QByteArray bytes = target.read(static_cast<qint64>(kept.fileSize()));
        if (static_cast<TFileSize>(bytes.size()) < kept.fileSize())
            ::shared::throwRuntimeError(target, QStringLiteral("invalid old chunk"));
        if (::shared::TSha256::hash(bytes) != kept.fileHash()) {
            appendLogLine(log, pos, ": check failed");
            ::shared::throwRuntimeError(target, QStringLiteral("invalid hash"));
        }
        appendLogLine(log, pos, ": check succeeded");
        pos += kept.fileSize();
    }
}

// Content goes to memory while the count allows, otherwise to a new temporary file. The count is
// compared before it is raised, so with a limit of 2 up to three chunks stay in memory.
void TChunkWriter::cacheData(const QByteArray& hash, const QByteArray& data)
{
    std::shared_ptr<TPendingChunk> pending;
    {
        QMutexLocker lock(&m_pendingChunksMutex);
        const auto entry = m_pendingChunks.constFind(hash);
        if (entry == m_pendingChunks.constEnd())
            throw std::runtime_error("couldn't find pending chunk");
        pending = *entry;
    }
    // The content lock is held for the whole save, so a writer that needs this content waits in
    // writeNextPosition until it is complete rather than reading part of it.
    QMutexLocker contentLock(&pending->contentLock());
    int cachedBefore = 0;
    {
        QMutexLocker lock(&m_pendingChunksMutex);
        // The same content under another URL may have been cached already.
        if (pending->loadType() != TPendingChunk::NotLoaded)
            return;
        cachedBefore = m_chunksCachedInMemory;
        if (cachedBefore <= m_maxCachedChunks)
            ++m_chunksCachedInMemory;
    }
    const bool inMemory = cachedBefore <= m_maxCachedChunks;
    if (!inMemory) {
        // The directory is made first because the temporary file is created inside it.
        m_downloadDirectory.mkpath(QStringLiteral("."));
        saveChunkData(pending->makeFile(m_temporaryFileTemplate), data);
    }
    QMutexLocker lock(&m_pendingChunksMutex);
    if (inMemory) {
        pending->setData(data);
        pending->setLoadType(TPendingChunk::InMemory);
    } else {
        pending->setLoadType(TPendingChunk::InTemporaryFile);
        ++m_chunksCachedInTemporaryFiles;
    }
}

void TChunkWriter::saveChunkData(QFileDevice& device, const QByteArray& data) const
{
    if (!device.open(QIODevice::WriteOnly))
        throwWithReason(device, QStringLiteral("couldn't open chunk file"));
    if (!writeWhole(device, data) || !device.flush()) {
        // Closing clears the reason.
        const QString reason = withReason(device, QStringLiteral("couldn't write chunk file"));
        device.close();
        ::shared::throwRuntimeError(device, reason);
    }
    device.close();
}

// Every written content is recorded for isWritten, even one without a pending entry.
void TChunkWriter::useContent(const QByteArray& hash)
{
    QMutexLocker lock(&m_pendingChunksMutex);
    m_writtenContents.insert(hash);
    const auto entry = m_pendingChunks.find(hash);
    if (entry == m_pendingChunks.end())
        return;
    (*entry)->removeUsage();
    // At zero uses the cache is freed and the entry erased, so a later lookup finds no pending
    // entry for the hash.
    if (!(*entry)->used())
        releaseContent(entry);
}

void TChunkWriter::releaseContent(QHash<QByteArray, std::shared_ptr<TPendingChunk>>::iterator entry)
{
    // Called with the map lock held; the counter for the entry's kind of cache goes down by one.
    TPendingChunk& pending = **entry;
    if (pending.loadType() == TPendingChunk::InMemory) {
        pending.setData(QByteArray());
        --m_chunksCachedInMemory;
    } else if (pending.loadType() == TPendingChunk::InTemporaryFile) {
        pending.file().remove();
        --m_chunksCachedInTemporaryFiles;
    }
    pending.setLoadType(TPendingChunk::NotLoaded);
    m_pendingChunks.erase(entry);
}

void TChunkWriter::releaseCache()
{
    // Targets are closed under each file's lock first, then every remaining pending entry is
    // freed.
    for (const std::shared_ptr<TChunkedFileState>& file : m_files) {
        QMutexLocker fileLock(&file->fileLock());
        file->targetFile().close();
    }
    QMutexLocker lock(&m_pendingChunksMutex);
    while (!m_pendingChunks.isEmpty())
        releaseContent(m_pendingChunks.begin());
}

void TChunkWriter::setWriteProgressReceiver(TWriteProgressReceiver receiver)
{
    QMutexLocker lock(&m_receiverMutex);
    m_writeProgressReceiver = std::move(receiver);
}

void TChunkWriter::cancel()
{
    // The flag is set before the receiver is cleared, so tasks stop at their next throwIfCancelled
    // and no further progress is reported.
    m_cancelled = true;
    QMutexLocker lock(&m_receiverMutex);
    m_writeProgressReceiver = nullptr;
}

bool TChunkWriter::cancelled() const
{
    return m_cancelled;
}

int TChunkWriter::chunksCachedInMemory() const
{
    QMutexLocker lock(&m_pendingChunksMutex);
    return m_chunksCachedInMemory;
}

int TChunkWriter::chunksCachedInTemporaryFiles() const
{
    QMutexLocker lock(&m_pendingChunksMutex);
    return m_chunksCachedInTemporaryFiles;
}

int TChunkWriter::pendingChunkCount() const
{
    QMutexLocker lock(&m_pendingChunksMutex);
    return m_pendingChunks.size();
}

bool TChunkWriter::isWritten(const QByteArray& hash) const
{
    QMutexLocker lock(&m_pendingChunksMutex);
    return m_writtenContents.contains(hash);
}

void TChunkWriter::reportWrite(const QUrl& url, TFileSize size)
{
    // The receiver runs under its lock, so cancel waits for a report in progress to return.
    QMutexLocker lock(&m_receiverMutex);
    if (m_writeProgressReceiver)
        m_writeProgressReceiver(url, size);
}

void TChunkWriter::throwIfCancelled() const
{
    if (m_cancelled)
        throw std::runtime_error("the run was cancelled");
}

}
