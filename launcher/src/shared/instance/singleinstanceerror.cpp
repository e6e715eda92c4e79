/*
 * Carries the path and whether it names a file or a data directory that could not be made,
 * alongside the runtime_error's reason text.
 */
#include "shared/instance/singleinstanceerror.h"

namespace shared {

TSingleInstanceError::TSingleInstanceError(const QString& filePath, const std::string& reason, EPathKind kind)
    : std::runtime_error(reason)
    , m_filePath(filePath)
    , m_pathKind(kind)
{
}

const QString& TSingleInstanceError::filePath() const
{
    return m_filePath;
}

TSingleInstanceError::EPathKind TSingleInstanceError::pathKind() const
{
    return m_pathKind;
}

}
