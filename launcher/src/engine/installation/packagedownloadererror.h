#pragma once

#include <cstdint>

namespace korva::launcher {

// Why a run did not end installed: the downloader reports 1 and 2, the run's final
// verification 3.
enum class EPackageDownloaderError : int32_t {
    NoError = 0,
    // A chunk could not be downloaded, unpacked or verified and was given up.
    DownloadFailed = 1,
    // A chunk could not be saved.
    SavingFailed = 2,
    VerificationFailed = 3,
};

}
