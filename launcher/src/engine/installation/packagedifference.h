#pragma once

#include "engine/package/fileinpackage.h"
#include "engine/installation/filetodownload.h"

namespace korva::launcher {

// What a scan found: the files of the new configuration that still need chunks, and
// the installed files that the new configuration no longer lists.
struct TPackageDifference
{
    TFileToDownloadVector filesToDownload;
    TFileInPackageVector filesToRemove;
};

}
