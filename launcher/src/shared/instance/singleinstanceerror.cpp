#include "shared/instance/singleinstanceerror.h"

namespace shared {

TSingleInstanceError::TSingleInstanceError(const QString& filePath, const std::string& reason)
    : std::runtime_error(reason)
    , m_filePath(filePath)
{
}

const QString& TSingleInstanceError::filePath() const
{
    return m_filePath;
}

}
