/*
 * Keeps at most one QTranslator installed on the application. Each load first removes the one
 * before, and the destructor removes the current one, so the application is never left holding a
 * pointer to a destroyed translator.
 */
#include "shared/system/translationmanager.h"

#include <QCoreApplication>
#include <QTranslator>

namespace korva::shared {

namespace {
const QString CATALOGUE_NAME = QStringLiteral("launcher.en");
}

TTranslationManager::TTranslationManager() = default;

TTranslationManager::~TTranslationManager()
{
    removeEnglishTranslation();
}

bool TTranslationManager::loadEnglishTranslation()
{
    removeEnglishTranslation();
    m_translator = std::make_unique<QTranslator>();
    const QString directory = QCoreApplication::applicationDirPath() + "/../Resources/";
    if (!m_translator->load(CATALOGUE_NAME, directory, QString(), QString()))
        return false;
    // installTranslator does not take ownership, so the member keeps the translator alive for as
    // long as it is installed.
    return QCoreApplication::installTranslator(m_translator.get());
}

void TTranslationManager::removeEnglishTranslation()
{
    if (!m_translator)
        return;
    QCoreApplication::removeTranslator(m_translator.get());
    m_translator.reset();
}

}
