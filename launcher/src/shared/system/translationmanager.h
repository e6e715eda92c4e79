#pragma once

#include <memory>

class QTranslator;

namespace korva::shared {

// Loads the English message catalogue "launcher.en" from the resources directory
// beside the executable's directory and installs it; at most one at a time.
class TTranslationManager
{
public:
    TTranslationManager();
    ~TTranslationManager();
    TTranslationManager(const TTranslationManager&) = delete;
    TTranslationManager& operator=(const TTranslationManager&) = delete;

    bool loadEnglishTranslation();
    void removeEnglishTranslation();

private:
    std::unique_ptr<QTranslator> m_translator;
};

}
