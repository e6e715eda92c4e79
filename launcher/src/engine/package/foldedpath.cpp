#include "engine/package/foldedpath.h"

namespace korva::launcher {

QString foldedPath(const QString& path)
{
    // Folding can decompose a character again, so compose once more.
    return path.normalized(QString::NormalizationForm_C).toCaseFolded().normalized(QString::NormalizationForm_C);
}

}
